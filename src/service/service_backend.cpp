#include "service/service_backend.h"

#include <mutex>

#include "core/version.h"
#include "devices/vendor_table.h"
#include "dhns/udhcp.h"
#include "exec/runner.h"
#include "net/http_client.h"
#include "service/backend_builder.h"
#include "service/backend_constants.h"
#include "service/startup.h"
#include "service/system_backend.h"
#include "traffic/device_traffic.h"
#include "traffic/lan_stats.h"

namespace tl::service {

Replaceable<std::shared_ptr<devices::DeviceInventoryModule>()> newDeviceInventoryModule(
    [] { return devices::NewDeviceInventoryModule(); });
Replaceable<std::shared_ptr<traffic::LanStats>()> newLanStats([] { return traffic::NewLanStats(); });
Replaceable<std::shared_ptr<traffic::DeviceTrafficModule>(std::shared_ptr<devices::DeviceInventoryModule>,
                                                          std::shared_ptr<traffic::LanStats>)>
    newDeviceTrafficModule([](std::shared_ptr<devices::DeviceInventoryModule> inv, std::shared_ptr<traffic::LanStats> s) {
      return traffic::NewDeviceTrafficModule(std::move(inv), std::move(s));
    });

namespace {

// Every vendor lookup waits for the table load, so it must have begun before
// the first inventory refresh even where the program's start-up did not run
// (a back end built in a test). Only the first start loads.
void EnsureVendorTableLoad() {
  static std::once_flag once;
  std::call_once(once, [] { devices::StartVendorTableLoad(); });
}

}  // namespace

ServiceBackend::ServiceBackend(Key) {}
ServiceBackend::~ServiceBackend() = default;

BackendEnv DefaultBackendEnv() {
  return BackendEnv{
      .root = "",
      .shell =
          [](const std::string& command) -> Result<std::string> {
            exec::BatchOutputResult r = exec::BatchOutputCmd(Context::Background(), command, 0);
            if (!r.status) return Fail(r.status.error());
            return std::move(r.out);
          },
      .batch_run = exec::BatchRun,
      .pid_exists = exec::PidExists,
      .probe_pid_file = dhns::kProbePidFile,
      .on_step = nullptr,
  };
}

BackendBuilder::BackendBuilder(BackendEnv env) : env_(std::move(env)) {}

void BackendBuilder::Done(std::string_view step) {
  if (env_.on_step) env_.on_step(step);
}

void BackendBuilder::ChooseThermalZone() {
  thermal::Choice c = thermal::ChooseSource(env_.root, env_.shell);
  for (const std::string& line : c.debug_lines) Log().Debugln(line);
  b_->thermal_zone_ = std::move(c.source);
}

// The order matters: modules are handed the ones built before them, the
// shared ones (one inventory, one task journal, one group store) are made
// once, and the namespace link comes last, before any router exists. An
// area's steps fill their places below when the area is in the build.
std::shared_ptr<ServiceBackend> BackendBuilder::Build() {
  EnsureVendorTableLoad();
  b_ = std::make_shared<ServiceBackend>(ServiceBackend::Key{});

  // The CPU temperature source, chosen once and never revisited.
  ChooseThermalZone();
  Done("thermalZone");
  b_->system_ = std::make_unique<SystemBackend>(*b_->thermal_zone_, std::string(Version()), DefaultSystemPorts(env_.root));

  // 1. deviceInventory: the one inventory every device-facing module reads.
  b_->device_inventory_ = newDeviceInventoryModule();
  Done("deviceInventory");
  // 2. taskTransactions: the shared journal on kTaskJournalFile (limit
  //    kTaskJournalLimit, the atomic writer, the system clock); nothing is
  //    read before its first use.
  // 3. lstats: the LAN traffic sampler (starts its task).
  b_->lstats_ = newLanStats();
  Done("lstats");
  // 4. st: the WAN throughput sampler (starts its task).
  // 5. netChecker (empty) and foreignChecker (kForeignCheckerConnectTimeout).
  // 6. dhnsState: the namespace link's empty recovery state.

  // 7. The record's own resources.
  b_->http_client_ = std::make_shared<const net::HttpClient>(net::HttpClientOptions{
      .timeout = kServiceHttpTimeout, .connect_timeout = {}, .follow_redirects = false, .unix_socket = {}});
  Done("record");

  // 8. deviceTraffic over deviceInventory and lstats.
  b_->device_traffic_ = newDeviceTrafficModule(b_->device_inventory_, b_->lstats_);
  Done("deviceTraffic");
  // 9. deviceClassification and 10. deviceProfile over deviceInventory; the
  //    profile module's journal is swapped for the shared one.
  // 11. gatewayPolicy over deviceInventory; its own file journal on the same
  //     path is swapped for the shared one before any use (two journal
  //     objects on one file would lose records).
  // 12. devicePolicy over deviceInventory and gatewayPolicy (owns the
  //     rate-limit module); 13. rateLimitSettings; both get the shared
  //     journal. 14. rateLimitMigration (no journal).
  // 15. deviceNetworkPolicy (shared journal); 16. floatingGateway;
  //     17. networkRules; 18. lanDeviceMigration (kLanDeviceMigrationReceipt);
  //     19. capabilityActions (kCapabilityPollInterval, kCapabilityPollTimeout);
  //     20. routerContext; 21. lanDHCPSettings (shared journal).
  // 22. trafficInsights over devicePolicy (kTrafficInsightsFile).
  // 23. deviceGroups over the gateway module's own group store (one store
  //     object for both; kDeviceGroupsFile only when the gateway module has
  //     none). 24. networkAudit (kNetworkAuditFile, kAuditWebhookQueue,
  //     kAuditWebhookTimeout). 25. trafficInsights gets networkAudit.
  // 26. trafficInsights.AttachCollector(deviceTraffic.Snapshot).
  // 27. advancedNetwork over deviceInventory, deviceGroups, trafficInsights
  //     and networkAudit.

  // 28. The namespace link.
  SetupDhns();
  Done("setupDhns");
  return std::move(b_);
}

std::shared_ptr<devices::DeviceInventoryModule> ServiceBackend::deviceInventory() {
  std::lock_guard lk(mu_);
  if (!device_inventory_) device_inventory_ = newDeviceInventoryModule();
  return device_inventory_;
}

std::shared_ptr<ServiceBackend> NewServiceBackend(BackendEnv env) { return BackendBuilder(std::move(env)).Build(); }

std::shared_ptr<ServiceBackend> NewServiceBackend() { return NewServiceBackend(DefaultBackendEnv()); }

}  // namespace tl::service
