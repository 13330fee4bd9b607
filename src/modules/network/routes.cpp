#include "modules/network/routes.h"

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::network {
namespace {

using httpapi::Boxed;

std::string Path(std::string_view tail) { return std::string(kRoutePrefix) + std::string(tail); }

}  // namespace

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  Backend* be = &b;
  using httpapi::Request;
  httpapi::GetJSONAliases(router, {Path("/network/statistics/"), Path("/u/network/statistics/")},
                          [be](const Context& ctx, Request&) { return Boxed(be->GetNetworkStatistic(ctx)); });
  httpapi::GetJSONAliases(router, {Path("/network/status/"), Path("/u/network/status/")},
                          [be](const Context& ctx, Request&) { return Boxed(be->GetNetworkStatus(ctx, false)); });
  // The body is not read; the reply is the status.
  httpapi::PostJSON(router, Path("/network/setup/finish/"),
                    [be](const Context& ctx, Request&) { return Boxed(be->GetNetworkStatus(ctx, true)); });
  httpapi::GetJSON(router, Path("/network/device/list/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetNetworkDeviceList(ctx)); });
  // No closing slash, and the body is not read.
  httpapi::PostJSON(router, Path("/network/homebox/enable"),
                    [be](const Context& ctx, Request&) { return Boxed(be->EnableNetworkHomebox(ctx)); });
  httpapi::GetJSON(router, Path("/network/interface/status/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetNetworkInterfaceStatus(ctx)); });
  // Any read or decode failure, an empty body included, gets the area's
  // text in place of the decoder's; the version is passed on unchecked.
  httpapi::PostJSON(router, Path("/network/checkPublicNet/"), [be](const Context& ctx, Request& r) {
    NetworkCheckPublicNetRequest req;
    if (!httpapi::DecodeJSON(r, req)) return Result<json::Value>(Fail(kRequestDecodeFailed));
    return Boxed(be->CheckNetworkPublicAddress(ctx, req.ip_version));
  });
  httpapi::GetJSON(router, Path("/network/port/list/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetNetworkPortList(ctx)); });
  httpapi::GetJSON(router, Path("/network/interface/config/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetNetworkInterfaceConfig(ctx)); });
  // The writer checks the names itself, before anything runs.
  httpapi::PostJSON(router, Path("/network/interface/config/"), [be](const Context& ctx, Request& r) {
    NetworkInterfaceSetConfigRequest req;
    if (!httpapi::DecodeJSON(r, req)) return Result<json::Value>(Fail(kRequestDecodeFailed));
    return Boxed(be->SetNetworkInterfaceConfig(ctx, req));
  });
}

}  // namespace tl::network
