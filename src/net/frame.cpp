#include "net/frame.h"

#include <memory>

namespace tl::net {

Status WriteMessage(Stream& s, uint16_t type, const json::Value& value) {
  Result<std::string> body = json::Encode(value);
  if (!body) return Fail(body.error());
  // The length field cannot express more; a cut frame would desynchronise
  // the peer, so nothing is sent.
  if (body->size() > kMaxFrameBody) {
    return Fail("message too large for a frame: " + std::to_string(body->size()) + " bytes, at most " +
                std::to_string(kMaxFrameBody));
  }
  const size_t total = body->size() + kFrameHeaderSize;
  const char header[kFrameHeaderSize] = {
      static_cast<char>(total & 0xff), static_cast<char>(total >> 8), static_cast<char>(type & 0xff),
      static_cast<char>(type >> 8)};
  if (auto st = s.Write(header); !st) return st;
  return s.Write(*body);
}

Result<Frame> ReadMessage(Stream& s, std::span<char> buf) {
  if (buf.size() < kFrameHeaderSize) return Fail("frame buffer below 4 bytes");
  if (auto st = ReadFull(s, buf.first(kFrameHeaderSize)); !st) return Fail(st.error());
  auto u8 = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(buf[i])); };
  const size_t total = u8(0) | (u8(1) << 8);
  const auto type = static_cast<uint16_t>(u8(2) | (u8(3) << 8));
  if (total > buf.size() - kFrameHeaderSize) return Fail("size to max");
  if (total < kFrameHeaderSize) return Fail("invalid frame length " + std::to_string(total));
  const size_t len = total - kFrameHeaderSize;
  if (len > 0) {
    if (auto st = ReadFull(s, buf.first(len)); !st) {
      // The header was read, so the stream ended inside a frame even when
      // not one body byte came.
      Error cause = StreamErrorKind(st.error()) == StreamDetail::Kind::kEof ? UnexpectedEofError() : st.error();
      std::string text = cause.text();
      return Fail(Error(std::move(text), std::move(cause)).With(std::make_shared<const FrameTypeDetail>(type)));
    }
  }
  return Frame{len, type};
}

}  // namespace tl::net
