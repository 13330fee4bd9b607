#include "httpapi/json_api.h"

#include <nlohmann/json.hpp>

#include "httpapi/session.h"
#include "json/envelope.h"

namespace tl::httpapi {

namespace {

// A call whose session id is missing or malformed is refused before its body
// is read. A well-formed id is only asked about once the body is in, as
// before: liveness answers are not decided on the I/O path.
bool RefuseWithoutSessionID(const Request& head, Response& w) {
  if (ValidSessionID(head.header.Get(kSessionHeader))) return false;
  RespondErrorString(json::kCodeNoSession, "", "", w);
  return true;
}

}  // namespace

void RegisterJSON(Router& r, std::string_view method, std::string_view path, JSONHandler h) {
  r.Handle(method, path, AuthenticatedJSON(std::move(h)), RefuseWithoutSessionID);
}

void GetJSON(Router& r, std::string_view path, JSONHandler h) { RegisterJSON(r, "GET", path, std::move(h)); }

void PostJSON(Router& r, std::string_view path, JSONHandler h) { RegisterJSON(r, "POST", path, std::move(h)); }

void GetJSONAliases(Router& r, const std::vector<std::string>& paths, JSONHandler h) {
  for (const auto& p : paths) RegisterJSON(r, "GET", p, h);
}

void PostJSONAliases(Router& r, const std::vector<std::string>& paths, JSONHandler h) {
  for (const auto& p : paths) RegisterJSON(r, "POST", p, h);
}

Handler AuthenticatedJSON(JSONHandler h) {
  return [h = std::move(h)](Request& r, Response& w) {
    const Context& ctx = r.ctx;
    if (!HasLiveSession(r)) {
      RespondErrorString(json::kCodeNoSession, "", "", w);
      return;
    }
    Result<json::Value> v = h(ctx, r);
    if (!v) {
      RespondError(v.error(), w);
      return;
    }
    RespondJSON(200, *v, w);
  };
}

void RespondJSON(int status, const json::Value& v, Response& w) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status == 0 ? 200 : status);
  Result<std::string> text = json::Encode(v);
  if (!text) return;  // the status is out already; nothing sensible is left to send
  text->push_back('\n');
  w.Write(*text);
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
