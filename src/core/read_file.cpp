/*
 * Implements the whole-file reader and the line scanners. ReadFile opens with flags chosen by its
 * options, checks type, owner and size through fstat on the open descriptor, then reads through
 * ReadAll, which enforces the size limit again while reading. ScanLines walks text in memory;
 * ScanFileLinesUntil reads the file in chunks into one growing buffer and hands each complete line
 * to the callback, and ScanFileLines wraps it with a callback that never stops. Each line handed
 * over loses at most one trailing carriage return.
 */
#include "core/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/sys_error.h"
#include "core/unique_fd.h"

namespace tl {
namespace {

Error TooLong(std::string_view path, size_t max_line) {
  std::string text = path.empty() ? std::string() : "read " + std::string(path) + ": ";
  // The count is max_line + 1 because the scan fails as soon as a line exceeds max_line; with the
  // default of 65536 the message reads "line of 65537 bytes or more".
  return Error(text + "line of " + std::to_string(max_line + 1) + " bytes or more");
}

void Emit(std::string_view line, const LineFn& fn) {
  // Only one carriage return is removed, so "a\r\r" reaches fn as "a\r".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  fn(line);
}

bool EmitUntil(std::string_view line, const LineUntilFn& fn) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return fn(line);
}

// Reads the rest of fd into out; more than max_bytes (when not 0) fails.
Status ReadAll(int fd, const std::string& path, std::string& out, size_t max_bytes) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) return Ok();
    out.append(buf, static_cast<size_t>(n));
    // Checked after each chunk, so a file that grew after fstat, or a pipe with no useful size,
    // stops at most one 16 KiB chunk past the limit instead of being read whole.
    if (max_bytes != 0 && out.size() > max_bytes) return Fail(path + ": file too large");
  }
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) { return ReadFile(path, ReadFileOptions{}); }

Result<std::string> ReadFile(const std::string& path, const ReadFileOptions& opts) {
  // O_NONBLOCK: a FIFO planted where an owned file is expected must not
  // hold the open up.
  int flags = O_RDONLY | O_CLOEXEC | (opts.owned_regular_only ? O_NOFOLLOW | O_NONBLOCK : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return Fail(SysError("open", path, errno));
  struct stat st {};
  // When fstat fails and no option needs its result, the read still goes ahead with st left
  // zeroed.
  bool have_stat = ::fstat(fd.get(), &st) == 0;
  if (!have_stat && (opts.owned_regular_only || opts.max_bytes != 0 || opts.mtime != nullptr)) {
    return Fail(SysError("stat", path, errno));
  }
  // Checked on the open descriptor, so the file examined is the file read; with O_NOFOLLOW a
  // symbolic link already fails at open.
  if (opts.owned_regular_only && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
    return Fail("refusing " + path + ": not a regular file of this user");
  }
  // A file whose reported size exceeds the limit fails before any byte is read.
  if (opts.max_bytes != 0 && static_cast<uint64_t>(st.st_size) > opts.max_bytes) {
    return Fail(path + ": file too large");
  }
  if (opts.mtime != nullptr) {
    *opts.mtime = SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  }
  std::string data;
  // One allocation for regular files; pipes and /proc files grow as read.
  if (have_stat && S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  if (auto s = ReadAll(fd.get(), path, data, opts.max_bytes); !s) return Fail(s.error());
  return data;
}

Status ScanLines(std::string_view text, const LineFn& fn, size_t max_line) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The length excludes the line feed but includes any carriage return, so a line of exactly
    // max_line bytes followed by "\r" fails.
    if (line.size() > max_line) return Fail(TooLong("", max_line));
    Emit(line, fn);
    // Text that ends in a line feed gives no empty last line, because the loop stops once text is
    // empty.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return Ok();
}

Status ScanFileLines(const std::string& path, const LineFn& fn, size_t max_line) {
  return ScanFileLinesUntil(
      path,
      [&](std::string_view line) {
        fn(line);
        // false keeps the scan going to the end of the file.
        return false;
      },
      max_line);
}

Status ScanFileLinesUntil(const std::string& path, const LineUntilFn& fn, size_t max_line) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", path, errno));
  // One buffer for the whole file: it holds at most one unfinished line
  // after each pass, so it grows only for long lines.
  std::vector<char> buf(16 * 1024);
  size_t start = 0, end = 0;  // unread bytes are buf[start, end)
  for (;;) {
    while (start < end) {
      auto* nl = static_cast<char*>(std::memchr(buf.data() + start, '\n', end - start));
      if (!nl) break;
      size_t len = static_cast<size_t>(nl - (buf.data() + start));
      if (len > max_line) return Fail(TooLong(path, max_line));
      // A true answer ends the scan with success, and no further byte is read.
      if (EmitUntil(std::string_view(buf.data() + start, len), fn)) return Ok();
      start += len + 1;
    }
    // An unfinished line already longer than max_line fails here instead of growing the buffer for
    // it; with kNoLineLimit this never fires.
    if (end - start > max_line) return Fail(TooLong(path, max_line));
    if (start > 0) {
      // Moves the unfinished line to the front so that the next read appends directly after it.
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      start = 0;
    }
    // The buffer grows only when an unfinished line fills all of it: a 20 KiB line doubles the 16
    // KiB buffer to 32 KiB once.
    if (end == buf.size()) buf.resize(buf.size() * 2);
    ssize_t n = ::read(fd.get(), buf.data() + end, buf.size() - end);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) {
      // A last line without a line feed is still handed over; its answer is ignored because the
      // scan ends here either way.
      if (end > 0) (void)EmitUntil(std::string_view(buf.data(), end), fn);
      return Ok();
    }
    end += static_cast<size_t>(n);
  }
}

}  // namespace tl
