// An exclusive lock on a lock file (flock), for writers of one file that may
// run in different processes (the service and a hook command). Every taker
// opens the file anew, so two threads of one process exclude each other too.
// Released when the value is destroyed.
//
//   auto held = tl::LockFileExclusive("/var/run/smartd.conf.lock");
//   if (!held) return Fail(held.error());
#pragma once

#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace tl {

class FileLock {
 public:
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  friend Result<FileLock> LockFileExclusive(const std::string& path);
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

// Opens (creating, mode 0600, never through a symbolic link) and locks path,
// blocking until the lock is free.
Result<FileLock> LockFileExclusive(const std::string& path);

}  // namespace tl
