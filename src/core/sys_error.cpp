/*
 * Builds system-call errors: the errno's description joined to the call name and path, with the
 * errno kept as an ErrnoDetail that HasErrno finds again later.
 */
#include "core/sys_error.h"

#include <cstring>
#include <memory>
#include <string>

namespace tl {
namespace {

std::string_view ErrnoText(int err) {
  // strerrordesc_np is thread-safe and never formats into a shared buffer.
  if (const char* d = ::strerrordesc_np(err)) return d;
  // strerrordesc_np returns null for a number that has no description.
  return "Unknown error";
}

Error WithErrno(std::string text, int err) {
  return Error(std::move(text)).With(std::make_shared<const ErrnoDetail>(err));
}

}  // namespace

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  return WithErrno(std::move(text), err);
}

Error SysError(std::string_view op, int err, ErrnoCase wording) {
  std::string text(op);
  if (!text.empty()) text += ": ";
  size_t reason_at = text.size();
  text += ErrnoText(err);
  // reason_at marks where the reason starts, after any "op: ", and the description is never empty,
  // so that index is in range; only an ASCII capital is lowered, turning "Permission denied" into
  // "permission denied".
  if (wording == ErrnoCase::kLowerFirst && text[reason_at] >= 'A' && text[reason_at] <= 'Z') {
    text[reason_at] = static_cast<char>(text[reason_at] - 'A' + 'a');
  }
  return WithErrno(std::move(text), err);
}

bool HasErrno(const Error& e, int err) {
  const ErrnoDetail* d = e.Find<ErrnoDetail>();
  return d != nullptr && d->code == err;
}

}  // namespace tl
