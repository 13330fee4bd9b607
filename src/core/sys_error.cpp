#include "core/sys_error.h"

#include <cstring>
#include <memory>
#include <string>

namespace tl {

std::string_view ErrnoText(int err) {
  // strerrordesc_np is thread-safe and never formats into a shared buffer.
  if (const char* d = ::strerrordesc_np(err)) return d;
  return "Unknown error";
}

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  return Error(std::move(text)).With(std::make_shared<const SysErrno>(err));
}

bool HasErrno(const Error& e, int err) {
  const SysErrno* d = e.Find<SysErrno>();
  return d != nullptr && d->code == err;
}

}  // namespace tl
