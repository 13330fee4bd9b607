#include "devicepolicy/group_applier.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/timefmt.h"
#include "devicepolicy/device_policy.h"
#include "devicepolicy/device_policy_store.h"
#include "devicepolicy/group_batch.h"
#include "devicepolicy/network_policy.h"
#include "ports/package_lock.h"
#include "ratelimit/rate_limit.h"
#include "traffic/traffic_insights.h"

namespace tl::devicepolicy {
namespace {

bool Manages(const EffectiveGroupPolicy& p, std::string_view aspect) {
  return std::find(p.managed.begin(), p.managed.end(), aspect) != p.managed.end();
}

// The failure of one device policy change, or "" when it went through.
std::string PolicyFailure(const Result<models::DevicePolicyResponse>& r) {
  if (!r) return r.error().text();
  if (r->result && !r->result->error) return "";
  if (r->result && !r->result->error->message.empty()) return r->result->error->message;
  return "device policy apply failed";
}

std::string PathFailure(const std::optional<models::DevicePolicyError>& e) {
  return e && !e->message.empty() ? e->message : "internet path apply failed";
}

class NetworkPolicyRoute final : public groupRoutePort {
 public:
  explicit NetworkPolicyRoute(std::shared_ptr<DeviceNetworkPolicyModule> m) : m_(std::move(m)) {}
  Status AssignPath(const Context& ctx, std::string_view device_id, std::string_view target_id) override {
    auto cur = m_->Get(ctx, device_id);
    if (!cur) return Fail(cur.error());
    if (!cur->result || !cur->result->policy || cur->result->error) {
      return Fail(PathFailure(cur->result ? cur->result->error : std::nullopt));
    }
    DeviceNetworkPolicyApplyRequest req;
    req.device_id = std::string(device_id);
    req.static_policy = cur->result->policy->static_policy;
    req.target_id = std::string(target_id);
    req.expected_version = cur->result->policy->version;
    auto r = m_->Apply(ctx, &req);
    if (!r) return Fail(r.error());
    if (r->result && r->result->error) return Fail(PathFailure(r->result->error));
    return Ok();
  }

 private:
  const std::shared_ptr<DeviceNetworkPolicyModule> m_;
};

bool ManagesAny(const std::vector<EffectiveGroupPolicy>& policies, std::string_view aspect) {
  return std::any_of(policies.begin(), policies.end(), [&](const EffectiveGroupPolicy& p) { return Manages(p, aspect); });
}

// The capability's refusal, or "" when it is "available".
std::string CapabilityFailure(const models::DevicePolicy& p, const std::string& aspect) {
  auto it = p.capabilities.find(aspect);
  if (it != p.capabilities.end() && it->second.state == "available") return "";
  if (it != p.capabilities.end() && !it->second.reason.empty()) return it->second.reason;
  return aspect + " capability unavailable";
}

}  // namespace

Replaceable<Status(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes)>
    groupBatchWriteAccess(policystore::writeDeviceAccessPolicyBatchAt);
Replaceable<Status(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes)>
    groupBatchWriteSpeed(policystore::writeDeviceSpeedPolicyBatchAt);
Replaceable<Status(const Context& ctx, const std::vector<std::string>& packages)> groupBatchReloadServices(
    [](const Context& ctx, const std::vector<std::string>& packages) -> Status {
      if (Status s = policystore::applyDeviceRestrictionConfigs(ctx, packages); !s) return s;
      if (std::find(packages.begin(), packages.end(), "firewall") == packages.end()) return Ok();
      return policystore::restartFirewallService(ctx);
    });

DeviceGroupBatchResult failedGroupBatch(const std::vector<EffectiveGroupPolicy>& policies, SysTime now,
                                        const std::string& reason) {
  DeviceGroupBatchResult r;
  r.status = kBatchFailed;
  r.planned = r.failed = static_cast<int64_t>(policies.size());
  r.evaluated_at = FormatLocalRFC3339Seconds(now);
  for (const EffectiveGroupPolicy& p : policies) {
    r.items.push_back({.device_id = p.device_id, .status = kItemFailed, .reason = reason, .sources = p.sources});
  }
  return r;
}

Status applyCollectedGroupBatch(const Context&, const groupBatchAccumulator* acc) {
  if (acc == nullptr) return Fail("batch accumulator unavailable");
  std::vector<groupBatchRestrictionChange> access;
  std::vector<groupBatchRestrictionChange> speed;
  for (const groupBatchRestrictionChange& c : acc->restrictions) {
    if (!c.request) continue;
    if (c.request->kind == "access") access.push_back(c);
    if (c.request->kind == "speed") speed.push_back(c);
  }
  // An empty list writes nothing: an empty access write would still rewrite
  // the include and commit the firewall.
  const std::string dir = policystore::deviceRestrictionConfigDir();
  if (!access.empty()) {
    if (Status s = groupBatchWriteAccess(dir, access); !s) return s;
  }
  if (!speed.empty()) {
    if (Status s = groupBatchWriteSpeed(dir, speed); !s) return s;
  }
  return Ok();
}

std::shared_ptr<groupRoutePort> networkPolicyRoutePort(std::shared_ptr<DeviceNetworkPolicyModule> network) {
  if (!network) return nullptr;
  return std::make_shared<NetworkPolicyRoute>(std::move(network));
}

defaultGroupPolicyApplier::defaultGroupPolicyApplier(std::shared_ptr<ports::DevicePolicyPort> policy,
                                                     std::shared_ptr<groupRoutePort> route,
                                                     std::shared_ptr<traffic::TrafficInsightsModule> traffic,
                                                     std::shared_ptr<devicePolicyStore> store)
    : policy_(std::move(policy)), store_(std::move(store)), route_(std::move(route)), traffic_(std::move(traffic)) {}

std::string defaultGroupPolicyApplier::SpeedProviderName(const Context& ctx) const {
  // Only the system store holds a rate-limit module; another store has none.
  const auto* system = dynamic_cast<const systemDevicePolicyStore*>(store_.get());
  std::shared_ptr<ratelimit::RateLimitModule> rl = system ? system->RateLimit() : nullptr;
  std::shared_ptr<ratelimit::RateLimitProvider> provider = rl ? rl->provider(ctx) : nullptr;
  return provider ? provider->Name() : "eqos";
}

Status defaultGroupPolicyApplier::preflight(const Context& ctx, const EffectiveGroupPolicy& p) {
  if (p.device_id.empty()) return Fail("invalid effective group policy");
  const bool access = Manages(p, kAspectAccess);
  const bool speed = Manages(p, kAspectSpeed);
  if (!access && !speed) return Ok();
  if (!policy_ || !store_) return Fail("device policy service unavailable");
  Result<models::DevicePolicy> current = store_->Get(ctx, p.device_id);
  if (!current) return Fail(current.error());
  for (const auto& [managed, aspect] : {std::pair{access, kAspectAccess}, std::pair{speed, kAspectSpeed}}) {
    if (!managed) continue;
    if (std::string refusal = CapabilityFailure(*current, aspect); !refusal.empty()) return Fail(std::move(refusal));
  }
  return Ok();
}

DeviceGroupBatchResult defaultGroupPolicyApplier::ApplyBatch(const Context& ctx,
                                                             const std::vector<EffectiveGroupPolicy>& policies,
                                                             SysTime now) {
  const bool access = ManagesAny(policies, kAspectAccess);
  const bool speed = ManagesAny(policies, kAspectSpeed);
  // Paths, quotas and provider-side limits have no batch form here yet:
  // those batches go device by device, each a full apply of its own.
  if (!store_ || ManagesAny(policies, kAspectRoute) || ManagesAny(policies, kAspectQuota) ||
      (speed && SpeedProviderName(ctx) != "eqos")) {
    return applyGroupPoliciesOneByOne(*this, ctx, policies, now);
  }

  DeviceGroupBatchResult r;
  r.planned = static_cast<int64_t>(policies.size());
  r.evaluated_at = FormatLocalRFC3339Seconds(now);
  if (policies.empty()) return r;
  for (const EffectiveGroupPolicy& p : policies) {
    if (Status s = preflight(ctx, p); !s) return failedGroupBatch(policies, now, "preflight_failed: " + s.error().text());
  }

  // Held to the last reload or restore, also on every early return.
  std::vector<std::string_view> packages;
  if (speed) packages.push_back("eqos");
  if (access) packages.push_back("firewall");
  ports::PackageLock held;
  if (!packages.empty()) held = ports::LockPackages(packages);

  std::vector<std::shared_ptr<const devicePolicyBackup>> backups;
  for (const auto& [affected, kind] : {std::pair{access, "access"}, std::pair{speed, "speed"}}) {
    if (!affected) continue;
    Result<std::shared_ptr<const devicePolicyBackup>> b = store_->Backup(ctx, kind, {});
    if (!b) return failedGroupBatch(policies, now, "snapshot_failed");
    backups.push_back(std::move(*b));
  }

  std::shared_ptr<groupBatchAccumulator> acc = newGroupBatchAccumulator(policies.size());
  const Context child = Context::WithValue<groupBatchContextKey>(ctx, acc);
  // Each device's changes are only collected: nothing is written yet.
  r = applyGroupPoliciesOneByOne(*this, child, policies, now);
  auto mark_all = [&](const char* status, const char* reason) {
    r.applied = 0;
    r.failed = static_cast<int64_t>(r.items.size());
    for (DeviceGroupBatchItem& item : r.items) {
      item.status = status;
      item.reason = reason;
    }
    r.status = kBatchFailed;
  };
  if (r.applied == 0) {
    r.status = kBatchFailed;
    return r;
  }
  if (r.failed > 0) {
    mark_all(kItemFailed, "batch_apply_failed_before_commit");
    return r;
  }

  Status committed = applyCollectedGroupBatch(ctx, acc.get());
  if (committed) {
    std::vector<std::string> reload;
    if (access) {
      reload.push_back("firewall");
      r.reloads["firewall"] = 1;
    }
    if (speed) {
      reload.push_back("eqos");
      r.reloads["eqos"] = 1;
    }
    if (!reload.empty()) committed = groupBatchReloadServices(ctx, reload);
  }
  if (committed) {
    r.status = kBatchAllSuccess;
    return r;
  }

  bool restore_failed = false;
  for (const std::shared_ptr<const devicePolicyBackup>& b : backups) {
    if (!store_->Restore(ctx, b.get())) restore_failed = true;
  }
  if (restore_failed) {
    mark_all(kItemRecoveryRequired, "batch_restore_failed");
  } else {
    mark_all(kItemRolledBack, "batch_reload_failed");
  }
  return r;
}

void defaultGroupPolicyApplier::AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule> traffic) {
  traffic_ = std::move(traffic);
}

Status defaultGroupPolicyApplier::Apply(const Context& ctx, const EffectiveGroupPolicy& p) {
  if (p.device_id.empty()) return Fail("invalid effective group policy");
  std::vector<std::string> failures;
  auto fail = [&](std::string text) {
    if (!text.empty()) failures.push_back(std::move(text));
  };
  if (Manages(p, kAspectAccess)) {
    if (!policy_) {
      fail("access policy service unavailable");
    } else {
      models::DevicePolicyApplyRequest req;
      req.device_id = p.device_id;
      req.kind = "access";
      req.access = models::DeviceAccessPolicy{.network_access = p.network_access};
      fail(PolicyFailure(policy_->Apply(ctx, req)));
    }
  }
  if (Manages(p, kAspectSpeed)) {
    if (!policy_) {
      fail("speed policy service unavailable");
    } else {
      // A disabled speed switches the device's limit off.
      models::DevicePolicyApplyRequest req;
      req.device_id = p.device_id;
      req.kind = "speed";
      req.speed = models::DeviceSpeedPolicy{.enabled = p.speed.enabled,
                                            .upload_speed = p.speed.upload_speed,
                                            .download_speed = p.speed.download_speed};
      fail(PolicyFailure(policy_->Apply(ctx, req)));
    }
  }
  if (Manages(p, kAspectRoute)) {
    if (!route_) {
      fail("internet path service unavailable");
    } else if (Status s = route_->AssignPath(ctx, p.device_id, p.target_id); !s) {
      fail(s.error().text());
    }
  }
  if (Manages(p, kAspectQuota)) {
    if (!traffic_) {
      fail("traffic quota service unavailable");
    } else {
      traffic::TrafficQuotaRequest req{.device_id = p.device_id,
                                       .enabled = p.quota.enabled,
                                       .period = p.quota.period,
                                       .limit_bytes = p.quota.limit_bytes,
                                       .action = p.quota.action};
      if (groupBatchAccumulator* acc = groupBatchFrom(ctx)) {
        acc->quotas.push_back(std::move(req));
      } else if (auto r = traffic_->SetQuota(ctx, req); !r) {
        fail(r.error().text());
      } else if (!r->result || r->result->error) {
        fail("traffic quota apply failed");
      }
    }
  }
  if (failures.empty()) return Ok();
  std::string joined = failures.front();
  for (size_t i = 1; i < failures.size(); ++i) joined += "; " + failures[i];
  return Fail(std::move(joined));
}

std::shared_ptr<DeviceGroupModule> newDefaultDeviceGroupModuleWithStore(
    policystore::DeviceGroupStore* store, std::shared_ptr<ports::DevicePolicyPort> policy,
    std::shared_ptr<groupRoutePort> route, std::shared_ptr<traffic::TrafficInsightsModule> traffic,
    DeviceGroupModuleOptions opts) {
  // The batch snapshots and restores through the device policy module's
  // own store.
  auto module = std::dynamic_pointer_cast<DevicePolicyModule>(policy);
  std::shared_ptr<devicePolicyStore> policy_store = module ? module->store() : nullptr;
  auto applier = std::make_shared<defaultGroupPolicyApplier>(std::move(policy), std::move(route), std::move(traffic),
                                                             std::move(policy_store));
  return std::make_shared<DeviceGroupModule>(store, std::move(applier), std::move(opts));
}

}  // namespace tl::devicepolicy
