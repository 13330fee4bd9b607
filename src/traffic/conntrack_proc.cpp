// The text table /proc/net/nf_conntrack, read when netlink is unavailable.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/sys_error.h"
#include "exec/fd.h"
#include "traffic/conntrack.h"

namespace tl::traffic {
namespace {

constexpr size_t kInitialLineBuffer = 64 * 1024;
constexpr size_t kMaxLineBuffer = 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<uint64_t> ParseCount(std::string_view v) {
  if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
  int64_t n = 0;  // counters are summed as signed 64-bit figures downstream
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return static_cast<uint64_t>(n);
}

}  // namespace

std::optional<ConntrackFlow> ParseProcConntrackLine(std::string_view line) {
  std::optional<net::IPAddress> src, dst;
  std::optional<uint64_t> counts[2];
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    std::string_view field = line.substr(start, i - start);
    size_t eq = field.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
    if (key == "src") {
      if (!src) src = net::ParseIPAddress(value);
    } else if (key == "dst") {
      if (!dst) dst = net::ParseIPAddress(value);
    } else if (key == "bytes") {
      if (counts[1]) continue;
      if (auto n = ParseCount(value)) (counts[0] ? counts[1] : counts[0]) = n;
    }
  }
  if (!src || !dst || !counts[0]) return std::nullopt;
  return ConntrackFlow{src->Unmap(), dst->Unmap(), *counts[0], counts[1].value_or(0)};
}

Status WalkProcConntrackFlows(const std::string& path, const FlowVisitor& fn) {
  exec::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", path, errno));
  std::vector<char> buf(kInitialLineBuffer);
  size_t start = 0, end = 0;  // unread bytes are buf[start, end)
  auto report = [&](std::string_view line) {
    if (auto flow = ParseProcConntrackLine(line)) fn(*flow);
  };
  for (;;) {
    while (start < end) {
      auto* nl = static_cast<char*>(std::memchr(buf.data() + start, '\n', end - start));
      if (!nl) break;
      report(std::string_view(buf.data() + start, nl - (buf.data() + start)));
      start = nl - buf.data() + 1;
    }
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      start = 0;
    }
    if (end == buf.size()) {
      // A line that fills the buffer: grow it, up to the limit.
      if (buf.size() >= kMaxLineBuffer) {
        return Fail("read " + path + ": line of " + std::to_string(kMaxLineBuffer) + " bytes or more");
      }
      buf.resize(std::min(buf.size() * 2, kMaxLineBuffer));
    }
    ssize_t n = ::read(fd.get(), buf.data() + end, buf.size() - end);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) {
      if (end > 0) report(std::string_view(buf.data(), end));
      return Ok();
    }
    end += static_cast<size_t>(n);
  }
}

}  // namespace tl::traffic
