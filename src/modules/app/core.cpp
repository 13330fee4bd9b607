/*
 * Turns the app store's answers into replies. Check maps the installed and running answers to one
 * status word, Install wraps the store's start result in an SDK reply, and InstalledList hides a
 * read failure as an empty list.
 */
#include "modules/app/core.h"

#include "modules/app/metadata.h"

namespace tl::app {

Result<AppCheckResponse> AppService::Check(const Context& ctx, const AppCheckRequest& req) {
  auto installed = store_.IsInstalled(ctx, req.name);
  // A failing store check fails the whole call, with a message that contains the app name.
  if (!installed) return Fail("检测" + req.name + "失败");
  std::string status = "uninstalled";
  if (*installed) {
    status = "installed";
    // IsRunning is asked only for an installed app when check_running is set; an installed app
    // with check_running false reports "installed".
    if (req.check_running) status = store_.IsRunning(ctx, req.name) ? "running" : "stopped";
  }
  AppCheckResponse r;
  r.result = AppCheckResponseResult{.name = req.name, .status = status};
  return r;
}

Result<json::SDKNormalResponse> AppService::Install(const Context& ctx, const AppInstallRequest& req) {
  if (req.name.empty()) return Fail("missing param");
  json::SDKNormalResponse r;
  auto detail = store_.Install(ctx, req.name);
  if (!detail) {
    // A store failure is not returned as an error: the reply carries the error text and scope
    // "1003", and success stays unset.
    r.error = detail.error().text();
    r.scope = std::string(kInstallFailureScope);
    return r;
  }
  r.detail = *detail;
  r.success = 0;
  return r;
}

std::vector<AppInstalled> AppService::InstalledList(const Context& ctx) {
  auto l = store_.InstalledList(ctx);
  return l ? std::move(*l) : std::vector<AppInstalled>{};
}

}  // namespace tl::app
