// The frame of the namespace link: u16 LE total length (the 4 header bytes
// included), u16 LE message type, then the compact JSON body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"
#include "json/json.h"
#include "net/stream.h"

namespace tl::net {

inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr size_t kMaxFrameBody = 65535 - kFrameHeaderSize;

// Attached to a body read error: the type read from the header.
struct FrameTypeDetail : ErrorDetail {
  explicit FrameTypeDetail(uint16_t t) : type(t) {}
  uint16_t type;
};

// Encodes value first (an encoding error, or a body above kMaxFrameBody,
// writes nothing), then writes the header and the body in two writes. One
// writer per stream at a time.
Status WriteMessage(Stream& s, uint16_t type, const json::Value& value);

struct Frame {
  size_t length = 0;  // body bytes, at the start of the buffer
  uint16_t type = 0;
};
// Reads one frame into buf (at least 4 bytes). A total length above
// buf.size() - 4 fails with "size to max" before the body is read (the
// stream is then inside the frame: drop the connection); below 4 it fails as
// malformed. Stream errors come back as they are (EOF vs unexpected EOF vs
// time-out); a body read error carries FrameTypeDetail.
Result<Frame> ReadMessage(Stream& s, std::span<char> buf);

}  // namespace tl::net
