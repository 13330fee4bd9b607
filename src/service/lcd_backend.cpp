#include "service/lcd_backend.h"

#include "modules/system/backend.h"
#include "pkg/app_installed.h"
#include "service/service_backend.h"
#include "storage/disk_list.h"

namespace tl::service {

lcd::FeedInputs DefaultLcdFeedInputs(const ServiceBackend& b) {
  const ServiceBackend* be = &b;
  return lcd::FeedInputs{
      .system_status = [be](const Context& ctx) -> Result<sysinfo::SystemStatusResponseResult> {
        auto r = be->system().GetSystemStatus(ctx);
        if (!r) return Fail(r.error());
        return r->result.value_or(sysinfo::SystemStatusResponseResult{});
      },
      .network_status = [](const Context&) -> Result<lcd::NetworkView> {
        return Fail("network status: not available in this build");
      },
      .foreign_status = [] { return lcd::ForeignView{}; },
      .wan_statistic = [](const Context&) -> Result<std::vector<traffic::NetworkStatisticsReplyItem>> {
        return Fail("WAN statistics: not available in this build");
      },
      .disks = [env = storage::DefaultStorageEnv()](const Context& ctx) -> Result<std::vector<storage::NasDiskInfo>> {
        auto r = storage::getDisksStatus(ctx, env);
        if (!r) return Fail(r.error());
        return std::move(r->disks);
      },
      .phy_candidate = lcd::SystemPhyCandidate,
      .app_running = [](std::string_view name) { return pkg::CheckAppIsRunning(name); },
      .root_fs = lcd::SystemRootFs,
  };
}

}  // namespace tl::service
