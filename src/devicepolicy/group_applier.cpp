/*
 * Applies a device's effective group policy, either alone or as an all-or-nothing batch. Apply
 * handles each managed aspect (access, speed, route, quota) through its own module and joins the
 * failures. ApplyBatch preflights every device, then takes the quota hold, the provider-change
 * mutex and the package locks, and snapshots what it may touch. It then runs the devices one by
 * one with an accumulator in the context, so their changes are collected rather than written.
 * After that it sets the quotas, writes the collected changes through applyCollectedGroupBatch and
 * reloads each service once. On any failure it restores provider limits, quotas, file backups and
 * DHCP, in that order. NetworkPolicyRoute adapts the network policy module to the route port both
 * paths use.
 */
#include "devicepolicy/group_applier.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/timefmt.h"
#include "devicepolicy/device_policy.h"
#include "devicepolicy/device_policy_store.h"
#include "devicepolicy/group_batch.h"
#include "devicepolicy/network_policy.h"
#include "devicepolicy/network_policy_writer.h"
#include "gateway/gateway_policy.h"
#include "logger/logger.h"
#include "ports/package_lock.h"
#include "ratelimit/rate_limit.h"
#include "traffic/traffic_insights.h"
#include "uci/uci.h"

namespace tl::devicepolicy {
namespace {

// A batch built without what it writes through.
constexpr std::string_view kBatchStepsUnavailable = "device group batch steps unavailable";

// Exact match against the listed aspects; an empty managed list manages nothing.
bool Manages(const EffectiveGroupPolicy& p, std::string_view aspect) {
  return std::find(p.managed.begin(), p.managed.end(), aspect) != p.managed.end();
}

// The failure of one device policy change, or "" when it went through.
std::string PolicyFailure(const Result<models::DevicePolicyResponse>& r) {
  // A failed call wins over anything in a response body.
  if (!r) return r.error().text();
  // Success needs a result with no error in it; a response with no result at all falls through to
  // the generic message below.
  if (r->result && !r->result->error) return "";
  if (r->result && !r->result->error->message.empty()) return r->result->error->message;
  return "device policy apply failed";
}

// Both an absent error and an error with an empty message give the generic text.
std::string PathFailure(const std::optional<models::DevicePolicyError>& e) {
  return e && !e->message.empty() ? e->message : "internet path apply failed";
}

// "a; b; c" of the failures, in their order (at least one).
Error JoinFailures(const std::vector<std::string>& failures) {
  // Example: {"a", "b", "c"} joins to "a; b; c"; a single entry comes back unchanged.
  std::string joined = failures.front();
  for (size_t i = 1; i < failures.size(); ++i) joined += "; " + failures[i];
  return Error(std::move(joined));
}

// Each call reads the device's current network policy first, so writes and plans use its present
// version and static policy.
class NetworkPolicyRoute final : public groupRoutePort {
 public:
  explicit NetworkPolicyRoute(std::shared_ptr<DeviceNetworkPolicyModule> m) : m_(std::move(m)) {}
  // Only target_id differs from what was read; the static policy is sent back as read and the read
  // version goes in as expected_version.
  Status AssignPath(const Context& ctx, std::string_view device_id, std::string_view target_id) override {
    Result<DeviceNetworkPolicy> cur = ReadCurrent(ctx, device_id);
    if (!cur) return Fail(cur.error());
    DeviceNetworkPolicyApplyRequest req;
    req.device_id = std::string(device_id);
    req.static_policy = cur->static_policy;
    req.target_id = std::string(target_id);
    req.expected_version = cur->version;
    auto r = m_->Apply(ctx, &req);
    if (!r) return Fail(r.error());
    // A reply carrying an error fails even though the call itself returned.
    if (r->result && r->result->error) return Fail(PathFailure(r->result->error));
    return Ok();
  }

  // Plans the same "assign" the gateway would apply, against the version just read, without
  // writing anything.
  Status CheckPath(const Context& ctx, std::string_view device_id, std::string_view target_id) override {
    const std::shared_ptr<gateway::GatewayPolicyModule>& gw = m_->gateway();
    if (!gw) return Fail("internet path service unavailable");
    Result<DeviceNetworkPolicy> cur = ReadCurrent(ctx, device_id);
    if (!cur) return Fail(cur.error());
    Result<gateway::gatewayPolicyExecutionPlan> planned = gw->plan(ctx, {.action = "assign",
                                                                         .deviceId = std::string(device_id),
                                                                         .targetId = std::string(target_id),
                                                                         .expectedVersion = cur->version});
    if (!planned) return Fail(planned.error());
    if (!planned->Public) return Fail("internet path target unavailable");
    // Either an error or canApply false refuses the target; the error's message is used when it
    // has one.
    if (planned->Public->error || !planned->Public->canApply) {
      return Fail(planned->Public->error && !planned->Public->error->message.empty() ? planned->Public->error->message
                                                                                      : "internet path target unavailable");
    }
    // The plan's DHCP state must be present and not set to ignore; otherwise the path cannot be
    // carried by this router's DHCP.
    if (!planned->State.DHCP || planned->State.DHCP->DhcpIgnore) return Fail("DHCP authority unavailable");
    return Ok();
  }

  void RecordBatchEffects(const Context& ctx, const std::vector<groupBatchNetworkChange>& changes,
                          bool committed) override {
    const std::shared_ptr<PolicyEffectModule>& effects = m_->effects();
    // Without an effects module or any change there is nothing to record, and no gateway read is
    // made.
    if (!effects || changes.empty()) return;
    std::string version;
    if (committed) {
      // One read for the whole batch: every change went into one commit.
      const std::shared_ptr<gateway::GatewayPolicyModule>& gw = m_->gateway();
      Result<gateway::gatewayPolicySnapshot> now =
          gw ? gw->ReadState(ctx) : Result<gateway::gatewayPolicySnapshot>(Fail("internet path service unavailable"));
      if (!now) {
        // A record without the version it was applied at could never be
        // told apart from a later change: none is better.
        logger::ServiceLog().Warnf("device group batch: committed, but reading the DHCP configuration's version failed: {}",
                           now.error().text());
        return;
      }
      version = now->Version;
    }
    // Changes without an effect are skipped, and a failed record is only logged, so one bad record
    // neither stops the rest nor alters the batch result.
    for (const groupBatchNetworkChange& change : changes) {
      if (!change.effect) continue;
      const groupBatchNetworkEffect& e = *change.effect;
      // Committed effects all share the single version read after the commit; failed ones keep
      // each change's own read version and the target the device still has.
      Status s = committed ? effects->RecordApplied(ctx, e.device_id, e.target_id, version, e.static_policy)
                           : effects->RecordFailure(ctx, e.device_id, e.target_id, e.current_target_id, e.version,
                                                    e.static_policy, std::string(kReasonServerApplyFailed));
      if (!s) logger::ServiceLog().Warnf("device group batch: recording the path effect of {} failed: {}", e.device_id,
                                 s.error().text());
    }
  }

 private:
  // The device's network policy as it stands; a refusal reads as its message
  // or "internet path apply failed".
  Result<DeviceNetworkPolicy> ReadCurrent(const Context& ctx, std::string_view device_id) {
    // Shared by AssignPath and CheckPath so both fail the same way on a missing or refused policy.
    auto cur = m_->Get(ctx, device_id);
    if (!cur) return Fail(cur.error());
    // A missing result passes nullopt, which PathFailure turns into "internet path apply failed".
    if (!cur->result || !cur->result->policy || cur->result->error) {
      return Fail(PathFailure(cur->result ? cur->result->error : std::nullopt));
    }
    return std::move(*cur->result->policy);
  }

  // Never null: networkPolicyRoutePort returns no route for a null module.
  const std::shared_ptr<DeviceNetworkPolicyModule> m_;
};

// Used by both preflight validation and Apply, so the request validated is field for field the one
// applied or collected.
traffic::TrafficQuotaRequest QuotaRequestOf(const EffectiveGroupPolicy& p) {
  return {.device_id = p.device_id,
          .enabled = p.quota.enabled,
          .period = p.quota.period,
          .limit_bytes = p.quota.limit_bytes,
          .action = p.quota.action};
}

bool ManagesAny(const std::vector<EffectiveGroupPolicy>& policies, std::string_view aspect) {
  return std::any_of(policies.begin(), policies.end(), [&](const EffectiveGroupPolicy& p) { return Manages(p, aspect); });
}

// The capability's refusal, or "" when it is "available".
std::string CapabilityFailure(const models::DevicePolicy& p, const std::string& aspect) {
  // Example: a missing entry gives aspect + " capability unavailable"; a state other than
  // "available" gives its reason, or that same text when the reason is empty.
  auto it = p.capabilities.find(aspect);
  if (it != p.capabilities.end() && it->second.state == "available") return "";
  if (it != p.capabilities.end() && !it->second.reason.empty()) return it->second.reason;
  return aspect + " capability unavailable";
}

}  // namespace

// Used for refusals before anything is written, so no item needs a restore and applied stays at
// its default.
DeviceGroupBatchResult failedGroupBatch(const std::vector<EffectiveGroupPolicy>& policies, SysTime now,
                                        const std::string& reason) {
  DeviceGroupBatchResult r;
  r.status = kBatchFailed;
  // Example: three policies give planned 3, failed 3 and three failed items, each carrying its own
  // sources.
  r.planned = r.failed = static_cast<int64_t>(policies.size());
  r.evaluated_at = FormatLocalRFC3339Seconds(now);
  for (const EffectiveGroupPolicy& p : policies) {
    r.items.push_back({.device_id = p.device_id, .status = kItemFailed, .reason = reason, .sources = p.sources});
  }
  return r;
}

// Each device's previous limit is backed up before its new one goes out, and only after a
// successful send is it kept for undo.
Result<std::function<Status(const Context&)>> applyProviderGroupSpeedBatch(
    const Context& ctx, const ratelimit::RateLimitModule& rl, const std::vector<groupBatchRestrictionChange>& changes) {
  // One device whose limit went to the provider, and the limit to put back.
  using appliedChange = rateLimitPolicyBackup;
  // Shared by the early undo and the returned rollback, so both see every change sent so far.
  auto applied = std::make_shared<std::vector<appliedChange>>();
  // Last first; the undo of a failed batch reports nothing of its own. The
  // module outlives the batch that hands it in.
  const ratelimit::RateLimitModule* module = &rl;
  auto undo = [module, applied](const Context& c) -> std::vector<std::string> {
    std::vector<std::string> failures;
    // Reverse order matters when a device appears twice: its backups are [original, first change],
    // and restoring last to first leaves the original in place.
    for (auto it = applied->rbegin(); it != applied->rend(); ++it) {
      if (Status s = module->Apply(c, it->Target, it->Policy); !s) failures.push_back(s.error().text());
    }
    return failures;
  };
  for (const groupBatchRestrictionChange& c : changes) {
    // An incomplete change undoes what was already sent before failing; the undo's own failures
    // are dropped so the error names the bad change.
    if (!c.current || !c.request || !c.request->speed) {
      (void)undo(ctx);
      return Fail("invalid provider speed batch change");
    }
    // A device with no current speed policy is put back to a default DeviceSpeedPolicy.
    appliedChange change{.Target = RateLimitTargetOf(*c.current),
                         .Policy = c.current->speed.value_or(models::DeviceSpeedPolicy{})};
    if (Status s = rl.Apply(ctx, change.Target, *c.request->speed); !s) {
      (void)undo(ctx);
      return Fail(s.error());
    }
    // Pushed only after a successful send, so the change that failed is never undone.
    applied->push_back(std::move(change));
  }
  // The rollback for ApplyBatch reruns the same undo over every sent change, joining its failures
  // into one error.
  return std::function<Status(const Context&)>([undo](const Context& c) -> Status {
    std::vector<std::string> failures = undo(c);
    if (failures.empty()) return Ok();
    return Fail(JoinFailures(failures));
  });
}

groupBatchWriteOutcome applyCollectedGroupBatch(const Context& ctx, const groupBatchAccumulator* acc,
                                                const ratelimit::RateLimitModule* rl, const groupBatchPorts& ports) {
  groupBatchWriteOutcome out;
  if (acc == nullptr) {
    out.status = Fail("batch accumulator unavailable");
    return out;
  }
  std::vector<groupBatchRestrictionChange> access;
  std::vector<groupBatchRestrictionChange> speed;
  // Changes without a request, and kinds other than "access" and "speed", are ignored.
  for (const groupBatchRestrictionChange& c : acc->restrictions) {
    if (!c.request) continue;
    if (c.request->kind == "access") access.push_back(c);
    if (c.request->kind == "speed") speed.push_back(c);
  }
  // An empty list writes nothing: an empty access write would still rewrite
  // the include and commit the firewall.
  const bool eqos_speed = !speed.empty() && !rateLimitProviderOtherThanEqos(ctx, rl);
  // Only file writes need the system port; provider-sent speed and quota-free path changes do not.
  if ((!access.empty() || eqos_speed) && !ports.system) {
    out.status = Fail(std::string(kBatchStepsUnavailable));
    return out;
  }
  // Left empty without a system port; in that case no access or eqos write uses it.
  const std::string dir = ports.system ? ports.system->ConfigDir() : "";
  if (!access.empty()) {
    if (Status s = ports.system->WriteAccess(dir, access); !s) {
      out.status = std::move(s);
      return out;
    }
  }
  if (!speed.empty()) {
    if (!eqos_speed) {
      Result<std::function<Status(const Context&)>> sent = applyProviderGroupSpeedBatch(ctx, *rl, speed);
      if (!sent) {
        out.status = Fail(sent.error());
        return out;
      }
      // Kept in the outcome even if the DHCP write below fails, so the caller can still undo the
      // provider's limits.
      out.commit.rollback = std::move(*sent);
    } else if (Status s = ports.system->WriteSpeed(dir, speed); !s) {
      out.status = std::move(s);
      return out;
    }
  }
  if (!acc->network.empty()) {
    if (!ports.dhcp_write) {
      out.status = Fail(std::string(kBatchStepsUnavailable));
      return out;
    }
    // Into the directory the DHCP snapshot and restore use, so a restore
    // always puts back the file this wrote.
    const std::vector<groupBatchNetworkChange>& network = acc->network;
    // One write applies every collected path change to the directory it hands in. A failure is
    // kept as the status; no step follows it.
    if (Status s = ports.dhcp_write->Write(
            uci::ConfigDir(), [&](const std::string& d) { return mutateDeviceNetworkPoliciesConfigAt(d, network); });
        !s) {
      out.status = std::move(s);
    }
  }
  return out;
}

std::shared_ptr<groupRoutePort> networkPolicyRoutePort(std::shared_ptr<DeviceNetworkPolicyModule> network) {
  // A null module yields a null port, so route aspects fail as "internet path service
  // unavailable".
  if (!network) return nullptr;
  return std::make_shared<NetworkPolicyRoute>(std::move(network));
}

defaultGroupPolicyApplier::defaultGroupPolicyApplier(std::shared_ptr<ports::DevicePolicyPort> policy,
                                                     std::shared_ptr<groupRoutePort> route,
                                                     std::shared_ptr<traffic::TrafficInsightsModule> traffic,
                                                     std::shared_ptr<devicePolicyStore> store, groupBatchPorts batch)
    : policy_(std::move(policy)),
      store_(std::move(store)),
      route_(std::move(route)),
      traffic_(std::move(traffic)),
      batch_(std::move(batch)) {}

std::shared_ptr<ratelimit::RateLimitModule> defaultGroupPolicyApplier::RateLimit() const {
  // Only the system store holds a rate-limit module; another store has none.
  const auto* system = dynamic_cast<const systemDevicePolicyStore*>(store_.get());
  return system ? system->RateLimit() : nullptr;
}

// Reads the device's stored policy only when access or speed is managed, then checks access before
// speed and returns the first refusal.
Status defaultGroupPolicyApplier::preflight(const Context& ctx, const EffectiveGroupPolicy& p) {
  if (p.device_id.empty()) return Fail("invalid effective group policy");
  const bool access = Manages(p, kAspectAccess);
  const bool speed = Manages(p, kAspectSpeed);
  if (access || speed) {
    if (!policy_ || !store_) return Fail("device policy service unavailable");
    Result<models::DevicePolicy> current = store_->Get(ctx, p.device_id);
    if (!current) return Fail(current.error());
    for (const auto& [managed, aspect] : {std::pair{access, kAspectAccess}, std::pair{speed, kAspectSpeed}}) {
      if (!managed) continue;
      if (std::string refusal = CapabilityFailure(*current, aspect); !refusal.empty()) return Fail(std::move(refusal));
    }
  }
  if (Manages(p, kAspectRoute)) {
    if (!route_) return Fail("internet path service unavailable");
    // CheckPath's status is returned unchanged, so its message reaches the batch reason after the
    // "preflight_failed: " prefix.
    if (Status s = route_->CheckPath(ctx, p.device_id, p.target_id); !s) return s;
  }
  if (Manages(p, kAspectQuota)) {
    if (!traffic_) return Fail("traffic quota service unavailable");
    // Only validated here; the quota module itself is not called.
    if (Status s = traffic::ValidateTrafficQuotaRequest(QuotaRequestOf(p)); !s) return s;
  }
  return Ok();
}

DeviceGroupBatchResult defaultGroupPolicyApplier::ApplyBatch(const Context& ctx,
                                                             const std::vector<EffectiveGroupPolicy>& policies,
                                                             SysTime now) {
  DeviceGroupBatchResult r;
  r.planned = static_cast<int64_t>(policies.size());
  r.evaluated_at = FormatLocalRFC3339Seconds(now);
  // An empty list returns planned 0 and evaluated_at set, takes no lock and writes nothing.
  if (policies.empty()) return r;
  for (const EffectiveGroupPolicy& p : policies) {
    // One device failing preflight refuses the whole batch before any lock, snapshot or write.
    if (Status s = preflight(ctx, p); !s) return failedGroupBatch(policies, now, "preflight_failed: " + s.error().text());
  }

  // What the batch touches: access the firewall, routes dnsmasq, quotas the
  // traffic module, speed whichever provider is in force (eqos without a
  // rate-limit module or provider).
  const bool access = ManagesAny(policies, kAspectAccess);
  const bool speed = ManagesAny(policies, kAspectSpeed);
  const bool route = ManagesAny(policies, kAspectRoute);
  const bool quota = ManagesAny(policies, kAspectQuota);
  // What writes files needs the steps to write them with.
  if (((access || speed) && !batch_.system) || (route && !batch_.dhcp_write)) {
    return failedGroupBatch(policies, now, std::string(kBatchStepsUnavailable));
  }

  // Held to the last reload or restore, also on every early return (the
  // guards go in reverse). A quota step may block or unblock a device at
  // once, so quotas lock the firewall too, without a snapshot of their own.
  // Speed limits lock "eqos" whatever the provider: a single-device speed
  // apply holds it, so it cannot slip between this batch's read of a
  // device's limit and the provider's rollback to it.
  std::optional<traffic::TrafficInsightsModule::QuotaBatchHold> quota_hold;
  // Preflight already refused a managed quota without traffic_, so under quota the hold is always
  // taken.
  if (quota && traffic_) quota_hold.emplace(traffic_->HoldForBatch());
  // The provider read here stays the one in force to the end: a switch
  // waits, so the limits never go to one provider while another's
  // configuration was snapshotted and reloaded.
  std::unique_lock<std::mutex> provider_change;
  // A default unique_lock owns nothing; the mutex is taken only for speed, and the guards release
  // in reverse order of declaration.
  if (speed) provider_change = std::unique_lock(ratelimit::rateLimitProviderChangeMutex());
  const std::shared_ptr<ratelimit::RateLimitModule> rl = RateLimit();
  // Decided once, after the provider mutex is held, so the write, the backups and the reload all
  // follow the same provider.
  const bool eqos = speed && !rateLimitProviderOtherThanEqos(ctx, rl.get());
  auto marker = std::make_shared<groupBatchMarker>();
  // Pushed in the order dhcp, eqos, firewall; that order is the order the locks are taken.
  if (route) marker->packages.push_back("dhcp");
  if (speed) marker->packages.push_back("eqos");
  if (access || quota) marker->packages.push_back("firewall");
  ports::PackageLock held;
  if (!marker->packages.empty()) held = ports::LockPackages({marker->packages.begin(), marker->packages.end()});
  // Every call made with this context carries the marker, so the modules skip their own mutex and
  // package locks, which this batch already holds.
  const Context batch = Context::WithValue<groupBatchMarkerKey>(ctx, marker);

  std::vector<std::shared_ptr<const devicePolicyBackup>> backups;
  if (policy_ && store_) {
    // Speed is snapshotted only under eqos; limits sent to another provider are undone by the
    // rollback instead of a file restore.
    for (const auto& [affected, kind] : {std::pair{access, "access"}, std::pair{eqos, "speed"}}) {
      if (!affected) continue;
      Result<std::shared_ptr<const devicePolicyBackup>> b = store_->Backup(batch, kind, {});
      // A failed snapshot refuses the batch before anything is written.
      if (!b) return failedGroupBatch(policies, now, "snapshot_failed");
      backups.push_back(std::move(*b));
    }
  }
  std::optional<dhcp::DhcpSnapshot> dhcp_snapshot;
  if (route) {
    // Taken from uci::ConfigDir(), the directory the write and the restore below also use.
    Result<dhcp::DhcpSnapshot> snap = batch_.dhcp_write->Snapshot(uci::ConfigDir());
    if (!snap) return failedGroupBatch(policies, now, "snapshot_failed");
    dhcp_snapshot = std::move(*snap);
  }

  std::shared_ptr<groupBatchAccumulator> acc = newGroupBatchAccumulator(policies.size());
  // Only the child context carries the accumulator; later steps use batch, so their calls write
  // rather than collect.
  const Context child = Context::WithValue<groupBatchContextKey>(batch, acc);
  // Each device's changes are only collected: nothing is written yet.
  r = applyGroupPoliciesOneByOne(*this, child, policies, now);
  // Turns every item into one outcome: applied 0, failed equal to the item count, and a failed
  // batch.
  auto mark_all = [&](const char* status, const char* reason) {
    r.applied = 0;
    r.failed = static_cast<int64_t>(r.items.size());
    for (DeviceGroupBatchItem& item : r.items) {
      item.status = status;
      item.reason = reason;
    }
    r.status = kBatchFailed;
  };
  // No device applied: items keep their own failure reasons; nothing was written, so there is
  // nothing to restore.
  if (r.applied == 0) {
    r.status = kBatchFailed;
    return r;
  }
  // A partial failure fails every device; only collection has happened, so no write needs undoing.
  if (r.failed > 0) {
    mark_all(kItemFailed, "batch_apply_failed_before_commit");
    return r;
  }

  // The quota step writes at once: lifting the block of a device whose quota
  // goes, or blocking one over its new limit, under the batch's firewall
  // lock (the batch's own context, marked, without the collector).
  std::optional<traffic::TrafficInsightsDocument> previous_quotas;
  if (!acc->quotas.empty()) {
    Result<traffic::TrafficInsightsDocument> prev =
        quota_hold ? quota_hold->SetQuotaBatch(batch, acc->quotas)
                   : Result<traffic::TrafficInsightsDocument>(Fail("traffic quota service unavailable"));
    // Fails before any file write, so no restore follows this refusal.
    if (!prev) return failedGroupBatch(policies, now, "quota_batch_failed: " + prev.error().text());
    previous_quotas = std::move(*prev);
  }

  // Under eqos the limits go into its file whatever the module says now.
  groupBatchWriteOutcome written = applyCollectedGroupBatch(batch, acc.get(), eqos ? nullptr : rl.get(), batch_);
  Status committed = std::move(written.status);
  // Reloads run only after every write succeeded. A quota-only batch reloads nothing here, and
  // speed sent to another provider needs no reload.
  if (committed) {
    std::vector<std::string> reload;
    if (access) {
      reload.push_back("firewall");
      r.reloads["firewall"] = 1;
    }
    if (eqos) {
      reload.push_back("eqos");
      r.reloads["eqos"] = 1;
    }
    if (!reload.empty()) committed = batch_.system->ReloadServices(batch, reload);
  }
  if (committed && route) {
    r.reloads["dnsmasq"] = 1;
    // r.reloads counts dnsmasq even when this reload fails; that reload failure still leads into
    // the full restore below.
    committed = batch_.dhcp_write->Reload(batch);
  }
  if (committed) {
    r.status = kBatchAllSuccess;
    // Recorded only after every reload succeeded, so the version read reflects the committed DHCP
    // configuration.
    if (route_) route_->RecordBatchEffects(batch, acc->network, true);
    return r;
  }

  logger::ServiceLog().Warnf("device group batch of {} devices failed, restoring: {}", policies.size(),
                     committed.error().text());
  bool restore_failed = false;
  // Every restore step is attempted even after one fails; any failure only sets the flag and is
  // logged.
  auto restored = [&](Status s, std::string_view what) {
    if (s) return;
    restore_failed = true;
    logger::ServiceLog().Warnf("device group batch: restoring {} failed: {}", what, s.error().text());
  };
  if (written.commit.rollback) restored(written.commit.rollback(batch), "the provider's speed limits");
  // previous_quotas is set only through quota_hold, so the hold is present here.
  if (previous_quotas) restored(quota_hold->RestoreQuotaBatch(*previous_quotas), "the traffic quotas");
  for (const std::shared_ptr<const devicePolicyBackup>& b : backups) restored(store_->Restore(batch, b.get()), "a file");
  if (dhcp_snapshot) {
    restored(batch_.dhcp_write->Restore(batch, uci::ConfigDir(), *dhcp_snapshot), "the DHCP configuration");
  }
  // Items read "recovery required" when any restore failed, else "rolled back", both with applied
  // 0.
  if (restore_failed) {
    mark_all(kItemRecoveryRequired, "batch_restore_failed");
  } else {
    mark_all(kItemRolledBack, "batch_reload_failed");
  }
  // Failures are recorded after the restore, each against the version its change was planned at.
  if (route_) route_->RecordBatchEffects(batch, acc->network, false);
  return r;
}

void defaultGroupPolicyApplier::AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule> traffic) {
  traffic_ = std::move(traffic);
}

// Each managed aspect is tried even after an earlier one fails, so one call can report several
// failures.
Status defaultGroupPolicyApplier::Apply(const Context& ctx, const EffectiveGroupPolicy& p) {
  if (p.device_id.empty()) return Fail("invalid effective group policy");
  std::vector<std::string> failures;
  auto fail = [&](std::string text) {
    // Empty text is dropped, so PolicyFailure's "" for a success adds nothing.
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
      traffic::TrafficQuotaRequest req = QuotaRequestOf(p);
      // Inside a batch the quota is only queued; ApplyBatch sets all queued quotas together
      // through its hold.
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
  return Fail(JoinFailures(failures));
}

std::shared_ptr<DeviceGroupModule> newDefaultDeviceGroupModuleWithStore(
    policystore::DeviceGroupStore* store, std::shared_ptr<ports::DevicePolicyPort> policy,
    std::shared_ptr<groupRoutePort> route, std::shared_ptr<traffic::TrafficInsightsModule> traffic,
    DeviceGroupModuleOptions opts, groupBatchPorts batch) {
  // The batch snapshots and restores through the device policy module's
  // own store.
  auto module = std::dynamic_pointer_cast<DevicePolicyModule>(policy);
  // A port that is not a DevicePolicyModule gives no store, so the applier has no batch store.
  std::shared_ptr<devicePolicyStore> policy_store = module ? module->store() : nullptr;
  auto applier = std::make_shared<defaultGroupPolicyApplier>(std::move(policy), std::move(route), std::move(traffic),
                                                             std::move(policy_store), std::move(batch));
  return std::make_shared<DeviceGroupModule>(store, std::move(applier), std::move(opts));
}

}  // namespace tl::devicepolicy
