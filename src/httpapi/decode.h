// Request-body decoding for the JSON routes. Pulls in the record helpers:
// include it only from .cpp files.
#pragma once

#include "core/context.h"
#include "httpapi/http.h"
#include "json/record.h"

namespace tl::httpapi {

// Decodes the whole body as one JSON value into target, keeping what target
// already holds for keys the body lacks. An empty body is a decode error
// ("unexpected end of JSON input"); on a type error target is filled as far
// as it could be.
template <class T>
Status GetBody(T& target, const Request& r) {
  return json::Decode(r.body, target, json::Mode::kWhole);
}

// GetBody into a new record.
template <class T>
Status DecodeJSON(const Request& r, T& out) {
  out = T{};
  return GetBody(out, r);
}

// An operation's outcome as a JSON handler returns it: the reply as a
// generic value, or the operation's error unchanged.
template <class T>
Result<json::Value> Boxed(Result<T> r) {
  if (!r) return Fail(r.error());
  return json::ToValue(*r);
}

// A JSON route's handler that decodes the whole body into a fresh Req and
// returns op(ctx, req) boxed; a decoding error (an empty body too) is the
// reply, and op never runs.
template <class Req, class Op>
auto WithDecodedBody(Op op) {
  return [op](const Context& ctx, Request& r) -> Result<json::Value> {
    Req req;
    if (Status s = DecodeJSON(r, req); !s) return Fail(s.error());
    return Boxed(op(ctx, req));
  };
}

}  // namespace tl::httpapi
