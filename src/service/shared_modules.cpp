/*
 * Builds the shared modules on demand and keeps each in one member, so every area that asks gets
 * the same object. A public accessor locks mu and calls *Locked helpers. Each helper tests a
 * member, builds it from its factory when it is null, and returns a reference to the member.
 * Before building, a helper ensures the modules the new one is built over, so construction runs
 * bottom-up: the inventory and journal first, then the gateway module with the group store, then
 * the device policy module, and then the modules over it. Some steps repeat on every call: linking
 * the audit log and collector to the insights, and giving an existing policy store its rate-limit
 * module.
 */
#include "service/shared_modules.h"

#include "netstatus/online_checker.h"

#include "devicepolicy/device_policy.h"
#include "devicepolicy/device_groups.h"
#include "devicepolicy/network_policy.h"
#include "devices/device_inventory.h"
#include "devices/device_profile_ops.h"
#include "devices/network_audit.h"
#include "gateway/capability_action.h"
#include "devicepolicy/network_rules.h"
#include "gateway/floating_gateway.h"
#include "modules/lancontrol/lan_device_migration.h"
#include "gateway/gateway_policy.h"
#include "journal/task_journal.h"
#include "dhcp/router_context.h"
#include "modules/lancontrol/advanced_network.h"
#include "modules/lancontrol/lan_dhcp_settings.h"
#include "net/http_client.h"
#include "policystore/device_group_store.h"
#include "ratelimit/rate_limit.h"
#include "ratelimit/settings_records.h"
#include "traffic/device_traffic.h"
#include "traffic/lan_stats.h"
#include "traffic/traffic_insights.h"

namespace tl::service {

// The group store exists from construction onward, so the gateway and groups factories are always
// handed a non-null store pointer.
SharedModules::SharedModules(Factories factories)
    : factories_(std::move(factories)), group_store_(std::make_unique<policystore::JsonDeviceGroupStore>()) {}

// The destructor is defined here, where the included headers make the forward-declared types
// complete. This lets the unique_ptr members destroy them.
SharedModules::~SharedModules() = default;

// A factory that comes back with null leaves the member null, so the factory is called again on
// the next request. Factories used without a set-check, such as this one, the journal, gateway and
// floating gateway factories, must be set, or std::bad_function_call is thrown.
const std::shared_ptr<devices::DeviceInventoryModule>& SharedModules::deviceInventoryLocked() {
  if (!device_inventory_) device_inventory_ = factories_.device_inventory();
  return device_inventory_;
}

const std::shared_ptr<journal::TaskTransactionJournal>& SharedModules::taskTransactionJournalLocked() {
  if (!task_transactions_) task_transactions_ = factories_.task_journal();
  return task_transactions_;
}

// The shared_ptr is copied while mu is held, so the caller keeps the module after the lock is
// released.
std::shared_ptr<devices::DeviceInventoryModule> SharedModules::deviceInventory() {
  std::lock_guard lk(mu);
  return deviceInventoryLocked();
}

std::shared_ptr<journal::TaskTransactionJournal> SharedModules::taskTransactionJournal() {
  std::lock_guard lk(mu);
  return taskTransactionJournalLocked();
}

// The reference points at the member itself, so it stays valid while the classification module is
// built.
std::shared_ptr<devices::DeviceClassificationModule> SharedModules::deviceClassificationModule() {
  std::lock_guard lk(mu);
  const auto& inventory = deviceInventoryLocked();
  if (!device_classification_) device_classification_ = factories_.device_classification(inventory);
  return device_classification_;
}

std::shared_ptr<devices::DeviceProfileModule> SharedModules::deviceProfileModule() {
  std::lock_guard lk(mu);
  const auto& inventory = deviceInventoryLocked();
  if (!device_profile_) device_profile_ = factories_.device_profile(inventory, taskTransactionJournalLocked());
  return device_profile_;
}

const std::shared_ptr<gateway::GatewayPolicyModule>& SharedModules::gatewayPolicyLocked() {
  // Always the shared journal: a journal object of its own on the same file
  // would mark the other's live tasks for recovery.
  if (!gateway_policy_) {
    gateway_policy_ = factories_.gateway_policy(deviceInventoryLocked(), group_store_.get(),
                                                taskTransactionJournalLocked());
  }
  return gateway_policy_;
}

const std::shared_ptr<devicepolicy::DevicePolicyModule>& SharedModules::ensureDevicePolicyLocked() {
  // A back end without the factory has no device policy module to make.
  if (!factories_.device_policy) return device_policy_;
  const auto& inventory = deviceInventoryLocked();
  // The gateway module is ensured even when the policy module already exists, because the
  // rate-limit module added below is built over it.
  const auto& gateway = gatewayPolicyLocked();
  if (device_policy_) {
    // A store built without its rate-limit module gets one now; another
    // kind of store is left alone.
    auto* store = dynamic_cast<devicepolicy::systemDevicePolicyStore*>(device_policy_->store().get());
    // dynamic_cast yields null for any other store type, and the HasRateLimit test means the
    // module is added at most once.
    if (store != nullptr && !store->HasRateLimit()) store->SetRateLimit(ratelimit::NewDefaultRateLimitModule(gateway.get()));
    return device_policy_;
  }
  device_policy_ = factories_.device_policy(inventory, gateway, taskTransactionJournalLocked());
  return device_policy_;
}

std::shared_ptr<devicepolicy::DevicePolicyModule> SharedModules::devicePolicyModule() {
  std::lock_guard lk(mu);
  return ensureDevicePolicyLocked();
}

std::shared_ptr<devicepolicy::DeviceNetworkPolicyModule> SharedModules::deviceNetworkPolicyModule() {
  std::lock_guard lk(mu);
  return deviceNetworkPolicyLocked();
}

const std::shared_ptr<devicepolicy::DeviceNetworkPolicyModule>& SharedModules::deviceNetworkPolicyLocked() {
  // Without a factory, this returns the null member and does not ensure the device policy module.
  if (!factories_.device_network_policy) return device_network_policy_;
  // device_policy may be null here, when the build has no device policy factory, and it is passed
  // on as it is.
  const auto& device_policy = ensureDevicePolicyLocked();
  if (!device_network_policy_) {
    device_network_policy_ = factories_.device_network_policy(deviceInventoryLocked(), device_policy,
                                                              gatewayPolicyLocked(), taskTransactionJournalLocked());
  }
  return device_network_policy_;
}

std::shared_ptr<gateway::GatewayPolicyModule> SharedModules::gatewayPolicyModule() {
  std::lock_guard lk(mu);
  deviceInventoryLocked();
  return gatewayPolicyLocked();
}

std::shared_ptr<ratelimit::RateLimitSettingsModule> SharedModules::rateLimitSettingsModule() {
  std::lock_guard lk(mu);
  // With no factory set, the member stays null and every call returns null.
  if (!rate_limit_settings_ && factories_.rate_limit_settings) {
    rate_limit_settings_ = factories_.rate_limit_settings(taskTransactionJournalLocked());
  }
  return rate_limit_settings_;
}

std::shared_ptr<ratelimit::RateLimitMigrationModule> SharedModules::rateLimitMigrationModule() {
  std::lock_guard lk(mu);
  if (!rate_limit_migration_ && factories_.rate_limit_migration) {
    rate_limit_migration_ = factories_.rate_limit_migration();
  }
  return rate_limit_migration_;
}

std::shared_ptr<gateway::FloatingGatewayModule> SharedModules::floatingGatewayModule() {
  std::lock_guard lk(mu);
  deviceInventoryLocked();
  const auto& gateway = gatewayPolicyLocked();
  if (!floating_gateway_) floating_gateway_ = factories_.floating_gateway(gateway);
  return floating_gateway_;
}

// Over the members as they are; the accessors ensure the device policy
// module first.
const std::shared_ptr<devicepolicy::NetworkRulesModule>& SharedModules::networkRulesLocked() {
  const auto& inventory = deviceInventoryLocked();
  const auto& gateway = gatewayPolicyLocked();
  // Both callers run ensureDevicePolicyLocked first, so device_policy_ is null here only when the
  // build has no policy factory.
  if (!network_rules_) network_rules_ = factories_.network_rules(inventory, device_policy_, gateway);
  return network_rules_;
}

std::shared_ptr<devicepolicy::NetworkRulesModule> SharedModules::networkRulesModule() {
  std::lock_guard lock(mu);
  // The return value is ignored; this call only fills device_policy_, which networkRulesLocked
  // reads.
  ensureDevicePolicyLocked();
  return networkRulesLocked();
}

std::shared_ptr<lancontrol::LanDeviceMigrationModule> SharedModules::lanDeviceMigrationModule() {
  std::lock_guard lock(mu);
  ensureDevicePolicyLocked();
  const auto& rules = networkRulesLocked();
  if (!lan_device_migration_) lan_device_migration_ = factories_.lan_device_migration(rules);
  return lan_device_migration_;
}

const std::shared_ptr<dhcp::RouterContextModule>& SharedModules::routerContextLocked() {
  // A router context set at construction is kept, and the factory is then never called.
  if (!router_context_) router_context_ = factories_.router_context();
  return router_context_;
}

std::shared_ptr<lancontrol::LanDHCPSettingsModule> SharedModules::lanDHCPSettingsModule() {
  std::lock_guard lk(mu);
  deviceInventoryLocked();
  const auto& gateway = gatewayPolicyLocked();
  const auto& router_context = routerContextLocked();
  if (!lan_dhcp_settings_) {
    lan_dhcp_settings_ = factories_.lan_dhcp_settings(gateway, router_context, taskTransactionJournalLocked());
  }
  return lan_dhcp_settings_;
}

std::shared_ptr<gateway::CapabilityActionModule> SharedModules::capabilityActionModule() {
  std::lock_guard lk(mu);
  if (!capability_actions_ && factories_.capability_actions) capability_actions_ = factories_.capability_actions();
  return capability_actions_;
}

std::shared_ptr<devicepolicy::DeviceGroupModule> SharedModules::deviceGroupsModule() {
  std::lock_guard lk(mu);
  return deviceGroupsLocked();
}

const std::shared_ptr<devicepolicy::DeviceGroupModule>& SharedModules::deviceGroupsLocked() {
  const auto& inventory = deviceInventoryLocked();
  const auto& policy = ensureDevicePolicyLocked();
  const auto& network = deviceNetworkPolicyLocked();
  if (!device_groups_ && factories_.device_groups) {
    // traffic_insights_ is passed as it is. For example, if the groups module is built before the
    // insights, it gets null, and later receives the insights through AttachTrafficInsights in
    // trafficInsightsLocked.
    device_groups_ = factories_.device_groups(group_store_.get(), inventory, policy, network, traffic_insights_);
  }
  return device_groups_;
}

const std::shared_ptr<traffic::TrafficInsightsModule>& SharedModules::trafficInsightsLocked() {
  if (!traffic_insights_) {
    // The policy member converts to the insights' port type. Because the insights keep it, callers
    // must build the policy module first, or the insights would keep a null port for good.
    traffic_insights_ = factories_.traffic_insights(device_policy_);
    // The groups module waits for its running reconciliation here, which
    // never calls an accessor.
    if (device_groups_) device_groups_->AttachTrafficInsights(traffic_insights_);
  }
  return traffic_insights_;
}

void SharedModules::attachInsightsCollectorLocked() {
  // Nothing is attached until both device traffic and the insights exist.
  if (!device_traffic_ || !traffic_insights_) return;
  traffic_insights_->AttachCollector(
      [traffic = device_traffic_](const Context& ctx) { return traffic->Snapshot(ctx); });
}

std::shared_ptr<traffic::TrafficInsightsModule> SharedModules::trafficInsightsModule() {
  std::lock_guard lk(mu);
  deviceInventoryLocked();
  // Only a missing policy module is built here; an existing one is left as
  // it is.
  if (!device_policy_ && factories_.device_policy) {
    device_policy_ = factories_.device_policy(deviceInventoryLocked(), gatewayPolicyLocked(),
                                              taskTransactionJournalLocked());
  }
  // The steps run in order: build the insights, attach the collector, then link the audit log,
  // which is linked only if it already exists.
  trafficInsightsLocked();
  attachInsightsCollectorLocked();
  linkInsightsAuditLocked();
  return traffic_insights_;
}

const std::shared_ptr<devices::NetworkAuditModule>& SharedModules::networkAuditLocked() {
  if (!network_audit_) network_audit_ = factories_.network_audit();
  return network_audit_;
}

void SharedModules::linkInsightsAuditLocked() {
  // The audit log is linked again on every call that reaches this step, not only the first one.
  if (traffic_insights_ && network_audit_) traffic_insights_->SetAudit(network_audit_);
}

std::shared_ptr<devices::NetworkAuditModule> SharedModules::auditModule() {
  std::lock_guard lk(mu);
  networkAuditLocked();
  linkInsightsAuditLocked();
  return network_audit_;
}

std::shared_ptr<lancontrol::AdvancedNetworkModule> SharedModules::advancedNetworkModule() {
  std::lock_guard lk(mu);
  const auto& inventory = deviceInventoryLocked();
  // The steps of deviceGroupsModule (the device network policy module is
  // not part of this build), then the insights.
  ensureDevicePolicyLocked();
  // On a first call with nothing built, the groups module gets null insights.
  // trafficInsightsLocked then builds the insights and, since device_groups_ now exists, attaches
  // them to it.
  const auto& groups = deviceGroupsLocked();
  // Built here, the insights get neither the audit link nor a collector;
  // trafficInsightsLocked hands new ones to the groups module.
  const auto& insights = trafficInsightsLocked();
  const auto& audit = networkAuditLocked();
  // The advanced view is built once, over whichever groups, insights and audit log exist at that
  // moment.
  if (!advanced_network_) advanced_network_ = factories_.advanced_network(inventory, groups, insights, audit);
  return advanced_network_;
}

std::shared_ptr<traffic::TrafficInsightsModule> SharedModules::trafficInsightsForDeviceTraffic() {
  std::lock_guard lk(mu);
  if (!traffic_insights_) {
    trafficInsightsLocked();
    // The collector is attached only to insights built here. An existing one is returned without
    // being attached again, so this call starts no collection pass.
    attachInsightsCollectorLocked();
  }
  return traffic_insights_;
}

SharedModules::DiagnosticsMembers SharedModules::diagnosticsMembers() {
  std::lock_guard lk(mu);
  // Copies of the members as they are; any member not yet built is null.
  return {device_inventory_, device_traffic_, lstats_};
}

}  // namespace tl::service
