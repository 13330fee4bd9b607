// The modules several areas use, built once by the back end and owned for the
// life of the process, together with the back end's accessors.
//
// An area's backend receives this object through its constructor and calls
// the accessor it needs in every operation; it never keeps a module pointer
// taken at construction. An accessor builds a missing module under `mu`,
// links it to the modules it needs, and runs the effects that happen on every
// call. Modules built at construction are never replaced and are only read
// afterwards.
//
// Rules every accessor keeps (later areas add theirs beside these):
//  - it holds `mu` through a scoped lock from its first step to its return
//    (`mu` does not nest, and a constructor that throws must not leave it
//    held);
//  - it never calls another accessor: shared building steps are the
//    *Locked helpers below, which expect `mu` held and never take it;
//  - no module operation runs under `mu`, and `mu` never guards a module's
//    own state: the accessor only builds, links and returns;
//  - a member goes from absent to present once and is never replaced.
//
// One journal: the back end holds exactly one task journal object and every
// module that journals gets that one, whoever builds it (the construction or
// an accessor), including modules whose constructors would make a file
// journal of their own on the same file. Two journal objects on one file
// each run a recovery pass and mark the other's live records for recovery.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace tl::devices {
class DeviceInventoryModule;
class DeviceClassificationModule;
class DeviceProfileModule;
class NetworkAuditModule;
}  // namespace tl::devices
namespace tl::lancontrol {
class AdvancedNetworkModule;
class LanDHCPSettingsModule;
class LanDeviceMigrationModule;
}
namespace tl::dhcp {
class RouterContextModule;
}
namespace tl::journal {
class TaskTransactionJournal;
}
namespace tl::net {
class HttpClient;
}
namespace tl::netstatus {
class NetworkOnlineChecker;
class ForeignChecker;
}
namespace tl::traffic {
class LanStats;
class WanStats;
class DeviceTrafficModule;
class TrafficInsightsModule;
}  // namespace tl::traffic
namespace tl::ports {
class DevicePolicyPort;
}
namespace tl::gateway {
class CapabilityActionModule;
class GatewayPolicyModule;
class FloatingGatewayModule;
}  // namespace tl::gateway
namespace tl::policystore {
class JsonDeviceGroupStore;
}
namespace tl::ratelimit {
class RateLimitMigrationModule;
class RateLimitSettingsModule;
}  // namespace tl::ratelimit
namespace tl::devicepolicy {
class DevicePolicyModule;
class DeviceNetworkPolicyModule;
class DeviceGroupModule;
class NetworkRulesModule;
}

namespace tl::service {

class SharedModules {
 public:
  // How an accessor builds a module it finds missing; the back end's
  // construction hands in the same factories it builds with.
  struct Factories {
    std::function<std::shared_ptr<devices::DeviceInventoryModule>()> device_inventory;
    std::function<std::shared_ptr<journal::TaskTransactionJournal>()> task_journal;
    std::function<std::shared_ptr<devices::DeviceClassificationModule>(
        std::shared_ptr<devices::DeviceInventoryModule>)>
        device_classification;
    // Given the shared journal, which the module keeps in place of its own.
    std::function<std::shared_ptr<devices::DeviceProfileModule>(std::shared_ptr<devices::DeviceInventoryModule>,
                                                                std::shared_ptr<journal::TaskTransactionJournal>)>
        device_profile;
    // Over the device policy module in place (null: none yet).
    std::function<std::shared_ptr<traffic::TrafficInsightsModule>(std::shared_ptr<ports::DevicePolicyPort>)>
        traffic_insights;
    std::function<std::shared_ptr<devices::NetworkAuditModule>()> network_audit;
    // Over the inventory, the groups module, the insights and the audit log
    // (its policy bundle uses that same groups and insights pair).
    std::function<std::shared_ptr<lancontrol::AdvancedNetworkModule>(std::shared_ptr<devices::DeviceInventoryModule>,
                                                                     std::shared_ptr<devicepolicy::DeviceGroupModule>,
                                                                     std::shared_ptr<traffic::TrafficInsightsModule>,
                                                                     std::shared_ptr<devices::NetworkAuditModule>)>
        advanced_network;
    // Over the inventory, the one group store object and the shared journal.
    std::function<std::shared_ptr<gateway::GatewayPolicyModule>(std::shared_ptr<devices::DeviceInventoryModule>,
                                                                policystore::JsonDeviceGroupStore*,
                                                                std::shared_ptr<journal::TaskTransactionJournal>)>
        gateway_policy;
    // Over the inventory and the gateway module (the rate-limit module's
    // routes), with the shared journal, which it keeps.
    std::function<std::shared_ptr<devicepolicy::DevicePolicyModule>(std::shared_ptr<devices::DeviceInventoryModule>,
                                                                    std::shared_ptr<gateway::GatewayPolicyModule>,
                                                                    std::shared_ptr<journal::TaskTransactionJournal>)>
        device_policy;
    // Over the inventory, the device policy module and the gateway module,
    // with the shared journal, which it keeps. Unset: no such module.
    std::function<std::shared_ptr<devicepolicy::DeviceNetworkPolicyModule>(
        std::shared_ptr<devices::DeviceInventoryModule>, std::shared_ptr<devicepolicy::DevicePolicyModule>,
        std::shared_ptr<gateway::GatewayPolicyModule>, std::shared_ptr<journal::TaskTransactionJournal>)>
        device_network_policy;
    // Given the shared journal, which the module keeps in place of its own.
    // Unset while the build has no rate-limit settings module.
    std::function<std::shared_ptr<ratelimit::RateLimitSettingsModule>(
        std::shared_ptr<journal::TaskTransactionJournal>)>
        rate_limit_settings;
    // The migration over its own providers and files (no journal).
    std::function<std::shared_ptr<ratelimit::RateLimitMigrationModule>()> rate_limit_migration;
    // Over the gateway module (its inventory and targets).
    std::function<std::shared_ptr<gateway::FloatingGatewayModule>(std::shared_ptr<gateway::GatewayPolicyModule>)>
        floating_gateway;
    // Over the inventory, the device policy module (null when the build has
    // none) and the gateway module.
    std::function<std::shared_ptr<devicepolicy::NetworkRulesModule>(std::shared_ptr<devices::DeviceInventoryModule>,
                                                                    std::shared_ptr<devicepolicy::DevicePolicyModule>,
                                                                    std::shared_ptr<gateway::GatewayPolicyModule>)>
        network_rules;
    // Over the network rules module's list, with the router's receipt file.
    std::function<std::shared_ptr<lancontrol::LanDeviceMigrationModule>(
        std::shared_ptr<devicepolicy::NetworkRulesModule>)>
        lan_device_migration;
    // The router context with its probe.
    std::function<std::shared_ptr<dhcp::RouterContextModule>()> router_context;
    // Over the gateway module, the router context and the shared journal,
    // which it keeps.
    std::function<std::shared_ptr<lancontrol::LanDHCPSettingsModule>(std::shared_ptr<gateway::GatewayPolicyModule>,
                                                                     std::shared_ptr<dhcp::RouterContextModule>,
                                                                     std::shared_ptr<journal::TaskTransactionJournal>)>
        lan_dhcp_settings;
    // The system store over the page's capability set, the default runner,
    // the default poll interval and time-out.
    std::function<std::shared_ptr<gateway::CapabilityActionModule>()> capability_actions;
    // Over the one group store object, the inventory the global policy
    // covers, the device policy and device network policy modules and the
    // insights (each null while there is none).
    std::function<std::shared_ptr<devicepolicy::DeviceGroupModule>(
        policystore::JsonDeviceGroupStore*, std::shared_ptr<devices::DeviceInventoryModule>,
        std::shared_ptr<ports::DevicePolicyPort>, std::shared_ptr<devicepolicy::DeviceNetworkPolicyModule>,
        std::shared_ptr<traffic::TrafficInsightsModule>)>
        device_groups;
  };

  explicit SharedModules(Factories factories);
  SharedModules(const SharedModules&) = delete;
  SharedModules& operator=(const SharedModules&) = delete;
  ~SharedModules();

  // ---- accessors ----
  // The one inventory every device-facing module reads.
  std::shared_ptr<devices::DeviceInventoryModule> deviceInventory();
  // The one task journal (for modules built outside the accessors, and for
  // checks that everything shares it).
  std::shared_ptr<journal::TaskTransactionJournal> taskTransactionJournal();
  // Ensures the inventory, then the module over it.
  std::shared_ptr<devices::DeviceClassificationModule> deviceClassificationModule();
  // Ensures the inventory, then the module over it with the shared journal.
  std::shared_ptr<devices::DeviceProfileModule> deviceProfileModule();
  // ensureDevicePolicyLocked: the inventory, the gateway module, then the
  // device policy module with the shared journal; an existing one whose
  // system store has no rate-limit module gets one over the gateway module.
  std::shared_ptr<devicepolicy::DevicePolicyModule> devicePolicyModule();
  // ensureDevicePolicyLocked, then the device network policy module over
  // the inventory, it and the gateway module, with the shared journal; null
  // while no factory is set.
  std::shared_ptr<devicepolicy::DeviceNetworkPolicyModule> deviceNetworkPolicyModule();
  // Ensures the inventory, the device policy module (with the gateway
  // module, when missing), then the insights over it;
  // on every call attaches device traffic's Snapshot as the insights
  // collector (which wakes it, so each call starts a collection pass), and
  // links the audit log to it when the log exists.
  std::shared_ptr<traffic::TrafficInsightsModule> trafficInsightsModule();
  // Ensures the audit log; on every call links it to the insights when they
  // exist (through the insights' setter, which takes their lock).
  std::shared_ptr<devices::NetworkAuditModule> auditModule();
  // Ensures the device policy module (ensureDevicePolicyLocked), the groups
  // module as deviceGroupsModule does, the insights (over the device policy
  // module, with no audit link or collector when built here, handed to the
  // groups module), the audit log, then the advanced view over them.
  std::shared_ptr<lancontrol::AdvancedNetworkModule> advancedNetworkModule();
  // Ensures the inventory, then the gateway module over it, the one group
  // store and the shared journal.
  std::shared_ptr<gateway::GatewayPolicyModule> gatewayPolicyModule();
  // Ensures the rate-limit settings module over the shared journal; null
  // while no factory is set.
  std::shared_ptr<ratelimit::RateLimitSettingsModule> rateLimitSettingsModule();
  // Ensures the rate-limit migration module (nothing else).
  std::shared_ptr<ratelimit::RateLimitMigrationModule> rateLimitMigrationModule();
  // Ensures the inventory, the gateway module (with the shared journal),
  // then the floating gateway module over it.
  std::shared_ptr<gateway::FloatingGatewayModule> floatingGatewayModule();
  // ensureDevicePolicyLocked, then the network rules module over the
  // inventory, the device policy module and the gateway module.
  std::shared_ptr<devicepolicy::NetworkRulesModule> networkRulesModule();
  // Ensures what networkRulesModule ensures, then the migration over the
  // network rules module.
  std::shared_ptr<lancontrol::LanDeviceMigrationModule> lanDeviceMigrationModule();
  // Ensures the inventory, the gateway module, the router context, then the
  // LAN DHCP settings over them with the shared journal.
  std::shared_ptr<lancontrol::LanDHCPSettingsModule> lanDHCPSettingsModule();
  // Ensures the capability action module (nothing else).
  std::shared_ptr<gateway::CapabilityActionModule> capabilityActionModule();
  // Ensures the inventory, the device policy module
  // (ensureDevicePolicyLocked) and the device network policy module, then the
  // device groups module over the one group store object (never a store of
  // its own) and those two, with the insights only when they already exist.
  std::shared_ptr<devicepolicy::DeviceGroupModule> deviceGroupsModule();
  // The device traffic view's second step, after a snapshot: builds the
  // insights when missing (over the current device policy member, no audit
  // link) with device traffic as collector; an existing one is left as is.
  std::shared_ptr<traffic::TrafficInsightsModule> trafficInsightsForDeviceTraffic();
  // The members the runtime diagnostics read; nothing is built.
  struct DiagnosticsMembers {
    std::shared_ptr<devices::DeviceInventoryModule> inventory;
    std::shared_ptr<traffic::DeviceTrafficModule> traffic;
    std::shared_ptr<traffic::LanStats> lstats;
  };
  DiagnosticsMembers diagnosticsMembers();

  // ---- built at construction ----
  // The LAN traffic sampler (null when the sampler is off).
  const std::shared_ptr<traffic::LanStats>& lstats() const { return lstats_; }
  const std::shared_ptr<traffic::DeviceTrafficModule>& deviceTraffic() const { return device_traffic_; }
  // The WAN throughput sampler `st` (null only in a SharedModules no back end
  // built): the network page's statistics and the display feeds' speeds.
  // It guards its own state; it lives as long as the process.
  const std::shared_ptr<traffic::WanStats>& st() const { return st_; }
  // 20-second overall time-out, no redirects.
  const net::HttpClient& httpClient() const { return *http_client_; }
  // The online checks (netChecker, foreignChecker): each guards its own
  // state; a request never waits for their background checks.
  // Built at construction (null only in a SharedModules no back end built).
  netstatus::NetworkOnlineChecker* netChecker() const { return net_checker_.get(); }
  netstatus::ForeignChecker* foreignChecker() const { return foreign_checker_.get(); }
  // The one group store object on the groups file: every module that reads
  // or writes the device group document gets this pointer (never a second
  // object on the file). It lives as long as these modules.
  policystore::JsonDeviceGroupStore* groupStore() const { return group_store_.get(); }
  // Stateless; its route reads it without `mu`. Built at construction, or
  // by lanDHCPSettingsModule on a back end without it (never replaced).
  const std::shared_ptr<dhcp::RouterContextModule>& routerContext() const { return router_context_; }
  // The storage lock: held for the whole of a flow that changes disks,
  // mounts or the mount table (disk set-up, the sandbox, RAID changes). It
  // sits at a module's own mutex in the lock order, before any package
  // lock, and is never taken under mu.
  std::mutex& storageLock() { return storage_lock_; }

 private:
  friend class BackendBuilder;

  // ---- building steps; each expects mu held and never takes it ----
  const std::shared_ptr<devices::DeviceInventoryModule>& deviceInventoryLocked();
  const std::shared_ptr<journal::TaskTransactionJournal>& taskTransactionJournalLocked();
  // Builds the insights when missing (and hands new ones to the groups
  // module when it exists); the caller attaches what it must.
  const std::shared_ptr<traffic::TrafficInsightsModule>& trafficInsightsLocked();
  void attachInsightsCollectorLocked();
  const std::shared_ptr<devices::NetworkAuditModule>& networkAuditLocked();
  // Gives the insights the audit log, when both exist.
  void linkInsightsAuditLocked();
  // The steps of deviceGroupsModule.
  const std::shared_ptr<devicepolicy::DeviceGroupModule>& deviceGroupsLocked();
  const std::shared_ptr<gateway::GatewayPolicyModule>& gatewayPolicyLocked();
  const std::shared_ptr<dhcp::RouterContextModule>& routerContextLocked();
  const std::shared_ptr<devicepolicy::DevicePolicyModule>& ensureDevicePolicyLocked();
  // The device network policy module over the device policy module (null
  // while the build has no factory for it).
  const std::shared_ptr<devicepolicy::DeviceNetworkPolicyModule>& deviceNetworkPolicyLocked();
  const std::shared_ptr<devicepolicy::NetworkRulesModule>& networkRulesLocked();

  // The back end's one mutex: only the accessors take it.
  std::mutex mu;
  const Factories factories_;
  // Guarded by mu.
  std::shared_ptr<devices::DeviceInventoryModule> device_inventory_;
  std::shared_ptr<journal::TaskTransactionJournal> task_transactions_;
  std::shared_ptr<devices::DeviceClassificationModule> device_classification_;
  std::shared_ptr<devices::DeviceProfileModule> device_profile_;
  // The device policy module (the insights' device policy port).
  std::shared_ptr<devicepolicy::DevicePolicyModule> device_policy_;
  std::shared_ptr<devicepolicy::DeviceNetworkPolicyModule> device_network_policy_;
  std::shared_ptr<traffic::TrafficInsightsModule> traffic_insights_;
  std::shared_ptr<devices::NetworkAuditModule> network_audit_;
  std::shared_ptr<lancontrol::AdvancedNetworkModule> advanced_network_;
  std::shared_ptr<gateway::GatewayPolicyModule> gateway_policy_;
  std::shared_ptr<ratelimit::RateLimitSettingsModule> rate_limit_settings_;
  std::shared_ptr<ratelimit::RateLimitMigrationModule> rate_limit_migration_;
  std::shared_ptr<gateway::FloatingGatewayModule> floating_gateway_;
  std::shared_ptr<devicepolicy::NetworkRulesModule> network_rules_;
  std::shared_ptr<lancontrol::LanDeviceMigrationModule> lan_device_migration_;
  std::shared_ptr<lancontrol::LanDHCPSettingsModule> lan_dhcp_settings_;
  std::shared_ptr<gateway::CapabilityActionModule> capability_actions_;
  std::shared_ptr<devicepolicy::DeviceGroupModule> device_groups_;

  std::shared_ptr<traffic::LanStats> lstats_;
  std::shared_ptr<traffic::DeviceTrafficModule> device_traffic_;
  std::shared_ptr<traffic::WanStats> st_;
  std::shared_ptr<const net::HttpClient> http_client_;
  std::unique_ptr<netstatus::NetworkOnlineChecker> net_checker_;
  std::unique_ptr<netstatus::ForeignChecker> foreign_checker_;
  std::shared_ptr<dhcp::RouterContextModule> router_context_;
  std::mutex storage_lock_;
  // Made with this object, never replaced; it guards its file with its own
  // mutex.
  const std::unique_ptr<policystore::JsonDeviceGroupStore> group_store_;
};

}  // namespace tl::service
