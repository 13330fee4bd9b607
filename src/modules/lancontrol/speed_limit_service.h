// The first-generation speed limits and internet blocks of the LAN control
// page: one device rule's write, the eqos module switch and the list of
// limited and blocked devices, over the helpers of policystore/speed_limit.h.
//
//   LanSpeedLimitWriteService svc(NewDefaultLanSpeedLimitWriteStore(), NewDefaultLanPackageApply());
//   Status s = svc.UpsertSpeedLimitRule(ctx, {.Action = "add", .IP = "192.168.1.20", .MAC = "AA:BB:CC:DD:EE:FF",
//                                             .NetworkAccess = true, .UploadSpeed = 10, .DownloadSpeed = 50});
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/lancontrol/records.h"
#include "policystore/speed_limit.h"
#include "ports/uci_writer.h"

namespace tl::lancontrol {

using policystore::SpeedLimitModuleInput;
using policystore::SpeedLimitWriteInput;
using policystore::SpeedLimitWritePlan;

inline constexpr std::string_view kInvalidSpeedLimitMAC = "a valid MAC address is required";
inline constexpr std::string_view kInvalidSpeedLimitIP = "a valid IPv4 address is required";

// The page's request as the write's input: an empty "action" is "action is
// required", an empty "mac" (untrimmed) "mac is required" unless the action
// is "delete"; the MAC upper-cased, for a delete too.
Result<SpeedLimitWriteInput> SpeedLimitWriteInputFromRequest(const LANCtrlSpeedLimitItem& req);

// The module switch's lines, in order: enabled, upload, download, commit.
std::vector<std::string> buildSpeedLimitModuleCommands(const SpeedLimitModuleInput& in);

class LanSpeedLimitWriteStore {
 public:
  virtual ~LanSpeedLimitWriteStore() = default;
  // The module switch's lines in one batch that stops at the first failing
  // line (its error returned, nothing after it run).
  virtual Status ApplyModuleConfig(const Context& ctx, const SpeedLimitModuleInput& in) = 0;
  // The plan on a private tree of the configuration directory.
  virtual Status ApplyPlan(const Context& ctx, const SpeedLimitWritePlan& plan) = 0;
  virtual Result<policystore::SpeedLimitRuleMatches> ReadRuleMatches(const Context& ctx) = 0;
  // The process-wide locks of the packages, taken together.
  virtual ports::PackageLock Lock(std::vector<std::string_view> packages) = 0;
};
// Over policystore and the router's configuration directory.
std::shared_ptr<LanSpeedLimitWriteStore> NewDefaultLanSpeedLimitWriteStore();

class LanPackageApply {
 public:
  virtual ~LanPackageApply() = default;
  // Commit and "config.change" per package, in order.
  virtual Status Apply(const Context& ctx, const std::vector<std::string>& packages) = 0;
};
// Every commit and event checked in order (exec::UciCommitAndApplyChecked):
// the first failing line is the error and nothing after it runs.
std::shared_ptr<LanPackageApply> NewDefaultLanPackageApply();

class LanSpeedLimitWriteService {
 public:
  LanSpeedLimitWriteService(std::shared_ptr<LanSpeedLimitWriteStore> store, std::shared_ptr<LanPackageApply> apply)
      : store_(std::move(store)), apply_(std::move(apply)) {}

  // 0 upload becomes 200, 0 download 2000; under the eqos lock.
  Status SetSpeedLimitModule(const Context& ctx, SpeedLimitModuleInput in);
  // The same for a caller that holds the eqos lock already.
  Status SetSpeedLimitModuleLocked(const Context& ctx, SpeedLimitModuleInput in);
  // Checks (action, MAC present unless "delete"; for "add" and "modify" a
  // MAC of six hex pairs, a plain IPv4 address, an address for a limit),
  // then under the eqos and firewall locks: matches, plan, write (a write
  // that touches the firewall rebuilds the access include with it), apply. A
  // plan that changes nothing writes and applies nothing.
  Status UpsertSpeedLimitRule(const Context& ctx, SpeedLimitWriteInput in);
  // The same for a caller that holds the eqos and firewall locks already.
  Status UpsertSpeedLimitRuleLocked(const Context& ctx, SpeedLimitWriteInput in);

 private:
  Status WriteSpeedLimitRule(const Context& ctx, const SpeedLimitWriteInput& in);

  const std::shared_ptr<LanSpeedLimitWriteStore> store_;
  const std::shared_ptr<LanPackageApply> apply_;
};

class LanSpeedLimitRuleStore {
 public:
  virtual ~LanSpeedLimitRuleStore() = default;
  virtual Result<policystore::SpeedLimitRuleLists> ReadRuleLists(const Context& ctx) = 0;
};
std::shared_ptr<LanSpeedLimitRuleStore> NewDefaultLanSpeedLimitRuleStore();

class LanSpeedLimitedDeviceInventoryReader {
 public:
  virtual ~LanSpeedLimitedDeviceInventoryReader() = default;
  virtual Result<policystore::LanSpeedLimitedDeviceInventorySnapshot> ReadInventory(const Context& ctx) = 0;
};
// Over devices::NetworkDeviceList.
std::shared_ptr<LanSpeedLimitedDeviceInventoryReader> NewDefaultLanSpeedLimitedDeviceInventoryReader();

class SpeedLimitHostnameReader {
 public:
  virtual ~SpeedLimitHostnameReader() = default;
  virtual Result<std::map<std::string, std::string>> ReadHostnames(const Context& ctx) = 0;
};
std::shared_ptr<SpeedLimitHostnameReader> NewDefaultSpeedLimitHostnameReader();

class LanSpeedLimitedDeviceListService {
 public:
  // inventory and hostnames may be null; rules may not.
  LanSpeedLimitedDeviceListService(std::shared_ptr<LanSpeedLimitRuleStore> rules,
                                   std::shared_ptr<LanSpeedLimitedDeviceInventoryReader> inventory,
                                   std::shared_ptr<SpeedLimitHostnameReader> hostnames)
      : rules_(std::move(rules)), inventory_(std::move(inventory)), hostnames_(std::move(hostnames)) {}

  // Only the rule lists' error fails the call.
  Result<LANCtrlSpeedLimitResponse> GetListSpeedLimitedDevices(const Context& ctx);

 private:
  const std::shared_ptr<LanSpeedLimitRuleStore> rules_;
  const std::shared_ptr<LanSpeedLimitedDeviceInventoryReader> inventory_;
  const std::shared_ptr<SpeedLimitHostnameReader> hostnames_;
};

}  // namespace tl::lancontrol
