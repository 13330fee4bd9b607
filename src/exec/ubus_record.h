// ubus replies decoded into records (heavy: include from .cpp files only).
// Decoding follows the request decoder: exact then case-insensitive keys,
// members the record lacks ignored; empty output is a decode error.
#pragma once

#include "exec/ubus.h"
#include "json/record.h"

namespace tl::exec {

template <class T>
Status UbusCallWithObject(const Context& ctx, std::string_view call, T& target) {
  Result<std::string> out = UbusOutput(ctx, call);
  if (!out) return Fail(out.error());
  return json::Decode(*out, target);
}

template <class T>
Status UbusInvokeWithObject(const Context& ctx, std::string_view object, std::string_view method,
                            const json::Value& message, T& target, unsigned timeout_seconds = 0) {
  Result<std::string> out = UbusInvokeOutput(ctx, object, method, message, timeout_seconds);
  if (!out) return Fail(out.error());
  return json::Decode(*out, target);
}

}  // namespace tl::exec
