// ubus calls: the program `ubus` runs directly (no shell) as
// `ubus -S call <object> <method> [<message>]`. A failing run returns
// "exit status N" with ubus's standard error only inside ExitDetail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/json.h"
#include "json/lenient.h"

namespace tl::exec {

// The call text is split at every single blank (two blanks give an empty
// argument; no quoting is understood): "network.interface.lan status". Only
// for fixed texts; a message holding request values goes through UbusInvoke.
Result<std::string> UbusOutput(const Context& ctx, std::string_view call);
// Output parsed leniently; empty output is a parse error.
Result<json::Lenient> UbusCall(const Context& ctx, std::string_view call);

// Argument form: object, method and the message (encoded by the JSON writer)
// are separate arguments, so nothing in them is split or interpreted.
// timeout_seconds 0: the context alone bounds the call.
Result<std::string> UbusInvokeOutput(const Context& ctx, std::string_view object, std::string_view method,
                                     const json::Value& message, unsigned timeout_seconds = 0);
// Without a message argument.
Result<std::string> UbusInvokeOutput(const Context& ctx, std::string_view object, std::string_view method,
                                     unsigned timeout_seconds = 0);
Result<json::Lenient> UbusInvoke(const Context& ctx, std::string_view object, std::string_view method,
                                 const json::Value& message, unsigned timeout_seconds = 0);

// The argv UbusOutput runs for a call text (for tests and logs of callers).
std::vector<std::string> UbusArgv(std::string_view call);

}  // namespace tl::exec
