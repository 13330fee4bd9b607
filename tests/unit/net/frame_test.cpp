/*
 * Checks the framing of JSON messages over a Stream. Each frame starts with a four-byte header: a
 * 16-bit total length that counts the header itself, then a 16-bit type, both low byte first,
 * followed by the JSON body. MemStream hands out input in chunks and records each write, so tests
 * see the exact bytes sent and how reads behave across frame boundaries. The last test runs the
 * same calls over a real Unix socket pair with a read deadline.
 */
#include "net/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "json/record.h"
#include "net/messages.h"

namespace tl::net {
namespace {

// An in-memory stream: reads hand out at most `chunk` bytes of `in`, then
// end; writes are recorded one by one and can be made to fail.
class MemStream : public Stream {
 public:
  // chunk defaults to SIZE_MAX so a read takes all that fits; a chunk of 1 makes the reader loop
  // byte by byte.
  explicit MemStream(std::string in = "", size_t chunk = SIZE_MAX) : in_(std::move(in)), chunk_(chunk) {}
  Result<size_t> Read(std::span<char> buf) override {
    // Once the input is used up, each further read fails with the EOF error instead of returning
    // 0.
    if (pos_ >= in_.size()) return Fail(EofError());
    // Takes the least of buffer room, chunk and bytes left; for example 19 bytes left, chunk 1 and
    // a 4096-byte buffer give n = 1.
    size_t n = std::min({buf.size(), chunk_, in_.size() - pos_});
    std::copy_n(in_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  Status Write(std::span<const char> data) override {
    if (fail_writes_) return Fail("broken pipe");
    // Each Write call is kept as its own entry, which lets tests see the header and the body sent
    // as two calls.
    writes.emplace_back(data.begin(), data.end());
    return Ok();
  }
  size_t pos() const { return pos_; }
  std::vector<std::string> writes;
  bool fail_writes_ = false;

 private:
  std::string in_;
  size_t chunk_;
  size_t pos_ = 0;
};

// total is put in the length field as given, so it may disagree with body to build broken frames;
// for example Frame(18, 1) begins 0x12 0x00 0x01 0x00.
std::string Frame(size_t total, uint16_t type, std::string body = "") {
  std::string f{static_cast<char>(total & 0xff), static_cast<char>(total >> 8), static_cast<char>(type & 0xff),
                static_cast<char>(type >> 8)};
  return f + body;
}

TEST(WriteMessage, HeaderThenBody) {
  MemStream s;
  MessagePingPong ping{"ping"};
  ASSERT_TRUE(WriteMessage(s, 1, json::Value(ping)));
  ASSERT_EQ(s.writes.size(), 2u);
  // 0x12 = 18, the 4 header bytes plus the 14 bytes of the JSON body.
  EXPECT_EQ(s.writes[0], std::string("\x12\x00\x01\x00", 4));
  EXPECT_EQ(s.writes[1], R"({"msg":"ping"})");
}

TEST(WriteMessage, RefusalsWriteNothing) {
  MemStream s;
  EXPECT_FALSE(WriteMessage(s, 1, json::Value(std::nan(""))));  // not encodable
  // A JSON string adds two quote bytes, so kMaxFrameBody - 2 characters encode to exactly
  // kMaxFrameBody bytes. One character more is refused with nothing written.
  EXPECT_TRUE(WriteMessage(s, 2, json::Value(std::string(kMaxFrameBody - 2, 'a'))));  // exactly the largest
  s.writes.clear();
  auto big = WriteMessage(s, 2, json::Value(std::string(kMaxFrameBody - 1, 'a')));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "message too large for a frame: 65532 bytes, at most 65531");
  EXPECT_TRUE(s.writes.empty());
  s.fail_writes_ = true;
  EXPECT_EQ(WriteMessage(s, 1, json::Value(1)).error().text(), "broken pipe");
}

TEST(ReadMessage, Frames) {
  std::string body = R"({"connId":"c1"})";
  // The first frame has an empty body, and one byte per read checks that header and body are
  // assembled across many short reads.
  MemStream s(Frame(4, 9) + Frame(4 + body.size(), 3, body), 1);  // one byte per read
  std::vector<char> buf(4096);
  auto empty = ReadMessage(s, buf);
  ASSERT_TRUE(empty);
  // length counts the body only, without the 4 header bytes.
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(empty->type, 9);
  auto f = ReadMessage(s, buf);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, 3);
  std::string got(buf.data(), f->length);
  EXPECT_EQ(got, body);
  MessageDhnsNewConn m;
  ASSERT_TRUE(json::Decode(got, m));
  EXPECT_EQ(m.connId, "c1");
  // The stream ended at a frame boundary.
  auto end = ReadMessage(s, buf);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().text(), "EOF");
  // Running out at a frame boundary is a plain EOF, a different kind from the unexpected EOF of a
  // frame cut short.
  EXPECT_EQ(StreamErrorKind(end.error()), StreamDetail::Kind::kEof);
}

TEST(ReadMessage, SizeLimitOfTheBuffer) {
  std::vector<char> buf(4096);
  // With a 4096-byte buffer, a body of 4088 bytes (total 4092) is accepted and one of 4089 bytes
  // (total 4093) is refused.
  MemStream ok(Frame(4092, 1, std::string(4088, 'b')));
  auto r = ReadMessage(ok, buf);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->length, 4088u);

  MemStream over(Frame(4093, 1, std::string(4089, 'b')));
  EXPECT_EQ(ReadMessage(over, buf).error().text(), "size to max");
  EXPECT_EQ(over.pos(), 4u);  // nothing of the body was read

  // Text that is not a frame fails the same size check, because its first two bytes read as a
  // length far above the buffer.
  MemStream http("HTTP/1.1 200 OK\r\n\r\n");  // "HT" = 21576
  EXPECT_EQ(ReadMessage(http, buf).error().text(), "size to max");
}

TEST(ReadMessage, BrokenFrames) {
  std::vector<char> buf(4096);
  struct Case {
    std::string in;
    std::string err;
    std::optional<StreamDetail::Kind> kind;
    std::optional<uint16_t> type;  // carried by body read errors
  } cases[] = {
      {std::string("\x12\x00", 2), "unexpected EOF", StreamDetail::Kind::kUnexpectedEof, std::nullopt},
      {Frame(18, 5, "{\"msg\""), "unexpected EOF", StreamDetail::Kind::kUnexpectedEof, 5},
      {Frame(18, 6), "unexpected EOF", StreamDetail::Kind::kUnexpectedEof, 6},  // not one body byte
      {Frame(3, 1), "invalid frame length 3", std::nullopt, std::nullopt},
      {Frame(0, 1), "invalid frame length 0", std::nullopt, std::nullopt},
  };
  // A cut header gives unexpected EOF with no type, a cut body gives unexpected EOF carrying its
  // type, and a length below the header size is refused with no stream kind.
  for (const auto& c : cases) {
    MemStream s(c.in);
    auto r = ReadMessage(s, buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.err);
    EXPECT_EQ(StreamErrorKind(r.error()), c.kind);
    auto* t = r.error().Find<FrameTypeDetail>();
    EXPECT_EQ(t ? std::optional<uint16_t>(t->type) : std::nullopt, c.type);
  }
}

TEST(ReadMessage, OverASocketWithDeadline) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  FdStream a{UniqueFd(sv[0])}, b{UniqueFd(sv[1])};
  Message msg{7, json::Value{{"k", "v"}}};
  ASSERT_TRUE(WriteMessage(a, 2, json::Value(msg)));
  std::vector<char> buf(4096);
  auto r = ReadMessage(b, buf);
  ASSERT_TRUE(r);
  Message back;
  ASSERT_TRUE(json::Decode(std::string_view(buf.data(), r->length), back));
  EXPECT_EQ(back.type, 7);
  EXPECT_EQ(back.msg["k"], "v");

  // Nothing more was sent, so the read waits until the 100 ms deadline and then reports the
  // timeout kind.
  b.SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  auto t = ReadMessage(b, buf);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "i/o timeout");
  EXPECT_EQ(StreamErrorKind(t.error()), StreamDetail::Kind::kTimeout);

  // The peer gone: no SIGPIPE, an error.
  a.Shutdown();
  // With the deadline cleared, the read blocks until the peer's shutdown arrives as EOF.
  b.SetReadDeadline(std::nullopt);
  EXPECT_EQ(ReadMessage(b, buf).error().text(), "EOF");
  ::shutdown(b.fd(), SHUT_WR);
  EXPECT_FALSE(WriteMessage(b, 1, json::Value(1)));
}

}  // namespace
}  // namespace tl::net
