/*
 * Takes an exclusive flock on a lock file opened fresh for each call, retrying when a signal
 * interrupts the wait, and hands the descriptor to the FileLock it returns.
 */
#include "core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/sys_error.h"

namespace tl {

Result<FileLock> LockFileExclusive(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Fail(SysError("open", path, errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(SysError("flock", path, errno));
  }
  return FileLock(std::move(fd));
}

}  // namespace tl
