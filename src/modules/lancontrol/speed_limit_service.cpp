/*
 * Turns the LAN control page's speed-limit requests into write inputs, writes one device rule or
 * the eqos module switch under package locks, and assembles the list of limited and blocked
 * devices. A rule write is checked first, then the locks are taken, the current matches read, a
 * plan built and written through the store, and only after a successful write are the packages
 * committed and announced. The Locked variants take no lock, so their caller must already hold the
 * same package locks. The list reads rule lists as its one required source; inventory and
 * hostnames only add to the result.
 */
#include "modules/lancontrol/speed_limit_service.h"

#include "core/text.h"
#include "devices/network_device_list.h"
#include "dhcp/dhcp_rules.h"
#include "ports/package_lock.h"

namespace tl::lancontrol {
namespace {

class DefaultLanSpeedLimitRuleStore final : public LanSpeedLimitRuleStore {
 public:
  Result<policystore::SpeedLimitRuleLists> ReadRuleLists(const Context&) override {
    return policystore::ReadRuleLists();
  }
};

// Fails only when the network device list fails; otherwise the devices go through policystore's
// inventory builder.
class DefaultInventoryReader final : public LanSpeedLimitedDeviceInventoryReader {
 public:
  Result<policystore::LanSpeedLimitedDeviceInventorySnapshot> ReadInventory(const Context& ctx) override {
    Result<devices::DeviceListResponse> list = devices::NetworkDeviceList(ctx);
    if (!list) return Fail(list.error());
    return policystore::buildLanSpeedLimitedDeviceInventory(list->devices);
  }
};

class DefaultHostnameReader final : public SpeedLimitHostnameReader {
 public:
  Result<std::map<std::string, std::string>> ReadHostnames(const Context&) override {
    return policystore::ReadSpeedLimitHostnames();
  }
};

// Action, MAC present unless "delete"; for "add" and "modify" a MAC of six
// hex pairs, a plain IPv4 address, an address for a limit. The MAC comes
// back in the speed-limit form.
Result<SpeedLimitWriteInput> CheckSpeedLimitRuleInput(SpeedLimitWriteInput in) {
  // The MAC presence check trims, so "  " fails here with "mac is required", though
  // SpeedLimitWriteInputFromRequest, which does not trim, lets it through.
  if (in.Action.empty()) return Fail("action is required");
  if (in.Action != "delete" && TrimSpace(in.MAC).empty()) return Fail("mac is required");
  // Normalized before the format check, so validSpeedLimitMAC sees the speed-limit form; a delete
  // is normalized too but never format-checked.
  in.MAC = policystore::normalizeLanSpeedLimitedDeviceMAC(in.MAC);
  // What an add or modify writes becomes firewall and eqos configuration:
  // it must be a MAC and an address. A delete writes no request text.
  if (in.Action == "add" || in.Action == "modify") {
    if (!in.MAC.empty() && !policystore::validSpeedLimitMAC(in.MAC)) return Fail(std::string(kInvalidSpeedLimitMAC));
    if (!in.IP.empty() && !dhcp::plainIPv4(in.IP)) return Fail(std::string(kInvalidSpeedLimitIP));
    // A modify with NetworkAccess true and an empty IP fails with kInvalidSpeedLimitIP, while an
    // empty IP without NetworkAccess passes.
    if (in.NetworkAccess && in.IP.empty()) return Fail(std::string(kInvalidSpeedLimitIP));
  }
  return in;
}

}  // namespace

Result<SpeedLimitWriteInput> SpeedLimitWriteInputFromRequest(const LANCtrlSpeedLimitItem& req) {
  if (req.action.empty()) return Fail("action is required");
  if (req.action != "delete" && req.mac.empty()) return Fail("mac is required");
  return SpeedLimitWriteInput{.Action = req.action,
                              .IP = req.ip,
                              .MAC = AsciiUpper(req.mac),
                              .NetworkAccess = req.networkAccess,
                              .UploadSpeed = req.uploadSpeed,
                              .DownloadSpeed = req.downloadSpeed,
                              .Comment = req.comment};
}

std::vector<std::string> buildSpeedLimitModuleCommands(const SpeedLimitModuleInput& in) {
  // For Enabled true, upload 10 and download 50 this gives "uci set eqos.@eqos[0].enabled='1'",
  // "...upload='10'", "...download='50'", then "uci commit eqos".
  return {"uci set eqos.@eqos[0].enabled='" + std::string(in.Enabled ? "1" : "0") + "'",
          "uci set eqos.@eqos[0].upload='" + std::to_string(in.UploadSpeed) + "'",
          "uci set eqos.@eqos[0].download='" + std::to_string(in.DownloadSpeed) + "'", "uci commit eqos"};
}

std::shared_ptr<LanSpeedLimitRuleStore> NewDefaultLanSpeedLimitRuleStore() {
  return std::make_shared<DefaultLanSpeedLimitRuleStore>();
}
std::shared_ptr<LanSpeedLimitedDeviceInventoryReader> NewDefaultLanSpeedLimitedDeviceInventoryReader() {
  return std::make_shared<DefaultInventoryReader>();
}
std::shared_ptr<SpeedLimitHostnameReader> NewDefaultSpeedLimitHostnameReader() {
  return std::make_shared<DefaultHostnameReader>();
}

Status LanSpeedLimitWriteService::SetSpeedLimitModule(const Context& ctx, SpeedLimitModuleInput in) {
  // The lock lives in `held` until the return, so the config write and the apply both run under
  // it.
  ports::PackageLock held = store_->Lock({"eqos"});
  return SetSpeedLimitModuleLocked(ctx, in);
}

Status LanSpeedLimitWriteService::SetSpeedLimitModuleLocked(const Context& ctx, SpeedLimitModuleInput in) {
  // Only exact zeros are replaced: 0 and 0 become 200 and 2000, while a negative speed is passed
  // on unchanged.
  if (in.UploadSpeed == 0) in.UploadSpeed = 200;
  if (in.DownloadSpeed == 0) in.DownloadSpeed = 2000;
  // A failing config batch returns before Apply, so nothing is committed or announced.
  if (Status s = store_->ApplyModuleConfig(ctx, in); !s) return s;
  return apply_->Apply(ctx, {"eqos"});
}

Status LanSpeedLimitWriteService::UpsertSpeedLimitRule(const Context& ctx, SpeedLimitWriteInput in) {
  // Checking before locking means rejected input never waits on or holds the eqos and firewall
  // locks.
  Result<SpeedLimitWriteInput> checked = CheckSpeedLimitRuleInput(std::move(in));
  if (!checked) return Fail(checked.error());
  // The positions of the matches stay those of the files written.
  ports::PackageLock held = store_->Lock({"eqos", "firewall"});
  return WriteSpeedLimitRule(ctx, *checked);
}

Status LanSpeedLimitWriteService::UpsertSpeedLimitRuleLocked(const Context& ctx, SpeedLimitWriteInput in) {
  Result<SpeedLimitWriteInput> checked = CheckSpeedLimitRuleInput(std::move(in));
  if (!checked) return Fail(checked.error());
  return WriteSpeedLimitRule(ctx, *checked);
}

Status LanSpeedLimitWriteService::WriteSpeedLimitRule(const Context& ctx, const SpeedLimitWriteInput& in) {
  Result<policystore::SpeedLimitRuleMatches> matches = store_->ReadRuleMatches(ctx);
  if (!matches) return Fail(matches.error());
  SpeedLimitWritePlan plan = policystore::BuildSpeedLimitWritePlan(matches->eqos, matches->firewall, in);
  // An empty plan returns Ok without writing files or committing, so a repeated identical request
  // has no side effects.
  if (policystore::PlanIsEmpty(plan)) return Ok();
  if (Status s = store_->ApplyPlan(ctx, plan); !s) return s;
  return apply_->Apply(ctx, {"eqos", "firewall"});
}

Result<LANCtrlSpeedLimitResponse> LanSpeedLimitedDeviceListService::GetListSpeedLimitedDevices(const Context& ctx) {
  Result<policystore::SpeedLimitRuleLists> lists = rules_->ReadRuleLists(ctx);
  if (!lists) return Fail(lists.error());
  policystore::LanSpeedLimitedDeviceInventorySnapshot inv;
  if (inventory_) {
    // An inventory failure is dropped and the merge runs on an empty snapshot.
    if (auto r = inventory_->ReadInventory(ctx)) inv = std::move(*r);
  }
  LANCtrlSpeedLimitResponse out;
  // Hostnames are attached after the merge, so they reach blocked and limited entries alike; a
  // failed hostname read leaves the map empty.
  out.result = policystore::mergeLanSpeedLimitedDeviceLists(lists->blocks, lists->limits, inv);
  std::map<std::string, std::string> names;
  if (hostnames_) {
    if (auto r = hostnames_->ReadHostnames(ctx)) names = std::move(*r);
  }
  policystore::attachLanSpeedLimitedHostnames(out.result, names);
  return out;
}

}  // namespace tl::lancontrol
