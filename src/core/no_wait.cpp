#include "core/no_wait.h"

namespace tl {
namespace {

struct NoWaitKey {
  struct Value {};
};

struct WouldWaitDetail : ErrorDetail {};

}  // namespace

Context NoWaitContext(const Context& parent) {
  // The marker carries nothing: one instance serves every context.
  static const auto marker = std::make_shared<NoWaitKey::Value>();
  return Context::WithValue<NoWaitKey>(parent, marker);
}

bool MayWait(const Context& ctx) { return ctx.Value<NoWaitKey>() == nullptr; }

Error WouldWait() { return Error("would wait").With(std::make_shared<const WouldWaitDetail>()); }

bool IsWouldWait(const Error& e) { return e.Find<WouldWaitDetail>() != nullptr; }

}  // namespace tl
