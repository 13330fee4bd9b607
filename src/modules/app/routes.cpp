/*
 * Registers the app area's three HTTP routes under one fixed prefix and forwards each to the
 * Backend. Both POST routes decode the JSON body into a request record first and fail with the
 * parse-error text when that fails. The install-list route takes no body and returns the back
 * end's list boxed as JSON.
 */
#include "modules/app/routes.h"

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::app {
namespace {

constexpr std::string_view kPrefix = "/cgi-bin/luci/orvane/app";

std::string Path(std::string_view tail) { return std::string(kPrefix) + std::string(tail); }

}  // namespace

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // Every handler captures this pointer, so the back end must outlive the router.
  Backend* be = &b;
  httpapi::PostJSON(router, Path("/check/"), [be](const Context& ctx, httpapi::Request& r) -> Result<json::Value> {
    AppCheckRequest req;
    if (!httpapi::DecodeJSON(r, req)) return Fail("请求解析失败");
    return httpapi::Boxed(be->CheckApp(ctx, req));
  });
  httpapi::PostJSON(router, Path("/install/"), [be](const Context& ctx, httpapi::Request& r) -> Result<json::Value> {
    AppInstallRequest req;
    if (!httpapi::DecodeJSON(r, req)) return Fail("请求解析失败");
    return httpapi::Boxed(be->InstallAppPackage(ctx, req));
  });
  // Registered directly rather than through PostJSON: AuthenticatedJSON wraps the handler with the
  // router's sessions, and JSONSessionGate guards the route.
  router.Handle("GET", Path("/install-list/"),
                httpapi::AuthenticatedJSON(router.Sessions(),
                                           [be](const Context& ctx, httpapi::Request&) -> Result<json::Value> {
                                             return httpapi::Boxed(be->ListInstalledApps(ctx));
                                           }),
                nullptr, httpapi::JSONSessionGate(router.Sessions()));
}

}  // namespace tl::app
