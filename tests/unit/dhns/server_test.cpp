/*
 * Drives the DHNS link server through a LinkFixture over a local socket. A client opens a control
 * connection on kConnectPath; it answers ping frames with pong and receives new-connection frames,
 * each carrying a connId. A DialDhns caller blocks until a reverse connection on kProxyPath
 * presents that id, or until a Tick more than 10 s after the request fails it with "unexpected
 * EOF". The tests cover one control connection at a time, the frame size limit, a queue that holds
 * eight messages and blocks the ninth, expiry timing, duplicate ids and a proxy request without an
 * id.
 */
#include "dhns/server.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "link_fixture.h"

namespace tl::dhns {
namespace {

using namespace std::chrono_literals;
using testing::LinkFixture;
using testing::ReadAll;
using testing::ReadFrame;

const std::string kPingBytes = std::string("\x12\x00\x01\x00", 4) + R"({"msg":"ping"})";
const std::string kPongBytes = std::string("\x12\x00\x02\x00", 4) + R"({"msg":"pong"})";

// Returns "short" when the stream ends early, so a failed read shows up as a plain mismatch in
// EXPECT_EQ.
std::string ReadN(net::Stream& s, size_t n) {
  std::string got(n, '\0');
  if (!net::ReadFull(s, got)) return "short";
  return got;
}

// Any frame type other than kMsgNewConn gives "", so callers can detect a stray frame with a
// single check.
std::string ConnIdOf(const std::pair<uint16_t, std::string>& frame) {
  if (frame.first != kMsgNewConn) return "";
  return json::Parse(frame.second)->at("connId").get<std::string>();
}

TEST(DhnsLink, ControlConnectionPingsAndOneAtATime) {
  LinkFixture f;
  Conn first = f.Connect(kConnectPath, kProxyIdHeader, "");
  ASSERT_TRUE(first->Write(kPingBytes));
  EXPECT_EQ(ReadN(*first, kPongBytes.size()), kPongBytes);

  // A second control connection is closed without a byte; the first goes on.
  Conn second = f.Connect(kConnectPath, kProxyIdHeader, "");
  // The read must end at EOF rather than return data, which shows the server closed the connection
  // without sending anything.
  std::array<char, 16> buf;
  Result<size_t> n = second->Read(buf);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(net::StreamErrorKind(n.error()), net::StreamDetail::Kind::kEof);
  ASSERT_TRUE(first->Write(kPingBytes));
  EXPECT_EQ(ReadN(*first, kPongBytes.size()), kPongBytes);

  // Frames up to 4092 bytes in all pass (other types are ignored); 4093 ends
  // the connection.
  ASSERT_TRUE(net::WriteMessage(*first, 7, json::Value(std::string(4092 - 4 - 2, 'x'))));
  ASSERT_TRUE(first->Write(kPingBytes));
  EXPECT_EQ(ReadN(*first, kPongBytes.size()), kPongBytes);
  // Only the four header bytes are written. The "size to max" log shows the server refuses the
  // frame from its header alone, before reading any body.
  ASSERT_TRUE(first->Write(std::string("\xfd\x0f\x07\x00", 4)));
  EXPECT_EQ(ReadAll(*first), "");
  EXPECT_TRUE(testing::Eventually([&] { return f.out->Count("dhns server read err= size to max") == 1; }));
  EXPECT_TRUE(testing::Eventually([&] { return f.out->Count("dhns server conn closed") == 1; }));

  // The next control connection is taken.
  Conn third = f.Connect(kConnectPath, kProxyIdHeader, "");
  ASSERT_TRUE(third->Write(kPingBytes));
  EXPECT_EQ(ReadN(*third, kPongBytes.size()), kPongBytes);
  EXPECT_EQ(f.out->Count("new dhns connect in"), 2u);
}

TEST(DhnsLink, NineDialsWithoutControlQueueEightAndBlockTheNinth) {
  LinkFixture f;
  std::vector<std::future<Result<Conn>>> dials;
  // With no control connection, each dial's message can only wait in the link's queue.
  for (int i = 0; i < 9; ++i) dials.push_back(std::async(std::launch::async, [&] { return f.link->DialDhns(); }));
  LinkFixture::StopFirst stop{f};
  ASSERT_TRUE(testing::Eventually([&] { return f.link->QueuedMessages() == 8; }));
  // The wait shows the count stays at eight: the ninth dial is blocked and has not been queued.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.link->QueuedMessages(), 8u);
  for (auto& d : dials) EXPECT_EQ(d.wait_for(0ms), std::future_status::timeout);

  // A control connection drains the queue, the ninth message included.
  Conn ctl = f.Connect(kConnectPath, kProxyIdHeader, "");
  std::set<std::string> ids;
  // The ninth message, released once the queue has room, arrives on the same connection, so nine
  // frames are read.
  for (int i = 0; i < 9; ++i) ids.insert(ConnIdOf(ReadFrame(*ctl)));
  EXPECT_EQ(ids.size(), 9u);
  // An empty id would mean a frame that was not a new-connection frame.
  EXPECT_FALSE(ids.contains(""));

  // Nobody answers: the next tick past 10 s fails them all.
  f.SyncBus();
  f.Advance(15s);
  f.link->Tick();
  for (auto& d : dials) {
    Result<Conn> r = d.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "unexpected EOF");
  }
}

TEST(DhnsLink, UnansweredRequestExpiresBetweenTenAndFifteenSeconds) {
  LinkFixture f;
  Conn ctl = f.Connect(kConnectPath, kProxyIdHeader, "");
  auto dial = std::async(std::launch::async, [&] { return f.link->DialDhns(); });
  LinkFixture::StopFirst stop{f};
  const std::string id = ConnIdOf(ReadFrame(*ctl));
  // The id has a fixed 36-character form; the check is repeated at 642.
  ASSERT_EQ(id.size(), 36u);
  f.SyncBus();
  // After 5 s and again at exactly 10 s the request is kept, so expiry requires an age strictly
  // greater than 10 s.
  for (auto step : {5s, 5s}) {  // ticks at 5 s and exactly 10 s keep it
    f.Advance(step);
    f.link->Tick();
    // The 150 ms wait gives a wrongly failing tick time to complete the future.
    EXPECT_EQ(dial.wait_for(150ms), std::future_status::timeout);
  }
  // At 15 s in total the request is past 10 s, so this tick fails it.
  f.Advance(5s);
  f.link->Tick();
  ASSERT_EQ(dial.wait_for(5s), std::future_status::ready);
  Result<Conn> r = dial.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "unexpected EOF");

  // The reverse connection that comes too late is closed unanswered.
  Conn late = f.Connect(kProxyPath, kProxyIdHeader, id);
  EXPECT_EQ(ReadAll(*late), "");
}

TEST(DhnsLink, ReverseConnectionReachesItsRequestWithEarlyBytes) {
  LinkFixture f;
  Conn ctl = f.Connect(kConnectPath, kProxyIdHeader, "");
  auto dial = std::async(std::launch::async, [&] { return f.link->DialDhns(); });
  LinkFixture::StopFirst stop{f};
  const std::string id = ConnIdOf(ReadFrame(*ctl));
  // Sent with the head: the server may have read it already; it comes first.
  Result<Conn> rc = DialUnix(f.sock);
  ASSERT_TRUE(rc.has_value());
  // The head and the payload go out in a single write, so the server may read the payload together
  // with the head; it must still reach the dialer first.
  ASSERT_TRUE((*rc)->Write(ConnectHead(kProxyPath, kProxyIdHeader, id) + "early"));
  Result<Conn> got = dial.get();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  std::string five(5, '\0');
  ASSERT_TRUE(net::ReadFull(**got, five));
  EXPECT_EQ(five, "early");
  ASSERT_TRUE((*got)->Write(std::string_view("back")));
  std::string back(4, '\0');
  ASSERT_TRUE(net::ReadFull(**rc, back));
  EXPECT_EQ(back, "back");
}

TEST(DhnsLink, DuplicateIdFailsOnlyTheSecondCaller) {
  LinkFixture f;
  // Both dials receive the same id, so the second to register collides with the first.
  f.QueueIds({"dup", "dup"});
  auto a = std::async(std::launch::async, [&] { return f.link->DialDhns(); });
  auto b = std::async(std::launch::async, [&] { return f.link->DialDhns(); });
  LinkFixture::StopFirst stop{f};
  // Whichever registered second fails at once.
  std::future<Result<Conn>>* failed = nullptr;
  ASSERT_TRUE(testing::Eventually([&] {
    if (a.wait_for(0ms) == std::future_status::ready) failed = &a;
    if (b.wait_for(0ms) == std::future_status::ready) failed = &b;
    return failed != nullptr;
  }));
  std::future<Result<Conn>>& other = failed == &a ? b : a;
  Result<Conn> r = failed->get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "unexpected EOF");
  // The first caller keeps waiting and is unaffected by the collision.
  EXPECT_EQ(other.wait_for(100ms), std::future_status::timeout);
  Conn reverse = f.Connect(kProxyPath, kProxyIdHeader, "dup");
  EXPECT_TRUE(other.get().has_value());
}

TEST(DhnsLink, MessageNotTakenWaitsForTheNextControlConnection) {
  LinkFixture f;
  {
    Conn old = f.Connect(kConnectPath, kProxyIdHeader, "");
    ASSERT_TRUE(old->Write(kPingBytes));
    ASSERT_EQ(ReadN(*old, kPongBytes.size()), kPongBytes);
  }  // the client goes away
  // The server must have seen the old connection close before the dial, otherwise the dial's
  // message could be sent to it.
  ASSERT_TRUE(testing::Eventually([&] { return f.out->Count("dhns server conn closed") == 1; }));
  auto dial = std::async(std::launch::async, [&] { return f.link->DialDhns(); });
  LinkFixture::StopFirst stop{f};
  ASSERT_TRUE(testing::Eventually([&] { return f.link->QueuedMessages() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.link->QueuedMessages(), 1u);  // the old writer did not take it

  // The new control connection receives the message left waiting from before it connected.
  Conn next = f.Connect(kConnectPath, kProxyIdHeader, "");
  const std::string id = ConnIdOf(ReadFrame(*next));
  EXPECT_EQ(id.size(), 36u);
  Conn reverse = f.Connect(kProxyPath, kProxyIdHeader, id);
  EXPECT_TRUE(dial.get().has_value());
}

TEST(DhnsLink, ProxyWithoutIdIsRefused) {
  LinkFixture f;
  Conn c = f.Connect(kProxyPath, kProxyIdHeader, "");
  std::string reply = ReadAll(*c);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
  // The refusal is a complete HTTP reply with a body, not just a bare close.
  EXPECT_TRUE(reply.ends_with("\r\n\r\nproxy error\n")) << reply;
}

}  // namespace
}  // namespace tl::dhns
