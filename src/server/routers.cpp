#include "server/routers.h"

#include "modules/lancontrol/routes.h"
#include "modules/system/routes.h"

namespace tl::server {

// Areas register in this order as they are built: network, system, app,
// raid, smart, tessalune (the program's configuration), nas, guidecore,
// guidestorage, guideddns, share (through a stateless adapter over the
// sharing functions), wireless, lanControl. Every other area takes the
// ServiceBackend as its Backend.
Result<std::unique_ptr<httpapi::Router>> RouterInit(service::ServiceBackend& b) {
  auto r = std::make_unique<httpapi::Router>();
  system::RegisterRoutes(*r, b.system());
  lancontrol::RegisterRoutes(*r, b);
  if (auto s = r->Err(); !s) return Fail(s.error());
  return r;
}

// lcd first (through lcdServiceBackend, which holds the back end), then dhns.
Result<std::unique_ptr<httpapi::Router>> UnixRouterInit(service::ServiceBackend& b) {
  auto r = std::make_unique<httpapi::Router>();
  if (auto s = r->Err(); !s) return Fail(s.error());
  return r;
}

}  // namespace tl::server
