// Errors of system calls, worded the way the system reports them:
// "<call> <path>: <reason>", with the errno kept as a typed detail so callers
// can tell "does not exist" from other failures without matching text.
#pragma once

#include <string_view>

#include "core/error.h"

namespace tl {

struct SysErrno : ErrorDetail {
  explicit SysErrno(int c) : code(c) {}
  int code;
};

// The system's own description of err ("No such file or directory").
std::string_view ErrnoText(int err);

// "<op> <path>: <reason>" carrying SysErrno{err}.
Error SysError(std::string_view op, std::string_view path, int err);

// True when e (or an error it wraps) is a system error with that errno.
bool HasErrno(const Error& e, int err);

}  // namespace tl
