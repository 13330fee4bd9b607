/*
 * Maps the system area's HTTP paths under kRoutePrefix onto Backend calls and boxes each result
 * into JSON with httpapi::Boxed. Each handler captures a raw pointer to the Backend, so the
 * Backend must outlive the router. The POST handlers that take fields decode the body first and
 * return the decode error without calling the back end. The GET handlers and the reboot and
 * power-off POSTs never read the body.
 */
#include "modules/system/routes.h"

#include "httpapi/cookie.h"
#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::system {
namespace {

using httpapi::Boxed;

// Path("/system/time/") gives "/cgi-bin/luci/orvane/system/time/".
std::string Path(std::string_view tail) { return std::string(kRoutePrefix) + std::string(tail); }

// The whole body as one request record; nothing reaches the back end when
// it cannot be read, an empty body included.
template <class T>
Result<T> decodeSystemJSON(const httpapi::Request& r) {
  T req;
  // Any decode problem gives this same text, whatever the record type, so a client cannot tell a
  // bad field from bad JSON.
  if (!httpapi::DecodeJSON(r, req)) return Fail("请求解析失败");
  return req;
}

}  // namespace

std::string SystemSessionIDFromRequest(const httpapi::Request& r) {
  // The order decides: when a request carries both "sysauth" and "sysauth_https", the "sysauth"
  // value wins.
  for (std::string_view name : {"sysauth", "sysauth_http", "sysauth_https"}) {
    if (auto v = httpapi::RequestCookie(r, name)) return *v;
  }
  return "";
}

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  Backend* be = &b;
  using httpapi::Request;
  // The version is answered on both the plain path and its "/u/" twin; no other system route has
  // an alias.
  httpapi::GetJSONAliases(router, {Path("/system/version/"), Path("/u/system/version/")},
                          [be](const Context& ctx, Request&) { return Boxed(be->GetSystemVersion(ctx)); });
  httpapi::GetJSON(router, Path("/system/check-update/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetSystemCheckUpdate(ctx)); });
  httpapi::PostJSON(router, Path("/system/auto-check-update/"), [be](const Context& ctx, Request& r) {
    auto req = decodeSystemJSON<SystemAutoCheckUpdateRequest>(r);
    // The return type is written out so that this early return and the Boxed one below deduce one
    // lambda return type.
    if (!req) return Result<json::Value>(Fail(req.error()));
    // Only the decoded flag reaches the back end, so an absent "enable" switches the checks off.
    return Boxed(be->PostSystemAutoCheckUpdate(ctx, req->enable));
  });
  // Neither the body nor the message built from it is ever logged.
  httpapi::PostJSON(router, Path("/system/setPassword/"), [be](const Context& ctx, Request& r) {
    auto req = decodeSystemJSON<NasSystemSetPasswordRequest>(r);
    if (!req) return Result<json::Value>(Fail(req.error()));
    return Boxed(be->PostSystemSetPassword(ctx, req->password));
  });
  // The session header only admits the call; the token belongs to the
  // session the cookie names.
  httpapi::GetJSON(router, Path("/system/getToken/"), [be](const Context& ctx, Request& r) {
    // With no session cookie, "" is handed to the back end, which then decides the reply.
    return Boxed(be->GetSystemGetSession(ctx, SystemSessionIDFromRequest(r)));
  });
  httpapi::GetJSON(router, Path("/system/time/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetSystemTime(ctx)); });
  httpapi::GetJSON(router, Path("/system/cpu/status/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetSystemCpuStatus(ctx)); });
  httpapi::GetJSON(router, Path("/system/cpu/temperature/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetSystemCpuTemperature(ctx)); });
  httpapi::GetJSON(router, Path("/system/memery/status/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetSystemMemoryStatus(ctx)); });
  httpapi::GetJSON(router, Path("/system/status/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetSystemStatus(ctx)); });
  // Reboot and power off carry no request record; whatever body is sent is ignored.
  httpapi::PostJSON(router, Path("/system/reboot/"),
                    [be](const Context& ctx, Request&) { return Boxed(be->PostSystemReboot(ctx)); });
  httpapi::PostJSON(router, Path("/system/poweroff/"),
                    [be](const Context& ctx, Request&) { return Boxed(be->PostSystemPowerOff(ctx)); });
  httpapi::GetJSON(router, Path("/system/module-settings/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetSystemModuleSettings(ctx)); });
  // Shares the GET route's path and is told apart by method alone.
  httpapi::PostJSON(router, Path("/system/module-settings/"), [be](const Context& ctx, Request& r) {
    auto req = decodeSystemJSON<SystemModuleSettingsRequest>(r);
    if (!req) return Result<json::Value>(Fail(req.error()));
    // The optional is passed on as decoded, so an absent list and [] still reach the back end as
    // different values.
    return Boxed(be->PostSystemModuleSettings(ctx, req->diable_display));
  });
}

}  // namespace tl::system
