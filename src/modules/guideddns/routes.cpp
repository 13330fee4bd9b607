/*
 * Wires seven method-and-path pairs to the Backend. Each one sits behind the router's session gate
 * and the area's wrapper, which turns any handler error into a 200 reply with the failure code and
 * its text. Post decodes a typed body first and answers undecodable input with the bad-request
 * text. PostGuideDdns also receives the sysauth cookie as its session id.
 */
#include "modules/guideddns/routes.h"

#include "httpapi/cookie.h"
#include "httpapi/decode.h"
#include "httpapi/session.h"

namespace tl::guideddns {
namespace {

using httpapi::Boxed;
using httpapi::Request;

// Every reply, success or failure, goes out as HTTP 200; the outcome lives in the envelope's code.
void respondGuideDDNSErrorString(int64_t code, std::string_view message, httpapi::Response& w) {
  json::SDKNormalResponse r{.detail = "", .error = std::string(message), .scope = "", .success = code};
  httpapi::RespondJSON(200, json::ToValue(r), w);
}

httpapi::Handler guideDDNSAuthenticatedJSON(std::shared_ptr<httpapi::SessionChecker> sessions, httpapi::JSONHandler h) {
  return [sessions = std::move(sessions), h = std::move(h)](Request& r, httpapi::Response& w) {
    // The session is checked here and also by the router's gate, and both answer the no-session
    // code with empty text.
    if (!httpapi::HasLiveSession(*sessions, r)) return respondGuideDDNSErrorString(json::kCodeNoSession, "", w);
    Result<json::Value> v = h(r.ctx, r);
    // A scoped error is still a plain failure here.
    if (!v) return respondGuideDDNSErrorString(json::kCodeFailure, v.error().text(), w);
    httpapi::RespondJSON(200, *v, w);
  };
}

// Undecodable bodies answer the area's own text.
template <class T, class Op>
httpapi::JSONHandler Post(Op op) {
  return [op](const Context& ctx, Request& r) -> Result<json::Value> {
    T req;
    if (!httpapi::DecodeJSON(r, req)) return Fail(std::string(kBadRequest));
    return op(ctx, r, req);
  };
}

}  // namespace

void registerGuideDDNSJSON(httpapi::Router& router, std::string_view method, std::string_view path,
                           httpapi::JSONHandler h) {
  // The gate refuses a request before the handler runs, with the same no-session envelope the
  // wrapper uses.
  router.Handle(method, path, guideDDNSAuthenticatedJSON(router.Sessions(), std::move(h)), nullptr,
                httpapi::SessionGate(router.Sessions(), [](httpapi::Response& w) {
                  respondGuideDDNSErrorString(json::kCodeNoSession, "", w);
                }));
}

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // Every lambda captures this raw pointer, so the Backend must outlive the router's handlers.
  Backend* be = &b;
  auto get_ddns = [be](const Context& ctx, Request&) { return Boxed(be->GetGuideDdns(ctx)); };
  auto post_ddns = Post<GuideDdnsRequest>([be](const Context& ctx, Request& r, const GuideDdnsRequest& q) {
    // A missing cookie becomes "", which makes Update skip the staged-changes check.
    return Boxed(be->PostGuideDdns(ctx, httpapi::RequestCookie(r, "sysauth").value_or(""), q));
  });
  registerGuideDDNSJSON(router, "GET", kDdnsPath, get_ddns);
  // The twin path shares the same handlers, so both paths answer the same way.
  registerGuideDDNSJSON(router, "GET", kDdnsTwinPath, get_ddns);
  registerGuideDDNSJSON(router, "POST", kDdnsPath, post_ddns);
  registerGuideDDNSJSON(router, "POST", kDdnsTwinPath, post_ddns);
  registerGuideDDNSJSON(router, "POST", kRemvixPath,
                        Post<GuideRemvixRequest>([be](const Context& ctx, Request&, const GuideRemvixRequest& q) {
                          return Boxed(be->PostGuideRemvix(ctx, q));
                        }));
  registerGuideDDNSJSON(
      router, "POST", kRemvixAddressPath,
      Post<GuideRemvixAddressRequest>([be](const Context& ctx, Request&, const GuideRemvixAddressRequest& q) {
        return Boxed(be->PostGuideRemvixAddress(ctx, q));
      }));
  registerGuideDDNSJSON(router, "GET", kRemvixConfigPath,
                        [be](const Context& ctx, Request&) { return Boxed(be->GetGuideRemvixConfig(ctx)); });
}

}  // namespace tl::guideddns
