/*
 * Captures a file's bytes and permission bits, or the fact that it is absent, and later puts that
 * state back: by an atomic rewrite when it existed, by removal when it did not.
 */
#include "core/file_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/read_file.h"
#include "core/sys_error.h"

namespace tl {

Result<FileSnapshot> SnapshotFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file is no error: the empty snapshot, with existed false, makes a later restore
    // remove whatever the change created.
    if (errno == ENOENT) return FileSnapshot{};
    return Fail(SysError("stat", path, errno));
  }
  Result<std::string> bytes = ReadFile(path);
  if (!bytes) return Fail(bytes.error());
  // Only the nine permission bits are kept, so the file type and the setuid, setgid and sticky
  // bits are dropped and a restore never sets them.
  return FileSnapshot{.bytes = std::move(*bytes), .mode = static_cast<unsigned>(st.st_mode & 0777), .existed = true};
}

Status RestoreFileSnapshot(const std::string& path, const FileSnapshot& snap, std::string_view temp_prefix) {
  if (!snap.existed) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError("remove", path, errno));
    return Ok();
  }
  return WriteFileAtomicWith(path, snap.bytes, {.temp_prefix = temp_prefix, .mode = snap.mode & 0777, .dir_mode = 0755});
}

}  // namespace tl
