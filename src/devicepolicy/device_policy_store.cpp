/*
 * Builds one LAN device's policy by reading, in order, the inventory, the firewall capability, the
 * LAN control services, the block rule and the speed limit, and writes one change of a given kind.
 * The speed limit comes from the rate-limit module when one is set, otherwise from the eqos rule.
 * Before a change, Backup records either the provider-side speed policy or the files the change
 * touches. After a failed Apply, Restore takes that backup, puts the files back and then reloads
 * and restarts services. The rate-limit module is the only mutable shared state: it is guarded by
 * its own mutex and is set at most once. Inside a group batch, access and speed changes are queued
 * on the batch instead of written.
 */
#include "devicepolicy/device_policy_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/file_snapshot.h"
#include "core/temp_sweep.h"
#include "devicepolicy/group_batch.h"
#include "devices/device_inventory.h"
#include "net/address.h"
#include "policystore/device_restriction.h"
#include "ports/command_runner.h"

namespace tl::devicepolicy {
namespace {

// Temporary names of the restore's writes (beside the file, swept).
constexpr std::string_view kRollbackTempPrefix = ".tessalune-policy-rollback-";

// One sweep for the whole process, built on first use. Every restore that writes a temporary file
// under the rollback prefix shares it.
TempSweep& RollbackSweep() {
  static TempSweep sweep{std::string(kRollbackTempPrefix)};
  return sweep;
}

// Builds a capability with no actions and with desiredRetained false. A caller that needs an
// action, such as the firewall's "retry", pushes it afterwards.
models::Capability Cap(std::string_view state, std::string_view reason = {}) {
  return {.state = std::string(state), .reason = std::string(reason), .actions = {}, .desiredRetained = false};
}

// A MAC that does not normalise matches nothing: "" never equals "".
bool SameDeviceMAC(std::string_view a_normal, std::string_view b) {
  return !a_normal.empty() && a_normal == net::NormalizeInventoryMAC(b);
}

// Moves the core snapshot's bytes into the module's record. A missing file is recorded with Exists
// false, and SnapshotFile's failure is passed through unchanged.
Result<devicePolicyFileSnapshot> SnapshotPolicyFile(const std::string& path) {
  Result<FileSnapshot> f = SnapshotFile(path);
  if (!f) return Fail(f.error());
  return devicePolicyFileSnapshot{.Path = path, .Data = std::move(f->bytes), .Mode = f->mode, .Exists = f->existed};
}

// The kind's restart after a file restore (none for an unknown kind).
std::optional<std::vector<std::string>> RestartFor(std::string_view kind) {
  // The eqos restart depends on the init script: if stat fails for any reason, no restart is
  // returned and Restore runs only "reload_config".
  if (kind == "speed") {
    struct stat st {};
    if (::stat(kEqosInitScript, &st) != 0) return std::nullopt;
    return std::vector<std::string>{kEqosInitScript, "restart"};
  }
  if (kind == "access") return std::vector<std::string>{"/etc/init.d/firewall", "restart"};
  if (kind == "static") return std::vector<std::string>{"/etc/init.d/dnsmasq", "restart"};
  return std::nullopt;
}

}  // namespace

// A null module gives a null provider. A provider named exactly "eqos" is treated as absent, so
// callers take the eqos file path.
std::shared_ptr<ratelimit::RateLimitProvider> rateLimitProviderOtherThanEqos(const Context& ctx,
                                                                             const ratelimit::RateLimitModule* rl) {
  std::shared_ptr<ratelimit::RateLimitProvider> provider = rl ? rl->provider(ctx) : nullptr;
  if (provider && provider->Name() == "eqos") return nullptr;
  return provider;
}

// ReservedIP is empty when there is no static policy. has_ipv6 defaults to false, so writes and
// backups name the device without IPv6.
ratelimit::rateLimitTarget RateLimitTargetOf(const models::DevicePolicy& p, bool has_ipv6) {
  return {.DeviceID = p.device_id,
          .MAC = p.mac,
          .DisplayName = p.display_name,
          .CurrentIPv4 = p.current_ipv4,
          .ReservedIP = p.static_policy ? p.static_policy->assigned_ip : "",
          .HasIPv6 = has_ipv6,
          .Route = {}};
}

Result<devicePolicyFileSnapshot> snapshotDevicePolicyFile(const std::string& path) { return SnapshotPolicyFile(path); }

// Only an existing file registers its directory with the rollback sweep before the write. A
// missing one goes straight to RestoreFileSnapshot with existed false.
Status restoreDevicePolicyFile(const devicePolicyFileSnapshot& f) {
  // Never in place: a unique temporary file beside it, flushed, renamed.
  if (f.Exists) RollbackSweep().FirstWriteTo(DirOf(f.Path));
  return RestoreFileSnapshot(f.Path, {.bytes = f.Data, .mode = f.Mode, .existed = f.Exists}, kRollbackTempPrefix);
}

// The match is exact and case-sensitive: "Available" or "" both become "error".
std::string NormalizeCapabilityState(std::string_view state) {
  for (std::string_view known : {"available", "disabled", "unsupported", "not_installed", "error"}) {
    if (state == known) return std::string(state);
  }
  return "error";
}

// A null runner or null restriction steps fall back to the system's own. rate_limit may stay null
// until SetRateLimit supplies one.
systemDevicePolicyStore::systemDevicePolicyStore(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                                                 std::shared_ptr<ratelimit::RateLimitModule> rate_limit,
                                                 DevicePolicyLanServices services,
                                                 std::shared_ptr<ports::CommandRunner> runner,
                                                 std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions)
    : inventory_(std::move(inventory)),
      services_(std::move(services)),
      runner_(runner ? std::move(runner) : ports::NewSystemCommandRunner()),
      restrictions_(restrictions ? std::move(restrictions) : policystore::NewSystemDeviceRestrictionSystem()),
      rate_limit_(std::move(rate_limit)) {}

// A copy is taken under the mutex, so a caller can keep using the module after the lock is
// released while SetRateLimit runs concurrently.
std::shared_ptr<ratelimit::RateLimitModule> systemDevicePolicyStore::RateLimit() const {
  std::lock_guard lk(rate_limit_mu_);
  return rate_limit_;
}

bool systemDevicePolicyStore::HasRateLimit() const { return RateLimit() != nullptr; }

// Assigns only while no module is set; once one is set, later calls change nothing.
void systemDevicePolicyStore::SetRateLimit(std::shared_ptr<ratelimit::RateLimitModule> rate_limit) {
  std::lock_guard lk(rate_limit_mu_);
  if (!rate_limit_) rate_limit_ = std::move(rate_limit);
}

// The list is read through a second call, ListRules, after Get, so it may differ from what Get
// saw. A failed policy read fails the whole result, while a failed list read is only kept in
// statics.
Result<DevicePolicyWithStatics> devicePolicyStore::GetWithStatics(const Context& ctx, std::string_view device_id) {
  Result<models::DevicePolicy> policy = Get(ctx, device_id);
  if (!policy) return Fail(policy.error());
  DevicePolicyWithStatics out{.policy = std::move(*policy), .statics = {}};
  if (Result<DevicePolicyRulesResult> rules = ListRules(ctx)) {
    out.statics = std::move(rules->static_rules);
  } else {
    out.statics = Fail(rules.error());
  }
  return out;
}

// Reuses the system GetWithStatics and drops the list, so Get and GetWithStatics share one read
// path.
Result<models::DevicePolicy> systemDevicePolicyStore::Get(const Context& ctx, std::string_view device_id) {
  Result<DevicePolicyWithStatics> read = GetWithStatics(ctx, device_id);
  if (!read) return Fail(read.error());
  return std::move(read->policy);
}

Result<DevicePolicyWithStatics> systemDevicePolicyStore::GetWithStatics(const Context& ctx,
                                                                        std::string_view device_id) {
  // 1. The device.
  if (!inventory_) return Fail(kErrInventoryUnavailable);
  // A failed inventory snapshot is returned as is. A null list, a list without a result, or no
  // exactly matching id all give "device was not found".
  Result<devices::InventoryList> list = inventory_->Snapshot(ctx);
  if (!list) return Fail(list.error());
  const devices::DeviceInventoryItem* item = nullptr;
  if (*list && (*list)->result) {
    for (const devices::DeviceInventoryItem& d : (*list)->result->devices) {
      if (d.device_id == device_id) {
        item = &d;
        break;
      }
    }
  }
  if (item == nullptr) return Fail(kErrDeviceNotFound);

  // 2. Addresses.
  std::string ipv4;
  bool has_ipv6 = false;
  for (const devices::DeviceInventoryAddress& a : item->addresses.current) {
    if (a.family == 4) ipv4 = a.address;
    if (a.family == 6) has_ipv6 = true;
  }

  // 3. Defaults.
  models::DevicePolicy p;
  p.device_id = item->device_id;
  p.display_name = item->display_name;
  p.mac = item->mac;
  p.current_ipv4 = ipv4;
  p.static_policy = models::DeviceStaticPolicy{};
  p.speed = models::DeviceSpeedPolicy{};
  p.access = models::DeviceAccessPolicy{.network_access = true};
  p.capabilities["static"] = Cap("available");
  p.capabilities["speed"] = Cap("not_installed", kReasonSpeedNotInstalled);
  p.capabilities["access"] = Cap("available");
  // These references are taken after all three keys exist, and the later steps replace the
  // capabilities through them.
  models::Capability& static_cap = p.capabilities["static"];
  models::Capability& speed_cap = p.capabilities["speed"];
  models::Capability& access_cap = p.capabilities["access"];

  // 4. The firewall.
  const std::string dir = restrictions_->ConfigDir();
  // An unknown firewall state is normalised to "error". The "retry" action is added only when the
  // raw state is exactly "error".
  policystore::DeviceCapability fw = policystore::firewallCapabilityAt(dir);
  access_cap = Cap(NormalizeCapabilityState(fw.State), fw.Reason);
  if (fw.State == "error") access_cap.actions.push_back({.kind = "retry", .target = "", .requiresConfirmation = false});

  // 5. A reservation needs both.
  if (p.mac.empty() || p.current_ipv4.empty()) static_cap = Cap("disabled", kReasonStaticNeedsAddress);

  // 6. The page's speed-limit capability, copied as it is.
  if (services_.capabilities) {
    // If the reader fails or returns nothing, speed keeps "not_installed" from the defaults. Only
    // state, reason and actions are copied, so desiredRetained stays false.
    auto caps = services_.capabilities(ctx);
    if (caps && *caps) {
      if (auto it = (*caps)->find("device_speed_limit"); it != (*caps)->end()) {
        speed_cap.state = it->second.state;
        speed_cap.reason = it->second.reason;
        speed_cap.actions = it->second.actions;
      }
    }
  }

  // 7. Without a MAC nothing can be matched.
  if (p.mac.empty()) {
    // This runs after the page's capability is copied, so a speed capability reported "available"
    // is still disabled without a MAC. A state such as "not_installed" is kept.
    if (speed_cap.state == "available") speed_cap = Cap("disabled", kReasonNeedsMAC);
    if (access_cap.state == "available") access_cap = Cap("disabled", kReasonNeedsMAC);
  }

  // 8. The reservation.
  const std::string mac_normal = net::NormalizeInventoryMAC(p.mac);
  // The list starts as a failure, so a missing service is reported in the returned statics while
  // the policy read goes on. In either failure case the reservation stays at the default, off.
  Result<std::vector<dhcp::LANStaticAssigned>> statics = Fail(kErrStaticListUnavailable);
  if (services_.static_devices) {
    statics = services_.static_devices(ctx);
    if (statics) {
      for (const dhcp::LANStaticAssigned& s : *statics) {
        // The first reservation whose MAC matches wins; later entries for the same MAC are
        // ignored.
        if (!SameDeviceMAC(mac_normal, s.assignedMac)) continue;
        p.static_policy = models::DeviceStaticPolicy{.enabled = true,
                                                     .assigned_ip = s.assignedIP,
                                                     .bind_ip = s.bindIP,
                                                     .hostname = s.hostname,
                                                     .tag_name = s.tagName,
                                                     .tag_title = s.tagTitle};
        break;
      }
    }
  }

  // 9. The block.
  if (access_cap.state == "available") {
    Result<bool> allowed = policystore::readDeviceAccessPolicyAt(dir, p.mac);
    if (!allowed) {
      access_cap = Cap("error", "access_rules_unavailable");
    } else {
      p.access->network_access = *allowed;
    }
  }

  // 10./11. The speed limit.
  if (auto rl = RateLimit()) {
    // On success, the enforcement report and the stored policy replace the defaults. When speed is
    // not "available", desiredRetained records whether an enabled limit is still stored. A failure
    // marks "error" only when speed was "available".
    Result<ratelimit::RateLimitInspection> seen = rl->Inspect(ctx, RateLimitTargetOf(p, has_ipv6));
    if (!seen) {
      if (speed_cap.state == "available") speed_cap = Cap("error", "speed_rules_unavailable");
    } else {
      p.rate_limit = seen->enforcement;
      p.speed = seen->policy;
      if (speed_cap.state != "available") speed_cap.desiredRetained = seen->policy.enabled;
    }
  } else if (!p.current_ipv4.empty()) {
    // Without a module, the eqos rule is looked up by current IPv4. An empty Section means there
    // is no rule, so speed stays off. A device without an IPv4 skips this lookup entirely.
    Result<policystore::speedPolicySnapshot> rule = policystore::readDeviceSpeedPolicyAt(dir, p.current_ipv4);
    if (!rule) {
      if (speed_cap.state == "available") speed_cap = Cap("error", "speed_rules_unavailable");
    } else if (!rule->Section.empty()) {
      p.speed = models::DeviceSpeedPolicy{.enabled = true, .upload_speed = rule->Upload, .download_speed = rule->Download};
    }
  }
  return DevicePolicyWithStatics{.policy = std::move(p), .statics = std::move(statics)};
}

// The static list is required. The speed list is best effort: a missing service or a failed read
// leaves it empty.
Result<DevicePolicyRulesResult> systemDevicePolicyStore::ListRules(const Context& ctx) {
  DevicePolicyRulesResult out;
  if (!services_.static_devices) return Fail(kErrStaticListUnavailable);
  auto statics = services_.static_devices(ctx);
  if (!statics) return Fail(statics.error());
  out.static_rules = std::move(*statics);
  if (services_.speed_limited_devices) {
    if (auto speed = services_.speed_limited_devices(ctx)) out.speed = std::move(*speed);
  }
  return out;
}

// Provider-side backup happens only for "speed" when the provider in force is not eqos and at
// least one policy is given. Only the front policy is used, with a default speed policy when it
// has none. Otherwise "speed" snapshots the eqos file, and any kind other than speed or access,
// unknown ones included, snapshots the DHCP file.
Result<std::shared_ptr<const devicePolicyBackup>> systemDevicePolicyStore::Backup(
    const Context& ctx, std::string_view kind, std::span<const models::DevicePolicy> policies) {
  auto backup = std::make_shared<systemDevicePolicyBackup>();
  backup->Kind = std::string(kind);
  std::vector<std::string> paths;
  if (kind == "speed") {
    if (rateLimitProviderOtherThanEqos(ctx, RateLimit().get()) && !policies.empty()) {
      const models::DevicePolicy& p = policies.front();
      backup->RateLimit = rateLimitPolicyBackup{
          .Target = RateLimitTargetOf(p),
          .Policy = p.speed.value_or(models::DeviceSpeedPolicy{})};
      return std::shared_ptr<const devicePolicyBackup>(std::move(backup));
    }
    paths = {restrictions_->ConfigDir() + "/eqos"};
  } else if (kind == "access") {
    const std::string dir = restrictions_->ConfigDir();
    // The firewall file comes first and the include second; Restore writes them back in this
    // order.
    paths = {dir + "/firewall", policystore::accessIncludePath(dir)};
  } else {
    paths = {kDhcpConfigPath};
  }
  for (const std::string& path : paths) {
    // The first snapshot failure aborts the backup, and snapshots already taken are discarded.
    Result<devicePolicyFileSnapshot> f = SnapshotPolicyFile(path);
    if (!f) return Fail(f.error());
    backup->Files.push_back(std::move(*f));
  }
  return std::shared_ptr<const devicePolicyBackup>(std::move(backup));
}

Status systemDevicePolicyStore::Apply(const Context& ctx, const models::DevicePolicyApplyRequest& req,
                                      const models::DevicePolicy& current) {
  // Only access and speed are queued, returning Ok without writing anything. A "static" change
  // falls through and is written at once, even inside a batch.
  if (groupBatchAccumulator* batch = groupBatchFrom(ctx); batch && (req.kind == "access" || req.kind == "speed")) {
    batch->restrictions.push_back({.request = req, .current = current});
    return Ok();
  }
  if (req.kind == "speed") {
    // A request without a speed block applies an empty DeviceSpeedPolicy. With a module, the
    // module writes the limit. Without one, the eqos rule is keyed by current IPv4 and MAC, then
    // the "eqos" configs are applied; a failed write returns before that apply.
    const models::DeviceSpeedPolicy speed = req.speed.value_or(models::DeviceSpeedPolicy{});
    if (auto rl = RateLimit()) {
      return rl->Apply(ctx, RateLimitTargetOf(current), speed);
    }
    if (Status s = policystore::writeDeviceSpeedPolicyAt(restrictions_->ConfigDir(), current.current_ipv4,
                                                         current.mac, current.display_name, speed.enabled,
                                                         speed.upload_speed, speed.download_speed);
        !s) {
      return s;
    }
    return restrictions_->ApplyConfigs(ctx, {"eqos"});
  }
  if (req.kind == "access") {
    // A request without an access block counts as blocking (allowed false). A failed rule write
    // returns before the firewall restart.
    const bool allowed = req.access ? req.access->network_access : false;
    if (Status s = policystore::writeDeviceAccessPolicyAt(restrictions_->ConfigDir(), current.mac, allowed);
        !s) {
      return s;
    }
    return restrictions_->RestartFirewall(ctx);
  }
  if (req.kind == "static") {
    if (!services_.apply_static_locked) return Fail("static assignment writer is unavailable");
    const models::DeviceStaticPolicy want = req.static_policy.value_or(models::DeviceStaticPolicy{});
    const bool had = current.static_policy && current.static_policy->enabled;
    // The action is chosen from the wanted and current state. Wanted off gives "delete"; wanted on
    // with a current enabled reservation gives "modify"; otherwise "add". For example, an enabled
    // reservation moved to a new IP is a "modify".
    dhcp::StaticAssignmentWriteInput in{.Action = !want.enabled ? "delete" : (had ? "modify" : "add"),
                                        .AssignedMAC = current.mac,
                                        .AssignedIP = want.assigned_ip,
                                        .BindIP = want.bind_ip,
                                        .Hostname = want.hostname,
                                        .TagName = want.tag_name,
                                        .TagTitle = want.tag_title,
                                        .MaterializeAutoTag = false};
    return services_.apply_static_locked(ctx, in);
  }
  // An unknown kind fails without writing anything.
  return Fail(kErrUnsupportedKind);
}

Status systemDevicePolicyStore::Restore(const Context& ctx, const devicePolicyBackup* backup) {
  // Only this store's backup type is accepted; a null pointer or any other type fails as an
  // invalid snapshot.
  const auto* b = dynamic_cast<const systemDevicePolicyBackup*>(backup);
  if (b == nullptr) return Fail(kErrInvalidSnapshot);
  // A provider backup is re-applied through the module set now, and no file is restored and no
  // command runs. If there is no module, the restore fails.
  if (b->RateLimit) {
    auto rl = RateLimit();
    if (!rl) return Fail(kErrRollbackProviderUnavailable);
    return rl->Apply(ctx, b->RateLimit->Target, b->RateLimit->Policy);
  }
  // The first failed file restore returns at once: later files stay as they are and no service
  // command runs.
  for (const devicePolicyFileSnapshot& f : b->Files) {
    if (Status s = restoreDevicePolicyFile(f); !s) return s;
  }
  // Every step runs and is checked: the files are back, so the restart is
  // still worth making after a failed reload, and a failed reload is
  // reported even when the restart succeeds.
  std::vector<std::vector<std::string>> steps = {{"reload_config"}};
  // "reload_config" always runs first, and the kind's restart is appended when RestartFor gives
  // one.
  if (auto restart = RestartFor(b->Kind)) steps.push_back(std::move(*restart));
  std::optional<Error> first;
  for (const std::vector<std::string>& argv : steps) {
    ports::CommandResult r = runner_->Run(ctx, argv);
    // Only the first failure is kept, wrapped with "restore policy services". If both reload and
    // restart fail, the reload's error is the one returned.
    if (!r.status && !first) first = Error::Wrap(kErrRestoreServices, r.status.error());
  }
  if (first) return Fail(std::move(*first));
  return Ok();
}

}  // namespace tl::devicepolicy
