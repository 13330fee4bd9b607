// The advanced network view and the management probe of LAN control.
//
// Status states which advanced features this firmware offers (a fixed
// capability map; only the connection insights entry follows the Bandix
// check) together with the audit log's recent events and webhook view.
//
// The probe checks whether a LAN device's own web interface answers, under
// strict limits: only an address the inventory lists as the device's current
// one, private or link-local, schemes http and https, ports 80, 443, 8080 and
// 8443, a HEAD request of at most 2 s that follows no redirect, and at most
// four probes at once. Its HTTP client is private to it and is the only one
// that skips certificate checks: it sends nothing but HEAD.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/device_groups.h"
#include "devicepolicy/policy_bundle.h"
#include "devices/device_inventory.h"
#include "devices/network_audit.h"
#include "modules/lancontrol/records.h"
#include "net/address.h"
#include "net/http_client.h"
#include "ports/audit_recorder.h"
#include "traffic/traffic_insights.h"

namespace tl::lancontrol {

inline constexpr int kManagementProbeSlots = 4;
inline constexpr std::chrono::seconds kManagementProbeTimeout{2};
inline constexpr int64_t kAdvancedNetworkEventCount = 20;
// Link-local targets are reached through the LAN bridge.
inline constexpr const char* kManagementProbeScopeInterface = "br-lan";

// The refusal of a probe request: only "reachable" false, "durationMs" 0 and
// the error.
ManagementProbeResponse ManagementProbeFailure(std::string_view code, std::string_view message);

// The probe's HTTP client: 2 s overall and to connect, no redirects, no
// proxy, no certificate check, link-local targets through br-lan.
std::shared_ptr<const net::HttpClient> NewManagementProbeClient();

struct ManagementProbeOptions {
  tl::Clock clock;
  // Null: NewManagementProbeClient().
  std::shared_ptr<const net::HttpClient> client;
  int slots = kManagementProbeSlots;
  std::chrono::nanoseconds timeout = kManagementProbeTimeout;
};

class ManagementProbeModule {
 public:
  // audit may be null: nothing is recorded then.
  ManagementProbeModule(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                        std::shared_ptr<ports::AuditRecorder> audit, ManagementProbeOptions options = {});

  // Validation failures and unreachable targets are replies; the only error
  // is the caller's context ending while waiting for a slot.
  Result<ManagementProbeResponse> Probe(const Context& ctx, const ManagementProbeRequest* req);
  // The target the request may probe; errors are the user-facing texts (an
  // inventory failure unchanged).
  Result<net::IPAddress> ValidateTarget(const Context& ctx, const ManagementProbeRequest* req);

 private:
  bool TakeSlot(const Context& ctx);
  void FreeSlot();

  const std::shared_ptr<devices::DeviceInventorySnapshotter> inventory_;
  const std::shared_ptr<ports::AuditRecorder> audit_;
  const tl::Clock clock_;
  const std::shared_ptr<const net::HttpClient> client_;
  const int slots_;
  const std::chrono::nanoseconds timeout_;

  std::mutex mu_;  // busy_
  std::condition_variable_any slot_freed_;
  int busy_ = 0;
};

struct AdvancedNetworkOptions {
  // Where the Bandix check looks.
  traffic::CapabilityFiles files;
  ManagementProbeOptions probe;
  // The policy bundle's clock ("exportedAt", the reconciliation's time).
  tl::Clock bundle_clock;
};

class AdvancedNetworkModule {
 public:
  // groups and insights: the process's one modules, for the policy bundle;
  // the view itself only runs the insights' capability check.
  AdvancedNetworkModule(std::shared_ptr<devices::DeviceInventoryModule> inventory,
                        std::shared_ptr<devicepolicy::DeviceGroupModule> groups,
                        std::shared_ptr<traffic::TrafficInsightsModule> insights,
                        std::shared_ptr<devices::NetworkAuditModule> audit, AdvancedNetworkOptions options = {});

  // The capability map with the audit log's newest 20 events (of device_id
  // only, when given) and the webhook view; the audit log's error unchanged.
  // Takes no lock of its own and reads the log and the Bandix check anew.
  Result<AdvancedNetworkResponse> Status(std::string_view device_id);
  Result<ManagementProbeResponse> Probe(const Context& ctx, const ManagementProbeRequest* req) {
    return management_.Probe(ctx, req);
  }
  ManagementProbeModule& management() { return management_; }

  // The policy bundle's operations, forwarded (devicepolicy/policy_bundle.h).
  Result<devicepolicy::PolicyBundleResponse> Export(const Context& ctx) { return bundles_.Export(ctx); }
  Result<devicepolicy::PolicyBundleResponse> ImportPlan(const Context& ctx,
                                                        const devicepolicy::PolicyImportRequest* req) {
    return bundles_.ImportPlan(ctx, req);
  }
  Result<devicepolicy::PolicyBundleResponse> ImportApply(const Context& ctx,
                                                         const devicepolicy::PolicyImportRequest* req) {
    return bundles_.ImportApply(ctx, req);
  }

 private:
  const std::shared_ptr<devices::NetworkAuditModule> audit_;
  const traffic::CapabilityFiles files_;
  ManagementProbeModule management_;
  devicepolicy::PolicyBundleModule bundles_;
};

// The seven capability entries for a Bandix capability in that state.
std::map<std::string, AdvancedCapability> AdvancedCapabilities(const traffic::TrafficInsightsCapability& bandix);

}  // namespace tl::lancontrol
