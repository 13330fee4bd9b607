// Small file helpers shared by the launcher, the stand-ins and the test client.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace tl::sandbox {

// The stand-ins use it as sandbox::UniqueFd.
using tl::UniqueFd;

// Writes all of `data`, retrying short writes and EINTR.
Status WriteAll(int fd, std::string_view data);

// Everything left to read on `fd` (a pipe as well as a file).
Result<std::string> ReadAll(int fd);

// Replaces the file in one step (temporary file in the same directory, then
// rename), so a reader never sees half of it.
Status WriteTextAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// Checks that writing `base`/`rel` stays below `base` on the host: `rel` is
// relative without "..", and no directory on the way (below `base`) is a
// symbolic link. A sandbox's files hold links to host paths (meant to be
// resolved inside the sandbox), and a write that followed one would change
// the host. The last component is not checked: callers replace it, never
// write through it.
Status CheckBelow(const std::filesystem::path& base, const std::filesystem::path& rel);

// main() of the sandbox's programs: runs `run`, and turns an exception that
// escapes it (a library's) into "<program>: <what>" and status 125.
int GuardedMain(const char* program, int (*run)(int, char**), int argc, char** argv);

// "strerror(errno)" prefixed by what failed.
Error ErrnoError(std::string_view what);

}  // namespace tl::sandbox
