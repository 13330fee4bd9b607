// Reading a whole file, with the system's own wording on failure.
#pragma once

#include <string>

#include "core/error.h"

namespace tl {

// The file's whole content. Failures are SysError ("open <path>: <reason>",
// "read <path>: <reason>") so callers can test HasErrno(err, ENOENT).
Result<std::string> ReadFile(const std::string& path);

}  // namespace tl
