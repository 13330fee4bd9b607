/*
 * Binds the wireless page's routes under kRoutePrefix: one GET that lists interfaces and four
 * POSTs, each decoding its body into a request record and handing it to the matching Backend
 * operation. Every handler holds the Backend by pointer, so the Backend must outlive the router's
 * use of the handlers.
 */
#include "modules/wireless/routes.h"

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/envelope.h"
#include "json/record.h"
#include "wifi/commands.h"

namespace tl::wireless {
namespace {

// Joins the prefix and a tail, so "/setup/" gives "/cgi-bin/luci/orvane/wireless/setup/".
std::string Path(std::string_view tail) { return std::string(kRoutePrefix) + std::string(tail); }

// One registration for every POST: the body decoded into a fresh record (a
// failure answers "Invalid request" and nothing runs), the operation, then
// {"success":0}.
template <class Req>
void postWirelessAction(httpapi::Router& router, std::string_view tail,
                        std::function<Status(const Context&, const Req&)> operation) {
  httpapi::PostJSON(router, Path(tail), [op = std::move(operation)](const Context& ctx, httpapi::Request& r) {
    Req req;
    // A decode failure answers with wifi's kTextInvalidRequest text rather than the decoder's own
    // error, and the operation never runs.
    if (!httpapi::DecodeJSON(r, req)) return Result<json::Value>(Fail(std::string(wifi::kTextInvalidRequest)));
    // An operation's error is passed on unchanged.
    if (Status s = op(ctx, req); !s) return Result<json::Value>(Fail(s.error()));
    return Result<json::Value>(json::ToValue(json::SDKNormalResponse{.success = json::kCodeOK}));
  });
}

}  // namespace

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // Each lambda copies this pointer, so the handlers keep no reference to the parameter, but they
  // still need the Backend itself to stay alive.
  Backend* be = &b;
  httpapi::GetJSON(router, Path("/list-iface/"), [be](const Context& ctx, httpapi::Request&) -> Result<json::Value> {
    auto r = be->WirelessListIfaces(ctx);
    if (!r) return Fail(r.error());
    return json::ToValue(*r);
  });
  postWirelessAction<WirelessEnableIfaceRequest>(
      router, "/enable-iface/", [be](const Context& ctx, const auto& r) { return be->WirelessEnableIface(ctx, r); });
  postWirelessAction<WirelessSetDevicePowerRequest>(
      router, "/set-device-power/",
      [be](const Context& ctx, const auto& r) { return be->WirelessSetDevicePower(ctx, r); });
  postWirelessAction<WirelessIfaceInfo>(router, "/edit-iface/",
                                        [be](const Context& ctx, const auto& r) { return be->WirelessEditIface(ctx, r); });
  postWirelessAction<WirelessQuickSetupRequest>(
      router, "/setup/", [be](const Context& ctx, const auto& r) { return be->WirelessQuickSetupIface(ctx, r); });
}

}  // namespace tl::wireless
