// Errors of system calls, worded the way the system reports them:
// "<call> <path>: <reason>", with the errno kept as a typed detail so callers
// can tell "does not exist" from other failures without matching text. This
// is the one place an errno becomes text.
#pragma once

#include <string_view>

#include "core/error.h"

namespace tl {

struct ErrnoDetail : ErrorDetail {
  explicit ErrnoDetail(int c) : code(c) {}
  int code;
};

// "<op> <path>: <reason>" carrying ErrnoDetail{err}; the reason is the
// system's own description ("No such file or directory").
Error SysError(std::string_view op, std::string_view path, int err);

// How the reason reads: as the system words it, or with its first letter
// lowered, as the platform's own tools word it inside a longer message
// ("fork/exec /bin/x: permission denied").
enum class ErrnoCase { kAsSystem, kLowerFirst };

// "<op>: <reason>" carrying ErrnoDetail{err}; an empty op gives the reason
// alone.
Error SysError(std::string_view op, int err, ErrnoCase wording = ErrnoCase::kAsSystem);

// True when e (or an error it wraps) is a system error with that errno.
bool HasErrno(const Error& e, int err);

}  // namespace tl
