#include "httpapi/json_api.h"

#include <nlohmann/json.hpp>

#include "core/no_wait.h"
#include "httpapi/session.h"
#include "json/envelope.h"

namespace tl::httpapi {

namespace {

// A call whose session id is missing or malformed is refused before its body
// is read. A well-formed id is asked about by the body gate when the body is
// large, else by the wrapper once the body is in.
bool RefuseWithoutSessionID(const Request& head, Response& w) {
  if (ValidSessionID(head.header.Get(kSessionHeader))) return false;
  RespondErrorString(json::kCodeNoSession, "", "", w);
  return true;
}

}  // namespace

BodyGate JSONSessionGate(std::shared_ptr<SessionChecker> sessions) {
  return SessionGate(std::move(sessions), [](Response& w) { RespondErrorString(json::kCodeNoSession, "", "", w); });
}

void RegisterJSON(Router& r, std::string_view method, std::string_view path, JSONHandler h) {
  r.Handle(method, path, AuthenticatedJSON(r.Sessions(), std::move(h)), RefuseWithoutSessionID,
           JSONSessionGate(r.Sessions()));
}

void GetJSON(Router& r, std::string_view path, JSONHandler h) { RegisterJSON(r, "GET", path, std::move(h)); }

void PostJSON(Router& r, std::string_view path, JSONHandler h) { RegisterJSON(r, "POST", path, std::move(h)); }

void GetJSONAliases(Router& r, const std::vector<std::string>& paths, JSONHandler h) {
  for (const auto& p : paths) RegisterJSON(r, "GET", p, h);
}

void PostJSONAliases(Router& r, const std::vector<std::string>& paths, JSONHandler h) {
  for (const auto& p : paths) RegisterJSON(r, "POST", p, h);
}

namespace {

// The session check, then the handler, then the reply or its error. Where
// the request may not wait, a session answer not at hand or a handler that
// would wait defers the request (before anything was written).
template <class H, class Reply>
Handler Authenticated(std::shared_ptr<SessionChecker> sessions, H h, Reply reply) {
  return [sessions = std::move(sessions), h = std::move(h), reply](Request& r, Response& w) {
    const Context& ctx = r.ctx;
    std::optional<bool> live = LiveSessionAsFarAsAllowed(*sessions, r);
    if (!live) return w.Defer();
    if (!*live) {
      RespondErrorString(json::kCodeNoSession, "", "", w);
      return;
    }
    auto v = h(ctx, r);
    if (!v) {
      if (!MayWait(ctx) && IsWouldWait(v.error())) return w.Defer();
      RespondError(v.error(), w);
      return;
    }
    reply(*v, w);
  };
}

}  // namespace

Handler AuthenticatedJSON(std::shared_ptr<SessionChecker> sessions, JSONHandler h) {
  return Authenticated(std::move(sessions), std::move(h),
                       [](const json::Value& v, Response& w) { RespondJSON(200, v, w); });
}

Handler AuthenticatedJSONText(std::shared_ptr<SessionChecker> sessions, JSONTextHandler h) {
  return Authenticated(std::move(sessions), std::move(h), [](const JSONText& text, Response& w) {
    RespondJSONText(200, text ? std::string_view(*text) : std::string_view("null\n"), w);
  });
}

void RegisterJSONText(Router& r, std::string_view method, std::string_view path, JSONTextHandler h) {
  r.HandleReady(method, path, AuthenticatedJSONText(r.Sessions(), std::move(h)), nullptr,
                JSONSessionGate(r.Sessions()));
}

void GetJSONText(Router& r, std::string_view path, JSONTextHandler h) { RegisterJSONText(r, "GET", path, std::move(h)); }

void RespondJSONText(int status, std::string_view text, Response& w) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status == 0 ? 200 : status);
  if (!text.empty()) w.Write(text);
}

void RespondJSON(int status, const json::Value& v, Response& w) {
  Result<std::string> text = json::Encode(v);
  if (!text) {
    // The status goes out; nothing sensible is left to send.
    RespondJSONText(status, "", w);
    return;
  }
  text->push_back('\n');
  RespondJSONText(status, *text, w);
}

void RespondError(const Error& err, Response& w) {
  json::SDKNormalResponse resp;
  int64_t code = 0;
  if (const ScopeErr* se = err.Find<ScopeErr>()) {
    code = se->Code();
    resp.scope = se->Scope().empty() ? "common" : se->Scope();
  }
  resp.error = err.text();
  resp.success = code == 0 ? json::kCodeFailure : code;
  RespondJSON(200, json::Value(resp), w);
}

void RespondErrorString(int64_t code, std::string_view scope, std::string_view text, Response& w) {
  json::SDKNormalResponse resp;
  resp.success = code;
  resp.scope = std::string(scope);
  resp.error = std::string(text);
  RespondJSON(200, json::Value(resp), w);
}

}  // namespace tl::httpapi
