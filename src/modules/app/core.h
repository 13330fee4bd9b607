// App packages: whether a package is installed and its program runs, the
// background installation through the app store's tool, and the list of
// installed apps the app store describes.
//
//   auto store = app::NewSystemAppStore(tasks);
//   app::AppService svc(*store);
//   auto r = svc.Check(ctx, {.check_running = true, .name = "dockerd"});  // "running"
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/task_group.h"
#include "json/envelope.h"
#include "modules/app/records.h"

namespace tl::app {

// The app store's per-app metadata files.
inline constexpr std::string_view kMetadataDir = "/tmp/run/orvane-meta/meta";
// The app store's package tool.
inline constexpr std::string_view kInstallTool = "orvane-opkg";
// Install's reply scope when the tool cannot be started for the name.
inline constexpr std::string_view kInstallFailureScope = "1003";

class AppStore {
 public:
  virtual ~AppStore() = default;
  // Starts the installation and returns its detail text ("installing").
  virtual Result<std::string> Install(const Context& ctx, const std::string& name) = 0;
  virtual Result<std::vector<AppInstalled>> InstalledList(const Context& ctx) = 0;
  virtual Result<bool> IsInstalled(const Context& ctx, const std::string& name) = 0;
  virtual bool IsRunning(const Context& ctx, const std::string& name) = 0;
};

class AppService {
 public:
  explicit AppService(AppStore& store) : store_(store) {}
  Result<AppCheckResponse> Check(const Context& ctx, const AppCheckRequest& req);
  // An empty name fails ("missing param"); a store failure is the reply's
  // own error with scope "1003" and no success code.
  Result<json::SDKNormalResponse> Install(const Context& ctx, const AppInstallRequest& req);
  // [] when the list cannot be read.
  std::vector<AppInstalled> InstalledList(const Context& ctx);

 private:
  AppStore& store_;
};

// Runs `orvane-opkg install <name>` (no shell) on a task of `tasks`, with a
// context of its own so that the request's end does not stop it; its output
// and exit status are dropped. A name pkg::ValidAppName refuses fails with
// "invalid app name" and runs nothing.
Result<std::string> InstallApp(TaskGroup& tasks, const std::string& name);

// The router's own: InstallApp on tasks (which must outlive the store), the
// metadata directory, and the shared package checks.
std::unique_ptr<AppStore> NewSystemAppStore(TaskGroup& tasks);

}  // namespace tl::app
