// Request-body decoding for the JSON routes. Pulls in the record helpers:
// include it only from .cpp files.
#pragma once

#include <cstdint>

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

// Reads at most limit + 1 bytes of a request body (bytes beyond are never
// looked at) and parses exactly one JSON value from them: only white space
// may follow it inside that window. Errors: "invalid JSON request" for no
// request or a limit below 1; the parser's error for a value that is
// malformed or has not ended within the window; the parser's error for other
// bytes after it; "multiple JSON values are not allowed" when a second
// complete value follows.
Result<json::Value> ParseBoundedBody(const Request* r, int64_t limit);

// ParseBoundedBody, then the value into target (a type error as the other
// body decoders give it; keys matched the same way, unknown ones ignored).
template <class T>
Status DecodeBoundedJSON(const Request* r, T& target, int64_t limit) {
  Result<json::Value> v = ParseBoundedBody(r, limit);
  if (!v) return Fail(v.error());
  return json::Read(*v, target, "");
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
