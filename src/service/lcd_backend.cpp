/*
 * Builds the input callbacks the display feeds read, each a thin adapter over the service back end
 * or a system helper. Most lambdas capture a pointer to the back end, so the back end must outlive
 * the returned inputs. The disk input instead carries its own storage environment, made once when
 * the inputs are built. Each adapter that can fail passes the error on unchanged, and a reply with
 * no result becomes an empty or default value.
 */
#include "service/lcd_backend.h"

#include "modules/network/backend.h"
#include "modules/system/backend.h"
#include "netstatus/online_checker.h"
#include "netstatus/status.h"
#include "pkg/app_installed.h"
#include "service/service_backend.h"
#include "storage/disk_list.h"
#include "traffic/wan_stats.h"

namespace tl::service {

lcd::FeedInputs DefaultLcdFeedInputs(const ServiceBackend& b) {
  // Only this pointer is captured below and the back end is never copied, so it must stay alive as
  // long as the FeedInputs.
  const ServiceBackend* be = &b;
  return lcd::FeedInputs{
      .system_status = [be](const Context& ctx) -> Result<sysinfo::SystemStatusResponseResult> {
        auto r = be->system().GetSystemStatus(ctx);
        if (!r) return Fail(r.error());
        // A reply with no result payload gives a default-constructed status, not an error.
        return r->result.value_or(sysinfo::SystemStatusResponseResult{});
      },
      // Both checkers answer at once with their last known state; a check
      // that is due runs in the background.
      .network_status = [be](const Context& ctx) -> Result<lcd::NetworkView> {
        // mark_setup is false, so a feed poll does not ask the status call to mark setup.
        auto r = netstatus::NetworkStatus(ctx, be->modules().netChecker(), /*mark_setup=*/false);
        if (!r) return Fail(r.error());
        const netstatus::NetworkStatusResponseResult st = r->result.value_or(netstatus::NetworkStatusResponseResult{});
        return lcd::NetworkView{.ipv4addr = st.ipv4addr,
                                .ipv6addr = st.ipv6addr,
                                .dns_list = st.dns_list,
                                .network_info = st.network_info};
      },
      .foreign_status = [be] {
        netstatus::ForeignChecker* checker = be->modules().foreignChecker();
        // With no foreign checker present, the feed gets a default ForeignView instead of failing.
        if (checker == nullptr) return lcd::ForeignView{};
        netstatus::ForeignStatus st = checker->GetStatus(be->httpClient());
        return lcd::ForeignView{.state = static_cast<int>(st.status), .public_ipv4 = st.public_ipv4, .devices = st.count_device};
      },
      // The network page's sampler: a feed keeps it running like the page
      // does, and the first poll after a quiet period waits for one sampling.
      .wan_statistic = [be](const Context& ctx) -> Result<std::vector<traffic::NetworkStatisticsReplyItem>> {
        Result<traffic::NetworkStatisticsResponse> r = be->network().GetNetworkStatistic(ctx);
        if (!r) return Fail(r.error());
        // A reply without a result reads as no samples, not as an error.
        if (!r->result) return std::vector<traffic::NetworkStatisticsReplyItem>{};
        return std::move(r->result->items);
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
