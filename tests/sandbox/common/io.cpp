/*
 * File and process helpers: an errno-to-Error conversion, and a check of a path before writing
 * below a sandbox root. There is also a wrapper for main that catches exceptions, full reads and
 * writes that retry on EINTR, and a file replacement done through a temporary file and rename.
 */
#include "sandbox/common/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <cstring>
#include <iterator>

#include "core/sys_error.h"

namespace tl::sandbox {

Error ErrnoError(std::string_view what) { return SysError(what, errno); }

Status CheckBelow(const std::filesystem::path& base, const std::filesystem::path& rel) {
  if (rel.empty() || rel.is_absolute()) return Fail("bad path " + rel.string());
  std::filesystem::path p = base;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    // "." is refused along with "..", so every component is a real step down.
    if (*it == ".." || *it == ".") return Fail("path " + rel.string() + " leaves " + base.string());
    p /= *it;
    // The last component is never stat'ed.
    if (std::next(it) == rel.end()) break;
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) break;  // nothing below exists yet: it will be made as real directories
      return Fail(ErrnoError("stat " + p.string()));
    }
    // lstat does not follow links, so a symbolic link shows up as a non-directory and is refused.
    if (!S_ISDIR(st.st_mode)) return Fail(p.string() + " is not a directory (a link is never followed)");
  }
  return Ok();
}

int GuardedMain(const char* program, int (*run)(int, char**), int argc, char** argv) {
  try {
    // Only std::exception and its subclasses are caught; any other thrown type still escapes.
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 125;
  }
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write"));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Result<std::string> ReadAll(int fd) {
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read"));
    }
    // read returns 0 at end of file; for a pipe, that is once every write end is closed.
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Status WriteTextAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  // Example: /etc/x gives /etc/.x.XXXXXX, whose X's mkostemp replaces with a unique suffix;
  // staying in the same directory keeps the rename on one filesystem.
  std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return Fail(ErrnoError("create " + tmp));
  auto cleanup = [&] { ::unlink(tmp.c_str()); };
  if (auto st = WriteAll(fd.get(), data); !st) {
    cleanup();
    return st;
  }
  // The mode is set explicitly after creation, and fsync makes the data durable before the rename
  // makes it visible.
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
    Error e = ErrnoError("write " + tmp);
    cleanup();
    return Fail(std::move(e));
  }
  // The descriptor is closed before the rename; if the rename fails, the temporary file is
  // unlinked.
  fd.Reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = ErrnoError("rename to " + path.string());
    cleanup();
    return Fail(std::move(e));
  }
  return Ok();
}

}  // namespace tl::sandbox
