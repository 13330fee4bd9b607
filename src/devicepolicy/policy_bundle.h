// The policy bundle: a router's device groups (global policy, groups,
// per-device policies) and its traffic quotas, exported as one record and
// imported after a dry run whose checksum the apply must confirm.
//
//   PolicyBundleModule bundles(groups, insights, audit);
//   auto out = bundles.Export(ctx);                    // {"bundle"}
//   auto plan = bundles.ImportPlan(ctx, &req);         // {"plan"}, never writes
//   req.plan_checksum = plan->result->plan->checksum;  // and the group version
//   req.confirmed = true;
//   auto done = bundles.ImportApply(ctx, &req);        // {"plan","changed"}
//
// An import replaces the group file, then the quota file; when the quota
// file cannot be written the group file is put back. Addresses, routes,
// speed and firewall rules outside the group document are not part of it.
//
// Refusals are replies carrying "error"; a plain error comes back only when
// the group state or the insights document cannot be read. The module keeps
// no state. Locks: ImportApply holds the group module's mutex throughout,
// and the insights module's mutex (taken inside ImportQuotas) from loading
// the quotas to the new quota document being in place; it reconciles the
// groups after releasing the insights mutex, because the applier's quota
// calls take it. Export and ImportPlan take only the stores' own locks and,
// briefly, the insights mutex.
#pragma once

#include <memory>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/device_groups.h"
#include "devicepolicy/policy_bundle_records.h"
#include "ports/audit_recorder.h"
#include "traffic/traffic_insights.h"

namespace tl::devicepolicy {

inline constexpr size_t kPolicyBundleQuotaLimit = traffic::kTrafficQuotaLimit;
inline constexpr const char* kPolicyImportWarning =
    "Import replaces device groups and traffic quotas only; address, route, speed and firewall rules are unchanged.";

class PolicyBundleModule {
 public:
  // audit may be null (no event is recorded); groups and insights are the
  // process's one modules.
  PolicyBundleModule(std::shared_ptr<DeviceGroupModule> groups, std::shared_ptr<traffic::TrafficInsightsModule> insights,
                     std::shared_ptr<ports::AuditRecorder> audit, Clock clock = {});

  // The bundle stamped with the clock's time; its collections are [] and {}
  // when empty, never null.
  Result<PolicyBundleResponse> Export(const Context& ctx);
  // The checks and the plan; req may be null.
  Result<PolicyBundleResponse> ImportPlan(const Context& ctx, const PolicyImportRequest* req);
  // The plan, the confirmation checks, then the import.
  Result<PolicyBundleResponse> ImportApply(const Context& ctx, const PolicyImportRequest* req);

 private:
  struct Planned;
  Planned Plan(const Context& ctx, const PolicyImportRequest* req);

  const std::shared_ptr<DeviceGroupModule> groups_;
  const std::shared_ptr<traffic::TrafficInsightsModule> insights_;
  const std::shared_ptr<ports::AuditRecorder> audit_;
  const Clock clock_;
};

// The checksum of a bundle: lower-case hex SHA-256 of its compact encoding
// (keys in the record's order, object members in ascending byte order of
// their keys, "globalPolicy" left out when none).
Result<std::string> PolicyBundleChecksum(const PolicyBundle& bundle);

}  // namespace tl::devicepolicy
