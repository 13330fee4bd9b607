// The router's side of the LAN DHCP settings: the store that reads packages
// "dhcp" and "network", the lease file and /etc/config/dhcp, and writes
// through a private tree with dnsmasq's reload check and the restore.
#include "core/read_file.h"
#include "core/sha256.h"
#include "core/text.h"
#include "dhcp/dhcp_rules.h"
#include "dhcp/router_context.h"
#include "modules/lancontrol/lan_dhcp_settings.h"
#include "net/address.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"
#include "uci/uci.h"

namespace tl::lancontrol {

namespace {

// Package name shared by every load, read and write below, so the read and the write always
// address the same UCI package.
constexpr std::string_view kDhcp = "dhcp";

class DefaultLanDHCPSettingsStore final : public LanDHCPSettingsStore {
 public:
  explicit DefaultLanDHCPSettingsStore(LanDHCPSettingsStoreDeps deps) : deps_(std::move(deps)) {}

  // Any load, prefix or file-read failure returns the error alone; a failing router context or
  // gateway port only narrows the snapshot instead of failing it.
  Result<lanDHCPSettingsSnapshot> Read(const Context& ctx) override {
    const std::string dir = Dir();
    std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
    if (Status s = tree->LoadConfig(kDhcp, true); !s) return Fail(s.error());
    if (Status s = tree->LoadConfig("network", true); !s) return Fail(s.error());
    // Keeps only the first member of GetLast's pair, so every option that is absent comes back
    // through this helper as whatever text that member holds.
    auto last = [&](std::string_view config, std::string_view section, std::string_view option) {
      return tree->GetLast(config, section, option).first;
    };

    lanDHCPSettingsSnapshot snap;
    snap.RouterAddress = last("network", "lan", "ipaddr");
    // An unusable LAN address or netmask makes the whole read fail, so the settings cannot be
    // shown or planned until network.lan is valid.
    Result<LanIPv4Prefix> prefix = prefixFromAddressAndMask(snap.RouterAddress, last("network", "lan", "netmask"));
    if (!prefix) return Fail(prefix.error());
    snap.Prefix = *prefix;
    LanPool pool = poolFromOffsets(snap.Prefix, last(kDhcp, "lan", "start"), last(kDhcp, "lan", "limit"));
    std::string lease = last(kDhcp, "lan", "leasetime");
    // A stored lease time that is missing or empty reads as "12h", so a plan carrying "12h"
    // compares equal even though nothing was stored.
    if (lease.empty()) lease = "12h";
    // The counterpart of the write below: enabling deletes both "ignore" and "dhcpv4", disabling
    // sets "ignore" to "1".
    const bool enabled = dhcp::dhcpIPv4ServingEnabled(last(kDhcp, "lan", "ignore"), last(kDhcp, "lan", "dhcpv4"));

    // Stays "local", with an empty topology position, when there is no router context, its Get
    // fails or its reply has no result.
    snap.Authority = "local";
    if (deps_.router_context) {
      Result<dhcp::RouterContextResponse> rc = deps_.router_context->Get(ctx, "lan");
      if (rc && rc->result) {
        snap.Authority = rc->result->dhcpAuthority;
        snap.TopologyPosition = rc->result->topologyPosition;
      }
    }

    // Set before the gateway targets are merged, so a gateway target that is itself named "self"
    // replaces this entry.
    snap.Targets["self"] = snap.RouterAddress;
    std::optional<LanDHCPGatewayState> gw;
    if (deps_.gateway) {
      // A ReadState error is dropped: the targets stay "self" alone and the detected gateway stays
      // empty.
      if (Result<LanDHCPGatewayState> read = deps_.gateway->ReadState(ctx)) gw = std::move(*read);
    }
    std::string detected;
    if (gw) {
      for (const auto& [id, address] : gw->targets) snap.Targets[id] = address;
      detected = dhcp::detectDhcpGateway(gw->lan_addr, gw->dhcp_options);
    }

    // A later entry replaces an earlier one for the same address.
    snap.ProtectedAddresses[snap.RouterAddress] = "router";
    // "self" is already recorded as "router" and "default" is skipped. Because later assignments
    // win, a host reservation on the router's own address ends up labelled "address_reservation".
    for (const auto& [id, address] : snap.Targets) {
      if (id != "self" && id != "default") snap.ProtectedAddresses[address] = "gateway_target";
    }
    if (gw && gw->floating) {
      if (!gw->floating->SetIP.empty()) snap.ProtectedAddresses[gw->floating->SetIP] = "floating_gateway";
      if (!gw->floating->CheckIP.empty()) snap.ProtectedAddresses[gw->floating->CheckIP] = "gateway_node";
    }
    // Each host section's last "ip" counts only when ParseIPAddress accepts it; malformed
    // reservations are not protected.
    for (const std::string& host : tree->GetSections(kDhcp, "host").first) {
      std::string ip = last(kDhcp, host, "ip");
      if (net::ParseIPAddress(ip)) snap.ProtectedAddresses[ip] = "address_reservation";
    }

    // The version is of the bytes as they are now, read apart from the tree.
    Result<std::string> bytes = ReadFile(dir + "/dhcp");
    if (!bytes) return Fail(bytes.error());
    // The module compares this hash with the request's expected version, so any byte change to the
    // file, even one the tree ignores, makes an older version stale.
    snap.Version = Sha256Hex(*bytes);
    snap.AffectedDevices = countDHCPLeases(deps_.lease_file);
    snap.Settings = LanDHCPSettings{.enabled = enabled,
                                    .pool_start = std::move(pool.start),
                                    .pool_end = std::move(pool.end),
                                    .lease_time = std::move(lease),
                                    .default_target_id = currentDefaultTarget(snap.Targets, detected)};
    return snap;
  }

  // The steps run in a fixed order: snapshot, write, reload. Only the write and the reload roll
  // back, because the snapshot failing means nothing was written yet. deps_.dhcp_write must be
  // set.
  Status Apply(const Context& ctx, const lanDHCPSettingsExecutionPlan& plan) override {
    const std::string dir = Dir();
    dhcp::DhcpWritePort& port = *deps_.dhcp_write;
    Result<dhcp::DhcpSnapshot> snap = port.Snapshot(dir);
    // Nothing was written yet: nothing to put back.
    if (!snap) return Fail(Error::Wrap("snapshot DHCP settings", snap.error()));
    // The callback gets the port's directory d rather than dir, so the mutation runs against the
    // tree the port hands over.
    if (Status s = port.Write(dir, [&](const std::string& d) { return mutateLanDHCPSettingsAt(d, plan); }); !s) {
      return Fail(rollbackLanDHCPSettings(ctx, port, dir, *snap, s.error()));
    }
    // A reload failure also restores the snapshot, because the new configuration is already on
    // disk by then.
    if (Status s = port.Reload(ctx); !s) return Fail(rollbackLanDHCPSettings(ctx, port, dir, *snap, s.error()));
    return Ok();
  }

 private:
  // Resolved on every call, so a store built with an empty config_dir follows uci::ConfigDir as it
  // is at that moment.
  std::string Dir() const { return deps_.config_dir.empty() ? uci::ConfigDir() : deps_.config_dir; }

  const LanDHCPSettingsStoreDeps deps_;
};

}  // namespace

std::shared_ptr<LanDHCPSettingsStore> NewLanDHCPSettingsStore(LanDHCPSettingsStoreDeps deps) {
  return std::make_shared<DefaultLanDHCPSettingsStore>(std::move(deps));
}

// The inverse of poolFromOffsets: the pool ends become the offset "start" and the count "limit". A
// plan without desired settings writes nothing.
Status mutateLanDHCPSettingsAt(const std::string& dir, const lanDHCPSettingsExecutionPlan& plan) {
  if (!plan.Desired) return Fail("DHCP settings are required");
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kDhcp, true); !s) return s;
  const LanDHCPSettings& want = *plan.Desired;
  // The ends were checked against the prefix by the plan.
  const uint32_t first = ipv4Ordinal(want.pool_start);
  const uint32_t last = ipv4Ordinal(want.pool_end);
  const std::string start = std::to_string(first - plan.State.Prefix.network);
  const std::string limit = std::to_string(uint64_t{last} - first + 1);
  if (!tree->Set(kDhcp, "lan", "start", {start}) || !tree->Set(kDhcp, "lan", "limit", {limit}) ||
      !tree->Set(kDhcp, "lan", "leasetime", {want.lease_time})) {
    return Fail("set DHCP address pool");
  }
  // The results of both deletions are ignored, since an option that is already absent is the goal.
  // Disabling sets only "ignore" and leaves "dhcpv4" as it was.
  if (want.enabled) {
    tree->Del(kDhcp, "lan", "ignore");
    tree->Del(kDhcp, "lan", "dhcpv4");
  } else if (!tree->Set(kDhcp, "lan", "ignore", {"1"})) {
    return Fail("disable DHCP");
  }
  // The LAN's options are the default path's alone: the router as gateway
  // needs none, another gateway gets its route and DNS server.
  tree->Del(kDhcp, "lan", "dhcp_option");
  const std::string_view via = TrimSpace(plan.DefaultGateway);
  if (!via.empty() && plan.DefaultGateway != plan.State.RouterAddress) {
    std::vector<std::string> options{"3," + std::string(via), "6," + std::string(via)};
    if (!tree->Set(kDhcp, "lan", "dhcp_option", std::move(options))) return Fail("set default Internet Path");
  }
  // Every earlier failure returns before this line, so nothing from a half-built change reaches
  // the package.
  return tree->Commit();
}

Error rollbackLanDHCPSettings(const Context& ctx, dhcp::DhcpWritePort& dhcp_write, const std::string& dir,
                              const dhcp::DhcpSnapshot& snap, Error cause) {
  // The cause is only folded into the error text; whether the restore succeeded decides which of
  // the two errors goes back.
  Status restored = dhcp_write.Restore(ctx, dir, snap);
  if (restored) return Error::Wrap("DHCP settings apply failed and original configuration was restored", std::move(cause));
  std::string text = std::string(kLanDhcpRecoveryRequired) + ": " + cause.text() +
                     "; restore failed: " + restored.error().text();
  // The outer text carries both failures, while the inner error holds kLanDhcpRecoveryRequired and
  // the detail that callers use to recognise this case.
  return Error(std::move(text), Error(std::string(kLanDhcpRecoveryRequired))
                                    .With(std::make_shared<LanDhcpRecoveryRequiredDetail>()));
}

std::shared_ptr<LanDHCPSettingsModule> NewDefaultLanDHCPSettingsModule(
    std::shared_ptr<gateway::GatewayPolicyModule> gateway, std::shared_ptr<dhcp::RouterContextModule> router_context,
    std::shared_ptr<journal::TaskTransactionJournal> transactions, std::shared_ptr<dhcp::DhcpWritePort> dhcp_write) {
  // Without an injected port, writes go through the system DHCP port over a system command runner.
  if (!dhcp_write) dhcp_write = dhcp::NewSystemDhcpWritePort(ports::NewSystemCommandRunner());
  // config_dir and lease_file keep their defaults: the directory is resolved on each call and the
  // lease file is /tmp/dhcp.leases.
  auto store = NewLanDHCPSettingsStore({.gateway = NewGatewayModuleDHCPPort(std::move(gateway)),
                                        .router_context = std::move(router_context),
                                        .dhcp_write = std::move(dhcp_write)});
  return std::make_shared<LanDHCPSettingsModule>(std::move(store), ports::NewSystemUciWriter(),
                                                 std::move(transactions));
}

}  // namespace tl::lancontrol
