/*
 * Binds the guide's network URLs to the backend. A GET calls its backend read directly. A POST
 * first decodes the body into its request type through Post, then calls the backend write. Every
 * backend result is boxed into the JSON value the wrapper returns.
 */
#include "modules/guidecore/routes.h"

#include "httpapi/decode.h"
#include "httpapi/json_api.h"

namespace tl::guidecore {
namespace {

using httpapi::Boxed;
using httpapi::Request;

// Prefix and tail are simply joined: "/lan/" becomes "/cgi-bin/luci/orvane/guide/lan/".
std::string Path(std::string_view tail) { return std::string(kGuidePrefix) + std::string(tail); }

// The decoder's own message passes (an empty body: "unexpected end of JSON input").
template <class T, class Op>
httpapi::JSONHandler Post(Op op) {
  // op is captured by value. A decode failure returns before op runs, so the backend never sees a
  // partly filled request.
  return [op](const Context& ctx, Request& r) -> Result<json::Value> {
    T req;
    if (Status s = httpapi::DecodeJSON(r, req); !s) return Fail(s.error());
    return op(ctx, req);
  };
}

}  // namespace

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // Captured as a raw pointer by every handler, so the Backend must outlive the router.
  Backend* be = &b;
  httpapi::GetJSON(router, Path("/dns-config/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetGuideDnsConfig(ctx)); });
  httpapi::PostJSON(router, Path("/dns-config/"), Post<GuideDNSConfigRequest>([be](const Context& ctx, const auto& q) {
                      return Boxed(be->PostGuideDnsConfig(ctx, q));
                    }));
  httpapi::GetJSON(router, Path("/client-mode/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetGuideClientMode(ctx)); });
  httpapi::PostJSON(router, Path("/client-mode/"),
                    Post<GuideClientModeRequest>([be](const Context& ctx, const auto& q) {
                      return Boxed(be->PostGuideClientMode(ctx, q));
                    }));
  // The transparent gateway is only written here: this path has a POST and no GET.
  httpapi::PostJSON(router, Path("/gateway-router/"),
                    Post<GuideGatewayRouterRequest>([be](const Context& ctx, const auto& q) {
                      return Boxed(be->PostGuideGatewayRouter(ctx, q));
                    }));
  httpapi::GetJSON(router, Path("/pppoe/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetGuidePppoe(ctx)); });
  httpapi::PostJSON(router, Path("/pppoe/"), Post<GuidePppoeRequest>([be](const Context& ctx, const auto& q) {
                      return Boxed(be->PostGuidePppoe(ctx, q));
                    }));
  httpapi::PostJSON(router, Path("/lan/"), Post<GuideLanSettingRequest>([be](const Context& ctx, const auto& q) {
                      return Boxed(be->PostGuideLan(ctx, q));
                    }));
  httpapi::GetJSON(router, Path("/lan/"), [be](const Context& ctx, Request&) { return Boxed(be->GetGuideLan(ctx)); });
}

}  // namespace tl::guidecore
