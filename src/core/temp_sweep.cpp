/*
 * Deletes a writer's stale temporary files once per directory for each sweep object, and offers a
 * best-effort directory fsync that makes a rename durable.
 */
#include "core/temp_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace tl {

void TempSweep::set_max_age(std::chrono::milliseconds age) {
  std::lock_guard lk(mu_);
  max_age_ = age;
}

void TempSweep::FirstWriteTo(const std::string& dir) {
  std::chrono::milliseconds max_age;
  {
    std::lock_guard lk(mu_);
    // The directory is recorded before it is listed, so a failed listing is never retried and
    // concurrent first calls list it only once.
    if (!swept_.insert(dir).second) return;
    max_age = max_age_;
  }
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> d(::opendir(dir.c_str()));
  if (!d) return;
  const int dfd = ::dirfd(d.get());
  const auto now = std::chrono::system_clock::now();
  // Names are collected first and removed only after the listing ends, so no unlink runs while
  // readdir is still walking the directory.
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix_)) continue;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW keeps a symbolic link that carries the prefix from being judged by its
    // target; only regular files qualify.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // With the default limit of 60 seconds, a file last modified 90 seconds ago is removed and one
    // from 30 seconds ago stays.
    if (now - mtime > max_age) stale.emplace_back(name);
  }
  for (const auto& name : stale) ::unlinkat(dfd, name.c_str(), 0);
}

void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened is skipped silently, and an fsync failure is ignored as
  // well.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace tl
