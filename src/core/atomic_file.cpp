#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "core/no_destroy.h"
#include "core/sys_error.h"
#include "core/unique_fd.h"

namespace tl {
namespace {


// Creates dir and its missing parents with `mode` (umask applies);
// directories that exist are left as they are.
Status MakeDirs(const std::string& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(SysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = DirOf(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto s = MakeDirs(parent, mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode & 07777)) == 0) return Ok();
  int err = errno;
  // Another writer may have made it in between.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
  return Fail(SysError("mkdir", dir, err));
}

uint32_t RandomNumber() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

// Owns the temporary file until it was renamed: any early return closes the
// descriptor and removes the file.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    fd_.Reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Closes the descriptor; a failure is the caller's error to report.
  int Close() { return fd_.Close(); }
  void Keep() { path_.clear(); }

 private:
  UniqueFd fd_;
  std::string path_;
};

// The target's file name, kept to characters that need no care in a name
// and short enough that the whole temporary name fits.
std::string OwnerOf(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  if (base.size() > 64) base.resize(64);
  for (char& c : base) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                 c == '-';
    if (!plain) c = '_';
  }
  return base;
}

}  // namespace

TempSweep& AtomicWriterSweep() {
  static NoDestroy<TempSweep> sweep{std::string(kAtomicTempPrefix)};
  return sweep.value;
}

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  return WriteFileAtomicWith(path, data, AtomicWriteOptions{.temp_prefix = kAtomicTempPrefix, .mode = 0600});
}

Status WriteFileAtomicWith(const std::string& path, std::string_view data, const AtomicWriteOptions& opts) {
  const std::string dir = DirOf(path);
  if (auto s = MakeDirs(dir, opts.dir_mode); !s) return s;

  AtomicWriterSweep().FirstWriteTo(dir);
  // The default names carry the target's name as owner, so the sweep knows
  // them; a writer with its own prefix keeps its own name.
  const std::string base = (dir == "/" ? "/" : dir + "/") +
                           (opts.temp_prefix == kAtomicTempPrefix ? std::string(kAtomicTempPrefix) + OwnerOf(path) + "-"
                                                                 : std::string(opts.temp_prefix));
  int fd = -1;
  std::string tmp;
  for (int attempt = 0;; ++attempt) {
    tmp = base + std::to_string(RandomNumber());
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    int err = errno;
    if (err != EEXIST || attempt >= 10000) return Fail(SysError("open", tmp, err));
  }
  TempFile file(fd, tmp);

  if (::fchmod(file.fd(), static_cast<mode_t>(opts.mode & 07777)) != 0) return Fail(SysError("chmod", tmp, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(file.fd(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", tmp, errno));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(file.fd()) != 0) return Fail(SysError("sync", tmp, errno));
  if (int err = file.Close(); err != 0) return Fail(SysError("close", tmp, err));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    return Fail(SysError("rename", tmp + " " + path, err));
  }
  file.Keep();
  SyncDir(dir);
  return Ok();
}

std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  size_t end = path.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

}  // namespace tl
