// Replaces a state file in one step: readers see the whole old content or the
// whole new content, never a torn file, and the file is readable by its owner
// only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/temp_sweep.h"

namespace tl {

// Writes data as the complete new content of path:
//  1. creates the missing parent directories (mode 0700 before the umask;
//     existing ones keep their mode);
//  2. at the writer's first write to that directory in the process, removes
//     the writer's temporary files there older than the sweep's age limit
//     (strays of killed writes), then creates
//     ".device-profiles-<owner>-<random decimal>" exclusively in the same
//     directory, mode 0600 (another number when the name is taken); the
//     owner is the target's file name, so a stray says whose it is;
//  3. sets its mode to exactly 0600, whatever the umask;
//  4. writes all of data, 5. fsyncs, 6. closes;
//  7. renames it over path, 8. syncs the directory, so after a power cut
//     the name holds the new content or the old, never nothing.
// A failure returns the system's error of the failing step; from step 3 on the
// temporary file is removed, so the target stays byte-for-byte as it was. No
// lock is taken: callers keep the writes of one file in order. data is written
// as given (the callers encode it).
Status WriteFileAtomic(const std::string& path, std::string_view data);

// The same steps with another temporary-name prefix, file mode and mode of
// the directories it creates (a configuration file keeps its own permission
// bits when it is put back; a file the platform's services read from a
// shared directory needs that directory searchable by them). A writer with
// its own prefix holds its own TempSweep for it.
struct AtomicWriteOptions {
  std::string_view temp_prefix;
  unsigned mode = 0600;
  unsigned dir_mode = 0700;
};
Status WriteFileAtomicWith(const std::string& path, std::string_view data, const AtomicWriteOptions& opts);

// The directory part of path: "." without a slash, "/" for a file at the
// root; trailing slashes of the directory part are dropped.
std::string DirOf(const std::string& path);

// How stores hold the writer, so tests can make a write fail.
using PersistFn = std::function<Status(const std::string& path, std::string_view data)>;

// Every temporary file of the writer begins with this; readers ignore such
// strays (left behind when the process is killed mid-write).
inline constexpr std::string_view kAtomicTempPrefix = ".device-profiles-";

// The writer's sweep of its strays (prefix kAtomicTempPrefix), one per
// process.
TempSweep& AtomicWriterSweep();

}  // namespace tl
