// The app area's operations over its use case and the router's own stores.
// Installations run on the backend's own tasks, never the request's.
#pragma once

#include <memory>

#include "core/task_group.h"
#include "modules/app/backend.h"
#include "modules/app/core.h"

namespace tl::service {

class AppBackend final : public app::Backend {
 public:
  AppBackend() : store_(app::NewSystemAppStore(tasks_)) {}
  // Tests hand in their own store.
  explicit AppBackend(std::unique_ptr<app::AppStore> store) : store_(std::move(store)) {}

  Result<app::AppCheckResponse> CheckApp(const Context& ctx, const app::AppCheckRequest& req) override {
    return app::AppService(*store_).Check(ctx, req);
  }
  Result<json::SDKNormalResponse> InstallAppPackage(const Context& ctx, const app::AppInstallRequest& req) override {
    return app::AppService(*store_).Install(ctx, req);
  }
  Result<std::vector<app::AppInstalled>> ListInstalledApps(const Context& ctx) override {
    return app::AppService(*store_).InstalledList(ctx);
  }

 private:
  TaskGroup tasks_;  // before the store, which starts installations on it
  std::unique_ptr<app::AppStore> store_;
};

}  // namespace tl::service
