// The app area's Backend: the operations its routes call, over decoded
// requests. service/app_backend.h implements it.
#pragma once

#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/app/records.h"

namespace tl::app {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<AppCheckResponse> CheckApp(const Context& ctx, const AppCheckRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> InstallAppPackage(const Context& ctx, const AppInstallRequest& req) = 0;
  // Never fails in practice: an unreadable directory lists nothing.
  virtual Result<std::vector<AppInstalled>> ListInstalledApps(const Context& ctx) = 0;
};

}  // namespace tl::app
