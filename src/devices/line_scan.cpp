/*
 * Splits text into lines, and lines into fields separated by white space, refusing any line longer
 * than kMaxLineBytes. ScanLines walks an in-memory view. ScanFileLines reads the file in 16 KiB
 * chunks and buffers only the unfinished tail, so it holds at most about one line plus one chunk.
 * Both hand lines to Emit, which drops one trailing carriage return.
 */
#include "devices/line_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/sys_error.h"

namespace tl::devices {
namespace {

Error TooLong() { return Error("line too long"); }

void Emit(std::string_view line, const LineFn& fn) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  fn(line);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// Empty or all-space input gives no fields; the views point into s, which must outlive them.
std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

Status ScanLines(std::string_view text, const LineFn& fn) {
  while (!text.empty()) {
    // A final line feed yields no empty last line: "a\n\nb\n" gives "a", "", "b".
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.size() > kMaxLineBytes) return Fail(TooLong());
    Emit(line, fn);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return Ok();
}

Status ScanFileLines(const std::string& path, const LineFn& fn) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    return Fail(SysError("open", path, errno));
  }
  std::string buf;
  char chunk[16 * 1024];
  for (;;) {
    ssize_t n = ::read(f.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > kMaxLineBytes) return Fail(TooLong());
      Emit(std::string_view(buf).substr(start, nl - start), fn);
    }
    buf.erase(0, start);
    // The partial line left over already exceeds the limit, so the scan stops before reading more.
    if (buf.size() > kMaxLineBytes) return Fail(TooLong());
  }
  // The last line, which has no line feed.
  if (!buf.empty()) Emit(buf, fn);
  return Ok();
}

}  // namespace tl::devices
