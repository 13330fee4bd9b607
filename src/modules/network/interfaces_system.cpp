// The router's side of the interface inventory and the configuration writer:
// `ip` and sysfs, the interface dump over ubus, the UCI tree, shell batches.
#include <net/if.h>

#include "exec/runner.h"
#include "exec/ubus.h"
#include "modules/network/interfaceinventory.h"
#include "modules/network/interfacewrite.h"
#include "ports/package_lock.h"
#include "uci/uci.h"

namespace tl::network {
namespace {

// The firewall's zones as the tree holds them now (callers reload first).
std::vector<interfaceinventory::FirewallZoneSnapshot> ZonesInTree() {
  // Reads only what the tree holds now, so the caller must load "firewall" first. Each zone keeps
  // its section name, the last `name` value and the whole `network` list. Only the `.first` part
  // of each lookup is used, so any second part a lookup returns is not checked here.
  std::vector<interfaceinventory::FirewallZoneSnapshot> out;
  for (const std::string& sec : uci::GetSections("firewall", "zone").first) {
    interfaceinventory::FirewallZoneSnapshot z;
    z.section_name = sec;
    z.name = uci::GetLast("firewall", sec, "name").first;
    z.networks = uci::Get("firewall", sec, "network").first;
    out.push_back(std::move(z));
  }
  return out;
}

}  // namespace

namespace interfaceinventory {

Result<std::vector<NetworkPortInfo>> getPortStatus(const Context& ctx) {
  // A function-local static is built once, on the first call, and that runner is shared by every
  // later call; C++ makes that first initialisation thread-safe.
  static const std::shared_ptr<ports::CommandRunner> runner = ports::NewSystemCommandRunner();
  Result<std::vector<IpInterface>> links = GetIpInterface(ctx, *runner);
  if (!links) return Fail(links.error());
  return PortsFromLinks(*links, kSysfsRoot);
}

Result<json::Lenient> ReadInterfaceDump(const Context& ctx) { return exec::UbusCall(ctx, "network.interface dump"); }

Result<std::vector<FirewallZoneSnapshot>> ReadFirewallZones() {
  // The package is reloaded before the zones are read, so ZonesInTree sees the current tree. A
  // load failure is returned here, whereas ReadSnapshot ignores one.
  if (Status s = uci::LoadConfig("firewall", true); !s) return Fail(s.error());
  return ZonesInTree();
}

}  // namespace interfaceinventory

namespace interfacewrite {

// if_nametoindex returns 0 when no interface has that name, so any non-zero index means the link
// exists.
bool KernelLinkExists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

namespace {

std::shared_ptr<ports::CommandRunner> OrSystem(std::shared_ptr<ports::CommandRunner> runner) {
  // A null runner becomes the system's runner, so `runner_` is never null in either class that
  // uses this.
  return runner ? std::move(runner) : ports::NewSystemCommandRunner();
}

class DefaultStore final : public Store {
 public:
  DefaultStore(InterfacesFn interfaces, LinkExistsFn exists, std::shared_ptr<ports::CommandRunner> runner)
      : interfaces_(std::move(interfaces)), exists_(std::move(exists)), runner_(OrSystem(std::move(runner))) {}

  // Batches are collected in plan order: the delete lines as one batch, then each non-empty
  // bridge, interface and firewall group. For example, 3 delete lines, bridge groups [A, empty]
  // and interface group [B] give 3 batches, and the empty group is dropped.
  Status ApplyPlan(const Context& ctx, const CommandPlan& plan) override {
    std::vector<const std::vector<std::string>*> batches;
    if (!plan.delete_commands.empty()) batches.push_back(&plan.delete_commands);
    for (const auto* groups : {&plan.bridge_commands, &plan.interface_commands, &plan.firewall_commands}) {
      for (const auto& g : *groups) {
        if (!g.empty()) batches.push_back(&g);
      }
    }
    for (const auto* b : batches) {
      // The first failing batch's status is returned and later batches never run. Lines staged by
      // earlier batches stay staged until the caller reverts them.
      ports::CommandResult r = runner_->Batch(ctx, exec::StopOnFailureScript(*b));
      if (!r.status) return r.status;
    }
    return Ok();
  }

  std::vector<std::string> NormalizeDevices(const std::string& name, const std::vector<std::string>& devices) override {
    return NormalizeDevicesWith(name, devices, exists_);
  }

  Result<Snapshot> ReadSnapshot(const Context& ctx) override {
    Snapshot snap;
    // A failing view ends the read before any UCI package is loaded.
    Result<std::vector<NetworkInterfaceInfo>> view = interfaces_(ctx);
    if (!view) return Fail(view.error());
    snap.interfaces = std::move(*view);
    // A package that cannot be read has no sections: the plan then adds
    // rather than edits.
    static_cast<void>(uci::LoadConfig("network", true));
    // Each device section becomes a DeviceSnapshot. `has_ports` is true only when `ports` holds a
    // value, which tells BuildBridgePlan to delete the old list before it refills it.
    for (const std::string& sec : uci::GetSections("network", "device").first) {
      DeviceSnapshot d;
      d.section_name = sec;
      d.name = uci::GetLast("network", sec, "name").first;
      d.has_ports = !uci::Get("network", sec, "ports").first.empty();
      snap.device_sections.push_back(std::move(d));
    }
    for (const std::string& sec : uci::GetSections("network", "interface").first) {
      // The value is true when the section sets `device`. Plan uses it to decide whether a delete
      // line must come before the new device.
      snap.interface_sections[sec] = !uci::Get("network", sec, "device").first.empty();
    }
    // A firewall load failure is ignored here. The zones then come out empty, so the plan writes
    // no del_list or binding lines.
    static_cast<void>(uci::LoadConfig("firewall", true));
    snap.firewall_zones = ZonesInTree();
    return snap;
  }

  ports::PackageLock Lock(std::vector<std::string_view> packages) override {
    return ports::LockPackages(std::move(packages));
  }

  void Revert(const Context& ctx, const std::vector<std::string>& packages) override {
    for (const std::string& p : packages) {
      // A name that fails ValidPackageName is skipped because it would be pasted into a shell
      // line. Each package is reverted in its own batch, and the result is discarded, so one
      // failure does not stop the rest.
      if (!uci::ValidPackageName(p)) continue;
      static_cast<void>(runner_->Batch(ctx, {"uci revert " + p}));
    }
  }

 private:
  // `interfaces_` supplies the configuration view and `exists_` tests kernel links for
  // NormalizeDevicesWith. `runner_` is set through OrSystem, so it is never null.
  InterfacesFn interfaces_;
  LinkExistsFn exists_;
  std::shared_ptr<ports::CommandRunner> runner_;
};

}  // namespace

std::shared_ptr<Store> NewDefaultStore(InterfacesFn interfaces, LinkExistsFn exists,
                                       std::shared_ptr<ports::CommandRunner> runner) {
  return std::make_shared<DefaultStore>(std::move(interfaces), std::move(exists), std::move(runner));
}

defaultNetworkInterfaceConfigApply::defaultNetworkInterfaceConfigApply(std::shared_ptr<ports::CommandRunner> runner)
    : runner_(OrSystem(std::move(runner))) {}

Status defaultNetworkInterfaceConfigApply::Apply(const Context& ctx, const std::vector<std::string>& packages) {
  // The commit-and-apply lines for all the packages run as one batch that stops at the first
  // failing line. If the lines cannot be built, nothing runs and that error is returned.
  Result<exec::Commands> lines = exec::UciCommitAndApplyLines(packages);
  if (!lines) return Fail(lines.error());
  return runner_->Batch(ctx, exec::StopOnFailureScript(*lines)).status;
}

}  // namespace interfacewrite

}  // namespace tl::network
