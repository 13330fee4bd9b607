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

}  // namespace

Result<devices::DeviceInventoryAddRequest> DecodeDeviceInventoryAddRequest(const httpapi::Request& r) {
  devices::DeviceInventoryAddRequest req;
  if (!json::Decode(r.body, req, json::Mode::kFirstValue)) return Fail("invalid manual device request");
  return req;
}

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  Backend* backend = &b;
  // The list is an immutable snapshot shared until the next refresh: its
  // bytes are encoded once per snapshot (no request input shapes them).
  auto inventory_text = std::make_shared<httpapi::SnapshotReplyCache>();
  httpapi::GetJSONText(router, Path("v2/devices/"),
                       [backend, inventory_text](const Context& ctx, httpapi::Request&) -> Result<httpapi::JSONText> {
                         auto list = backend->GetDeviceInventoryV2(ctx);
                         if (!list) return Fail(list.error());
                         return inventory_text->Text(*list, "", [&] { return json::ToValue(**list); });
                       });
  httpapi::PostJSON(router, Path("v2/devices/"), [backend](const Context& ctx, httpapi::Request& r) {
    return Boxed(backend->PostDeviceInventoryV2(ctx, r));
  });
}

}  // namespace tl::lancontrol
