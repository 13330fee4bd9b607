#include "server/routers.h"

#include "modules/app/routes.h"
#include "modules/dhns/routes.h"
#include "modules/guidecore/routes.h"
#include "modules/guideddns/routes.h"
#include "modules/guidestorage/routes.h"
#include "modules/lcd/routes.h"
#include "modules/lancontrol/routes.h"
#include "modules/nas/routes.h"
#include "modules/network/routes.h"
#include "modules/raid/routes.h"
#include "modules/share/routes.h"
#include "modules/smart/routes.h"
#include "modules/system/routes.h"
#include "modules/tessalune/routes.h"
#include "modules/wireless/routes.h"

namespace tl::server {

// One line per area, passing that area's backend, in this order as the areas
// are built: network, system, app, raid, smart, tessalune (the program's
// configuration), nas, guidecore, guidestorage, guideddns, share (through a
// stateless adapter over the sharing functions), wireless, lanControl.
Result<std::unique_ptr<httpapi::Router>> RouterInit(service::ServiceBackend& b,
                                                    std::shared_ptr<httpapi::SessionChecker> sessions) {
  auto r = std::make_unique<httpapi::Router>(std::move(sessions));
  network::RegisterRoutes(*r, b.network());
  system::RegisterRoutes(*r, b.system());
  app::RegisterRoutes(*r, b.app());
  raid::RegisterRoutes(*r, b.raid());
  smart::RegisterRoutes(*r, b.smart());
  tessalune::RegisterRoutes(*r, b.tessalune());
  nas::RegisterRoutes(*r, b.nas());
  guidecore::RegisterRoutes(*r, b.guideCore());
  guidestorage::RegisterRoutes(*r, b.guideStorage());
  guideddns::RegisterRoutes(*r, b.guideDdns());
  share::RegisterRoutes(*r, b.share());
  wireless::RegisterRoutes(*r, b.wireless());
  lancontrol::RegisterRoutes(*r, b.lanControl());
  if (auto s = r->Err(); !s) return Fail(s.error());
  return r;
}

// One line per area, passing that area's backend: lcd first (through
// lcdServiceBackend, which holds the back end), then dhns.
Result<std::unique_ptr<httpapi::Router>> UnixRouterInit(service::ServiceBackend& b) {
  auto r = std::make_unique<httpapi::Router>();
  lcd::RegisterRoutes(*r, b.lcd());
  dhns::RegisterRoutes(*r, b.dhns());
  if (auto s = r->Err(); !s) return Fail(s.error());
  return r;
}

}  // namespace tl::server
