// The JSON routes: a handler returns a value or an error; the wrapper checks
// the session first and turns the outcome into the reply. Every reply written
// here has status 200; the outcome is in "success".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "httpapi/http.h"
#include "httpapi/router.h"
#include "httpapi/snapshot_reply.h"
#include "json/json.h"

namespace tl::httpapi {

// (request context, request) -> the reply value, or an error for RespondError.
using JSONHandler = std::function<Result<json::Value>(const Context&, Request&)>;

// The same with the reply already encoded (a SnapshotReplyCache's text).
using JSONTextHandler = std::function<Result<JSONText>(const Context&, Request&)>;

// AuthenticatedJSON around h under method and path.
void RegisterJSON(Router& r, std::string_view method, std::string_view path, JSONHandler h);
void GetJSON(Router& r, std::string_view path, JSONHandler h);
void PostJSON(Router& r, std::string_view path, JSONHandler h);
// One handler under each path, in order.
void GetJSONAliases(Router& r, const std::vector<std::string>& paths, JSONHandler h);
void PostJSONAliases(Router& r, const std::vector<std::string>& paths, JSONHandler h);

// Refuses a call without a live session (asked of sessions) with
// {"success":-1001} (the handler never runs); otherwise runs h and replies
// with its value or its error. The register functions pass the router's
// checker.
Handler AuthenticatedJSON(std::shared_ptr<SessionChecker> sessions, JSONHandler h);
// The same for a handler whose reply is encoded already; the reply is
// byte for byte what AuthenticatedJSON writes for the same value.
Handler AuthenticatedJSONText(std::shared_ptr<SessionChecker> sessions, JSONTextHandler h);
// The body gate of the routes registered here: a large body is read only
// once its session is known live; else {"success":-1001}, as the wrapper.
BodyGate JSONSessionGate(std::shared_ptr<SessionChecker> sessions);
// Text routes are ready routes (Router::HandleReady): h is first run where it
// may not wait (MayWait(ctx) false) and must then fail with WouldWait()
// (core/no_wait.h), before any effect, whatever it cannot answer at once.
void RegisterJSONText(Router& r, std::string_view method, std::string_view path, JSONTextHandler h);
void GetJSONText(Router& r, std::string_view path, JSONTextHandler h);

// Content-Type application/json, the status (0 means 200), the value and a
// line feed. A value that cannot be encoded leaves the body empty.
void RespondJSON(int status, const json::Value& v, Response& w);
// RespondJSON with the body encoded already (its line feed included).
void RespondJSONText(int status, std::string_view text, Response& w);
// SDKNormalResponse for an error: "error" is the whole error's text; a
// ScopeErr anywhere in its chain gives "success" (its code, -1000 for 0) and
// "scope" ("common" when empty); without one "success" is -1000 and no scope.
void RespondError(const Error& err, Response& w);
// SDKNormalResponse with exactly these fields.
void RespondErrorString(int64_t code, std::string_view scope, std::string_view text, Response& w);

}  // namespace tl::httpapi
