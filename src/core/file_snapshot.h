// A configuration file taken before a change and put back after a failed one.
//
//   Result<FileSnapshot> before = SnapshotFile(path);   // before the change
//   ... change the file, reload, verify ...
//   if (failed) RestoreFileSnapshot(path, *before, kMyRollbackPrefix);
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tl {

struct FileSnapshot {
  std::string bytes;
  unsigned mode = 0;  // the nine permission bits
  bool existed = false;
};

// The file's bytes and permission bits. A missing file is a snapshot with
// existed false; any other failure to examine or read it is the error.
Result<FileSnapshot> SnapshotFile(const std::string& path);

// Puts the file back as the snapshot found it. One that existed is written
// through the atomic writer (WriteFileAtomicWith, temporary names beginning
// with temp_prefix, the saved mode), never in place, so a failed restore
// leaves the file as it was rather than torn; the caller holds the sweep of
// its prefix. One that did not exist is removed; a file already gone is no
// failure.
Status RestoreFileSnapshot(const std::string& path, const FileSnapshot& snap, std::string_view temp_prefix);

}  // namespace tl
