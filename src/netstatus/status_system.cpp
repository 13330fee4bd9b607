// The router's side of the status: the interface dump, the UCI tree, the
// setup mark through the uci command line.
#include "exec/runner.h"
#include "netstatus/status.h"
#include "ports/package_lock.h"
#include "uci/uci.h"

namespace tl::netstatus {

Result<StatusRead> defaultNetworkStatusReader::Read(const Context&) {
  Result<net::DefaultInterfaces> out = source_();
  if (!out) return Fail(out.error());
  StatusRead read;
  // Without an IPv4 default route the WAN's names stand in, and nothing of
  // IPv4 is reported.
  net::DefaultInterface v4 = out->ipv4;
  const bool have_v4 = !v4.ip.empty();
  if (!have_v4) {
    v4 = net::DefaultInterface{};
    v4.interfaceName = "wan";
    v4.deviceName = "eth0";
  } else if (v4.interfaceName.empty()) {
    v4.interfaceName = "wan";
    if (v4.deviceName.empty()) v4.deviceName = "eth0";
  }
  (void)uci::LoadConfig("network", true);  // a failed reload keeps what the tree has
  auto [peerdns, has_peerdns] = uci::GetLast("network", v4.interfaceName, "peerdns");
  if (v4.proto == "static" || (has_peerdns && peerdns == "0")) {
    read.dns.proto = "manual";
    read.dns.dns_list = uci::Get("network", v4.interfaceName, "dns").first;
  } else {
    read.dns.proto = "auto";
    read.dns.dns_list = v4.dns;
  }
  if (have_v4) {
    read.snapshot.ipv4 = IPv4Snapshot{
        .address = v4.ip, .mask = v4.mask, .proto = v4.proto, .gateway = v4.gateway, .uptime_seconds = v4.upTime};
  }
  read.snapshot.ipv6_addr = out->ipv6.ip;
  read.snapshot.resolved_if_name = v4.interfaceName;
  return read;
}

void markSetupFinish(const Context& ctx) {
  ports::PackageLock held = ports::LockPackage("tessalune");
  (void)uci::LoadConfig("tessalune", true);
  if (uci::GetLast("tessalune", "main", "setup").first == "1") return;
  // Its failure is ignored: the next finished setup tries again.
  (void)exec::BatchRun(ctx, {"uci -q set tessalune.main.setup=1", "uci commit tessalune"}, 0);
}

}  // namespace tl::netstatus
