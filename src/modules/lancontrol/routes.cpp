#include "modules/lancontrol/routes.h"

#include <string>

#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::lancontrol {
namespace {

std::string Path(const char* tail) { return std::string(kRoutePrefix) + tail; }

// The reply as a generic value; an absent reply is null, as the wrapper
// writes it.
template <class T>
Result<json::Value> Boxed(Result<std::shared_ptr<const T>> r) {
  if (!r) return Fail(r.error());
  return *r ? json::ToValue(**r) : json::Value(nullptr);
}

// The body of POST "v2/devices/": one JSON value (what follows it is never
// read); anything undecodable is "invalid manual device request", and a bad
// body reaches no operation.
Result<DeviceInventoryAddRequest> DecodeAddRequest(const httpapi::Request& r) {
  DeviceInventoryAddRequest req;
  if (!json::Decode(r.body, req, json::Mode::kFirstValue)) return Fail("invalid manual device request");
  return req;
}

}  // namespace

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  Backend* backend = &b;
  httpapi::GetJSON(router, Path("v2/devices/"), [backend](const Context& ctx, httpapi::Request&) {
    return Boxed(backend->GetDeviceInventoryV2(ctx));
  });
  httpapi::PostJSON(router, Path("v2/devices/"), [backend](const Context& ctx, httpapi::Request& r) {
    auto req = DecodeAddRequest(r);
    if (!req) return Result<json::Value>(Fail(req.error()));
    return Boxed(backend->PostDeviceInventoryV2(ctx, *req));
  });
}

}  // namespace tl::lancontrol
