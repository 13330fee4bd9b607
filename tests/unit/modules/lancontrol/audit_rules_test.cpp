#include "modules/lancontrol/audit_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "modules/lancontrol/routes.h"

namespace tl::lancontrol {
namespace {

// The outcomes of an applying operation that the audit rules tell apart.
const AuditOutcome kClean{};
const AuditOutcome kCleanChanged{.changed = true};
const AuditOutcome kResultError{.changed = true, .has_error = true, .error_code = "failed", .error_message = "x"};
// The module failed although its reply holds a clean, changed result.
const AuditOutcome kModuleError{.call_failed = true, .changed = true};
const AuditOutcome kNoResult{.has_result = false, .changed = true};
// The device policy store's refusal, the message's case changed.
const AuditOutcome kConflict{
    .has_error = true, .error_code = "conflict", .error_message = "the IPV4 Address is already assigned to another device"};
// A stale version is a "conflict" too, but no address conflict.
const AuditOutcome kVersionConflict{
    .has_error = true, .error_code = "conflict", .error_message = "policy changed; plan again"};
// How the network policy module refuses a taken address.
const AuditOutcome kCodeAddressConflict{
    .has_error = true, .error_code = "address_conflict", .error_message = "IPv4 address already in use"};
const AuditOutcome kConflictModuleError{.call_failed = true,
                                        .has_error = true,
                                        .error_code = "conflict",
                                        .error_message = "ipv4 address taken"};

struct Expect {
  std::string_view resource;  // "" = no event
  std::string_view action = "policy_changed";
  std::string_view state = "success";
  bool with_reason = true;
};
const Expect kNone{""};
const Expect kAddressEvent{"address_reservation", "address_conflict", "rejected", false};

struct Row {
  std::string_view operation;
  const AuditOutcome* outcome;
  Expect want;
};

// Every operation of the rule table with every outcome that decides it.
const Row kRows[] = {
    // Recorded on every clean result, changed or not.
    {"PostTrafficQuotaV2", &kClean, {"traffic_quota"}},
    {"PostTrafficQuotaV2", &kCleanChanged, {"traffic_quota"}},
    {"PostTrafficQuotaV2", &kResultError, kNone},
    {"PostTrafficQuotaV2", &kModuleError, kNone},
    {"PostGatewayAssignmentApplyV2", &kClean, {"gateway_assignment"}},
    {"PostGatewayAssignmentApplyV2", &kCleanChanged, {"gateway_assignment"}},
    {"PostGatewayAssignmentApplyV2", &kResultError, kNone},
    {"PostGatewayAssignmentApplyV2", &kModuleError, kNone},
    {"PostGatewayAssignmentApplyV2", &kNoResult, kNone},
    {"PostNetworkRulesApplyV2", &kClean, {"network_rules"}},
    {"PostNetworkRulesApplyV2", &kCleanChanged, {"network_rules"}},
    {"PostNetworkRulesApplyV2", &kResultError, kNone},
    {"PostNetworkRulesApplyV2", &kModuleError, kNone},
    {"PostDeviceGroupsV2", &kClean, {"device_groups"}},
    {"PostDeviceGroupsV2", &kCleanChanged, {"device_groups"}},
    {"PostDeviceGroupsV2", &kResultError, kNone},
    {"PostDeviceGroupsV2", &kModuleError, kNone},
    // Recorded only when something changed.
    {"PostGatewayTargetApplyV2", &kClean, kNone},
    {"PostGatewayTargetApplyV2", &kCleanChanged, {"gateway_target"}},
    {"PostGatewayTargetApplyV2", &kResultError, kNone},
    {"PostGatewayTargetApplyV2", &kModuleError, kNone},
    {"PostFloatingGatewayApplyV2", &kClean, kNone},
    {"PostFloatingGatewayApplyV2", &kCleanChanged, {"floating_gateway"}},
    {"PostFloatingGatewayApplyV2", &kResultError, kNone},
    {"PostFloatingGatewayApplyV2", &kModuleError, kNone},
    {"PostLanDHCPSettingsApplyV2", &kClean, kNone},
    {"PostLanDHCPSettingsApplyV2", &kCleanChanged, {"lan_dhcp"}},
    {"PostLanDHCPSettingsApplyV2", &kResultError, kNone},
    {"PostLanDHCPSettingsApplyV2", &kModuleError, kNone},
    {"PostDeviceRestrictionsApplyV2", &kClean, kNone},
    {"PostDeviceRestrictionsApplyV2", &kCleanChanged, {"device_restrictions"}},
    {"PostDeviceRestrictionsApplyV2", &kResultError, kNone},
    {"PostDeviceRestrictionsApplyV2", &kModuleError, kNone},
    // The restrictions apply has no address-conflict row.
    {"PostDeviceRestrictionsApplyV2", &kConflict, kNone},
    {"PostDeviceNetworkPolicyApplyV2", &kClean, kNone},
    {"PostDeviceNetworkPolicyApplyV2", &kCleanChanged, {"device_network_policy"}},
    {"PostDeviceNetworkPolicyApplyV2", &kResultError, kNone},
    {"PostDeviceNetworkPolicyApplyV2", &kModuleError, kNone},
    // Its conflict row is literal: the module's own "address_conflict" code
    // never meets it.
    {"PostDeviceNetworkPolicyApplyV2", &kCodeAddressConflict, kNone},
    {"PostDeviceNetworkPolicyApplyV2", &kConflict, kAddressEvent},
    {"PostDevicePolicyV2", &kClean, kNone},
    {"PostDevicePolicyV2", &kCleanChanged, {"device_policy"}},
    {"PostDevicePolicyV2", &kResultError, kNone},
    {"PostDevicePolicyV2", &kModuleError, kNone},
    {"PostDevicePolicyV2", &kConflict, kAddressEvent},
    {"PostDevicePolicyV2", &kVersionConflict, kNone},
    {"PostDevicePolicyV2", &kCodeAddressConflict, kNone},
    {"PostDevicePolicyV2", &kConflictModuleError, kNone},
};

TEST(AuditRules, EventPerOperationAndOutcome) {
  for (const Row& row : kRows) {
    std::optional<AuditEvent> got = AuditEventFor(row.operation, *row.outcome);
    SCOPED_TRACE(std::string(row.operation) + " -> " + std::string(row.want.resource));
    if (row.want.resource.empty()) {
      EXPECT_FALSE(got) << got->rule->resource;
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->rule->resource, row.want.resource);
    EXPECT_EQ(got->rule->action, row.want.action);
    EXPECT_EQ(got->rule->state, row.want.state);
    EXPECT_EQ(got->with_reason, row.want.with_reason);
  }
}

// Every rule names a served operation (a misspelt name would never record),
// and every other operation of the route table records nothing, whatever
// its outcome: the plans, the rate-limit and LAN migrations, the capability
// actions, classification and profile, the manual add, the probe, the
// webhook and the policy import. (The device network policy POST records
// through the apply operation's name.)
TEST(AuditRules, OnlyTheTableOperationsRecord) {
  std::set<std::string_view> operations;
  for (const Route& route : RouteTable()) operations.insert(route.operation);
  std::set<std::string_view> recording;
  for (const AuditRule& r : kAuditRules) recording.insert(r.operation);
  for (const AuditRule& r : kAddressConflictRules) recording.insert(r.operation);
  EXPECT_EQ(recording.size(), 10u);
  for (std::string_view op : recording) EXPECT_TRUE(operations.contains(op)) << op;
  for (std::string_view op : operations) {
    if (recording.contains(op)) continue;
    for (const AuditOutcome* o : {&kClean, &kCleanChanged, &kConflict}) {
      EXPECT_FALSE(AuditEventFor(op, *o)) << op;
    }
  }
}

}  // namespace
}  // namespace tl::lancontrol
