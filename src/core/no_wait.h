// Calls made where nothing may wait. The HTTP server's I/O threads answer the
// requests whose reply is ready (a cached session answer, a cached snapshot)
// themselves, without handing them to a handler thread; they run the handler
// under NoWaitContext. A call that would wait (start a process, wait for a
// refresh another thread runs, build a list from its sources) checks
// MayWait(ctx) first and, when it may not, fails with WouldWait() before it
// has had any effect, so that the caller can run it again where waiting is
// fine.
//
//   if (!MayWait(ctx)) return Fail(WouldWait());
//   ...
//   if (!res && IsWouldWait(res.error())) { /* run it again on a handler thread */ }
#pragma once

#include "core/context.h"
#include "core/error.h"

namespace tl {

// A child of parent under which MayWait is false.
Context NoWaitContext(const Context& parent);
bool MayWait(const Context& ctx);

// "would wait"; found again by IsWouldWait, also when wrapped.
Error WouldWait();
bool IsWouldWait(const Error& e);

}  // namespace tl
