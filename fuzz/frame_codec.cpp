// Fuzz target for the namespace link's frame codec: frames are read from the
// input (delivered in pieces whose sizes the input's first byte picks, so
// short reads are covered) until the stream ends or a frame is refused; no
// frame claims more than the buffer holds, and a frame whose body is JSON is
// written again and read back with its type and value.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "json/json.h"
#include "net/frame.h"

namespace {

class MemStream final : public tl::net::Stream {
 public:
  MemStream(std::string_view in, size_t piece) : in_(in), piece_(piece) {}
  tl::Result<size_t> Read(std::span<char> buf) override {
    if (in_.empty()) return tl::Fail(tl::net::EofError());
    size_t n = std::min({buf.size(), in_.size(), piece_});
    std::memcpy(buf.data(), in_.data(), n);
    in_.remove_prefix(n);
    return n;
  }
  tl::Status Write(std::span<const char> data) override {
    out.append(data.data(), data.size());
    return tl::Ok();
  }
  std::string out;

 private:
  std::string_view in_;
  size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tl::fuzz::Broken;
  const std::string_view input = tl::fuzz::Text(data, size);
  if (input.empty()) return 0;
  const size_t piece = static_cast<unsigned char>(input[0]) % 7 + 1;
  MemStream s(input.substr(1), piece == 7 ? 65536 : piece);
  // A small buffer as well as the full one: the size check must hold for both.
  std::vector<char> buf(input[0] & 0x80 ? 64 : tl::net::kMaxFrameBody + tl::net::kFrameHeaderSize);
  for (int i = 0; i < 64; ++i) {
    auto f = tl::net::ReadMessage(s, buf);
    if (!f) return 0;
    if (f->length > buf.size() - tl::net::kFrameHeaderSize) Broken("frame longer than its buffer", input);
    auto v = tl::json::Parse(std::string_view(buf.data(), f->length));
    if (!v) continue;
    MemStream echo("", 1);
    if (!tl::net::WriteMessage(echo, f->type, *v)) continue;
    MemStream again(echo.out, 65536);
    std::vector<char> buf2(tl::net::kMaxFrameBody + tl::net::kFrameHeaderSize);
    auto g = tl::net::ReadMessage(again, buf2);
    if (!g || g->type != f->type) Broken("written frame does not read back", input);
    auto w = tl::json::Parse(std::string_view(buf2.data(), g->length));
    // Compared as values: numbers by value ("-0" reads back as 0).
    if (!w || *w != *v) Broken("written frame body differs", input);
  }
  return 0;
}
