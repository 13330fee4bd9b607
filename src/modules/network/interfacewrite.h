// The interface configuration writer: the page sends the complete desired set
// of logical interfaces (protocol, ports, firewall zone); this turns it into
// `uci` batches on "network" and "firewall", runs them, then commits and
// announces both packages.
//
//   interfacewrite::Service svc(interfacewrite::NewDefaultStore(view),
//                               std::make_shared<interfacewrite::defaultNetworkInterfaceConfigApply>());
//   auto r = svc.ApplyConfigSet(ctx, {.configs = {lan, wan}});  // {"success":0}
//
// Safety: every name comes from the request, so names are checked before
// anything is read or staged (a "." "=" or "@" would change which entry a
// command touches); a request that keeps no interface is refused (it would
// delete the LAN and cut the router off); the firewall and network locks are
// held from the snapshot to the commit; each batch ends at its first failing
// line, and after any failure the staged changes of both packages are
// reverted, so no later commit applies half a plan. A package already
// committed when a later step fails stays committed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/network/interfaceinventory.h"
#include "modules/network/records.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"

namespace tl::network::interfacewrite {

// The answer to a request that cannot be used (the area's request error).
inline constexpr const char* kRequestInvalid = kRequestDecodeFailed;

struct Input {
  std::vector<std::optional<NetworkInterfaceConfig>> configs;  // nullopt entries are skipped
};

// One "device" section of the network package.
struct DeviceSnapshot {
  std::string section_name;  // its name, or "@device[i]" when unnamed
  std::string name;          // last value of `name`
  bool has_ports = false;    // `ports` holds a value
};
using FirewallZoneSnapshot = interfaceinventory::FirewallZoneSnapshot;

struct Snapshot {
  // The configuration view's interfaces (no "dhcpv6", "docker", "loopback").
  std::vector<NetworkInterfaceInfo> interfaces;
  std::vector<DeviceSnapshot> device_sections;
  std::vector<FirewallZoneSnapshot> firewall_zones;
  // The network package's interface sections: name -> whether `device` is
  // set. Delete lines are written only for what is there, so a failing line
  // is always a real failure.
  std::map<std::string, bool> interface_sections;
};

// Each group (and the delete lines together) runs as one batch.
struct CommandPlan {
  std::vector<std::string> delete_commands;
  std::vector<std::vector<std::string>> bridge_commands;
  std::vector<std::vector<std::string>> interface_commands;
  std::vector<std::vector<std::string>> firewall_commands;
};

class Store {
 public:
  virtual ~Store() = default;
  // Each batch in plan order, each ending at its first failing line; the
  // first failing batch stops the plan and is the error.
  virtual Status ApplyPlan(const Context& ctx, const CommandPlan& plan) = 0;
  // For "lan", the virtual-machine links that exist are appended.
  virtual std::vector<std::string> NormalizeDevices(const std::string& name, const std::vector<std::string>& devices) = 0;
  virtual Result<Snapshot> ReadSnapshot(const Context& ctx) = 0;
  // The named packages' locks, taken together in ascending name order.
  virtual ports::PackageLock Lock(std::vector<std::string_view> packages) = 0;
  // Drops what is staged for the packages ("uci revert <package>").
  virtual void Revert(const Context& ctx, const std::vector<std::string>& packages) = 0;
};

class PackageApply {  // the use case's `apply` port
 public:
  virtual ~PackageApply() = default;
  // Commit and announce each package in order, each line checked.
  virtual Status Apply(const Context& ctx, const std::vector<std::string>& packages) = 0;
};

// Names checked before anything runs: the interface name is a UCI section
// name, each device a kernel link name, the zone empty or a section name,
// the protocol without a control character (HasControlByte); at least one
// entry is not null.
Status ValidateInput(const Input& in);

// "uci del network.'<name>'" for each non-empty name, each followed by
// "uci del_list firewall.'<zone>'.network='<name>'" for every zone that lists
// it, so the name leaves its zones with the interface.
std::vector<std::string> BuildDeleteCommands(const std::vector<std::string>& names,
                                             const std::vector<FirewallZoneSnapshot>& zones);
// The bridge "br-<name>": the first device section of that name gets its
// ports replaced, else a new unnamed bridge section is added ("@device[-1]").
std::vector<std::string> BuildBridgePlan(const NetworkInterfaceConfig& config, const std::vector<std::string>& devices,
                                         const std::vector<DeviceSnapshot>& sections);
// The interface's type, protocol and device; `has_device` says whether its
// section has a device to delete first.
std::vector<std::string> BuildInterfacePlan(const NetworkInterfaceConfig& config, const std::string& device,
                                            bool bridged, bool has_device);
// Nothing when some zone lists the interface already or no zone has the
// requested name; else the last such zone gets it.
std::vector<std::string> BuildFirewallBindingPlan(const NetworkInterfaceConfig& config,
                                                  const std::vector<FirewallZoneSnapshot>& zones);

class Service {
 public:
  Service(std::shared_ptr<Store> store, std::shared_ptr<PackageApply> apply)
      : store_(std::move(store)), apply_(std::move(apply)) {}
  Result<json::SDKNormalResponse> ApplyConfigSet(const Context& ctx, const Input& in);

 private:
  CommandPlan Plan(const std::vector<const NetworkInterfaceConfig*>& configs, const Snapshot& snap);

  std::shared_ptr<Store> store_;
  std::shared_ptr<PackageApply> apply_;
};

// ---- defaults ----
// The configuration view's interfaces.
using InterfacesFn = std::function<Result<std::vector<NetworkInterfaceInfo>>(const Context&)>;
// Whether a kernel network interface of that name exists.
using LinkExistsFn = std::function<bool(const std::string&)>;
bool KernelLinkExists(const std::string& name);

// "lan" gets each of "dsm-ext", "pve-ext", "vm-ext" that exists appended,
// in that order, after the requested devices; other names keep theirs.
std::vector<std::string> NormalizeDevicesWith(const std::string& name, const std::vector<std::string>& devices,
                                              const LinkExistsFn& exists);

// The router's own store: the view through `interfaces`, the UCI tree
// re-read under the locks, batches and `uci revert` through `runner` (the
// system's when null), the process-wide package locks.
std::shared_ptr<Store> NewDefaultStore(InterfacesFn interfaces, LinkExistsFn exists = KernelLinkExists,
                                       std::shared_ptr<ports::CommandRunner> runner = nullptr);

// The commit-and-announce lines of each package through `runner` (the
// system's when null), ending at the first that fails.
class defaultNetworkInterfaceConfigApply final : public PackageApply {
 public:
  explicit defaultNetworkInterfaceConfigApply(std::shared_ptr<ports::CommandRunner> runner = nullptr);
  Status Apply(const Context& ctx, const std::vector<std::string>& packages) override;

 private:
  std::shared_ptr<ports::CommandRunner> runner_;
};

}  // namespace tl::network::interfacewrite
