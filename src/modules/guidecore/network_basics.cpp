/*
 * Implements the guide's WAN, DNS and LAN use cases over the reader, writer and apply ports. Each
 * Get copies a committed snapshot into a reply. The WAN pages report a missing WAN as a coded
 * reply rather than a failure. Each Set checks the request before taking any package lock. It then
 * holds the lock while it reads, stages lines through the writer and commits through Apply. On any
 * failure after staging it calls Revert. The two WAN writes share FinishWan for their closing
 * steps.
 */
#include "modules/guidecore/network_basics.h"

#include <algorithm>
#include <initializer_list>

#include "core/text.h"
#include "net/address.h"

namespace tl::guidecore {
namespace {

// Empty texts plus the given code. Passing nullopt gives the PPPoE page's {"success":null}.
json::SDKNormalResponse Success(std::optional<int64_t> code) {
  return json::SDKNormalResponse{.detail = "", .error = "", .scope = "", .success = code};
}

template <class R>
CodedResult<R> WanMissing() {
  // No result, with kCodeWanMissing and "WAN not exists", the -1011 reply the header describes.
  return CodedResult<R>{.result = std::nullopt, .code = kCodeWanMissing, .error = "WAN not exists"};
}

// Request texts bound for option values: uci stores a line break or an
// escape as it comes, and the value then splits for every reader of the file.
bool AnyControlByte(std::initializer_list<std::string_view> values, const std::vector<std::string>& list) {
  // A single hit in either the fixed values or the list rejects the whole request; empty inputs
  // never match.
  auto bad = [](std::string_view v) { return HasControlByte(v); };
  return std::ranges::any_of(values, bad) || std::ranges::any_of(list, bad);
}

// Every write of the WAN pages may stage into these.
const std::vector<std::string_view> kWanPackages = {"dhcp", "firewall", "network"};

// What the WAN pages do after the WAN itself is staged: the transparent
// gateway's IPv6 client and LAN masquerading go, the DHCP server comes on
// when asked, and the packages are committed. A failure takes back everything
// the request staged.
Status FinishWan(const Context& ctx, GuideNetworkBasicsWriter& w, GuideNetworkBasicsApply& a, bool enable_lan_dhcp) {
  // Runs first. On failure Revert takes back every line the writer staged, including the caller's
  // WAN lines.
  if (Status s = w.DeleteLan6(ctx); !s) {
    w.Revert(ctx);
    return s;
  }
  std::vector<std::string> packages;
  // firewall is applied only if SetLanMasq found a "lan" zone. Example: with that zone and
  // enable_lan_dhcp, the order is firewall, dhcp, network.
  if (w.SetLanMasq(ctx, false)) packages.push_back("firewall");
  if (enable_lan_dhcp) packages.push_back("dhcp");
  packages.push_back("network");
  // Staged before Apply, so the dhcp commit includes the server being switched on.
  if (enable_lan_dhcp) w.EnableLanDHCPServer(ctx);
  if (Status s = a.Apply(ctx, packages); !s) {
    w.Revert(ctx);
    return s;
  }
  return Ok();
}

}  // namespace

// ---- DNS ----

Result<GuideDNSConfigResponseResult> GuideDNSConfigService::Get(const Context& ctx) {
  Result<GuideDNSConfigSnapshot> snap = reader_.ReadDNSConfig(ctx);
  if (!snap) return Fail(snap.error());
  GuideDNSConfigResponseResult r{.dns_proto = snap->dns_proto, .interface_name = snap->interface_name,
                                 .manual_dns_ip = std::nullopt};
  // An empty server list is reported as no manual_dns_ip at all, not as an empty array.
  if (!snap->manual_dns_ip.empty()) r.manual_dns_ip = snap->manual_dns_ip;
  return r;
}

Result<GuideDNSConfigResponseResult> GuideDNSConfigService::Set(const Context& ctx, const GuideDNSConfigRequest& req) {
  // "manual" counts only with at least one server. "manual" with an empty list then fails the next
  // check like any unknown protocol.
  const bool manual = req.dns_proto == "manual" && !req.manual_dns_ip.empty();
  if (!manual && req.dns_proto != "auto") return Fail("missing params");
  // Only the servers need this check; the protocol is already one of two fixed words.
  if (AnyControlByte({}, req.manual_dns_ip)) return Fail("missing params");
  // The lock is taken before the outbound interface is read, so the decisions below rest on
  // settings no other writer can change before the commit.
  ports::PackageLock held = writer_.Lock({"network"});
  Result<GuideDefaultOutboundInterfaceSnapshot> out = reader_.ReadDefaultOutboundInterface(ctx);
  if (!out) return Fail(out.error());
  // A static outbound interface needs explicit servers, so "auto" is refused before anything is
  // staged.
  if (req.dns_proto == "auto" && out->proto == "static") return Fail("dns must be set when using static proto");
  Status s = writer_.SetDNSConfig(ctx, out->interface_name, req.dns_proto, req.manual_dns_ip);
  // Apply runs only if staging succeeded. Either failure reaches the single Revert below.
  if (s) s = apply_.Apply(ctx, {"network"});
  if (!s) {
    writer_.Revert(ctx);
    return Fail(s.error());
  }
  GuideDNSConfigResponseResult r{.dns_proto = req.dns_proto, .interface_name = out->interface_name,
                                 .manual_dns_ip = std::nullopt};
  if (manual) r.manual_dns_ip = req.manual_dns_ip;
  return r;
}

// ---- client mode ----

Result<CodedResult<GuideClientModeResponseResult>> GuideDhcpClientService::Get(const Context& ctx) {
  GuideWANConfigSnapshot wan = reader_.ReadWANConfig(ctx);
  if (!wan.exists) return WanMissing<GuideClientModeResponseResult>();
  GuideClientModeResponseResult r{.dns_proto = wan.dns_proto,
                                  .gateway = wan.gateway,
                                  .manual_dns_ip = wan.manual_dns_ip,
                                  .static_ip = wan.static_ip,
                                  .subnet_mask = wan.subnet_mask,
                                  .wan_proto = wan.wan_proto};
  // Only a DHCP WAN with no stored address is filled from the live lease. A stored gateway still
  // takes precedence over the live one.
  if (wan.static_ip.empty() && wan.wan_proto == "dhcp") {
    // The live lease shows what DHCP gave; a failing read leaves the stored values.
    if (Result<GuideWANRuntimeSnapshot> live = reader_.ReadWANRuntime(ctx, "wan"); live) {
      r.static_ip = live->static_ip;
      r.subnet_mask = live->subnet_mask;
      if (r.gateway.empty()) r.gateway = live->gateway;
    }
  }
  return CodedResult<GuideClientModeResponseResult>{.result = std::move(r), .code = 0, .error = ""};
}

Result<json::SDKNormalResponse> GuideDhcpClientService::Set(const Context& ctx, const GuideClientModeRequest& req) {
  if (req.wan_proto != "static" && req.wan_proto != "dhcp") return Fail("WanProto should be static or dhcp");
  if (req.wan_proto == "static") {
    if (req.gateway.empty() || req.subnet_mask.empty()) return Fail("gateway or netmask missing");
    if (req.dns_proto == "auto") {
      // A normal reply, with the code that also stands for a missing session.
      return json::SDKNormalResponse{
          .detail = "", .error = "静态IP地址，dns必须手动配置", .scope = "", .success = json::kCodeNoSession};
    }
  }
  // Runs after the static check, so a static request with "auto" has already been answered. A list
  // holding only an empty string still counts as non-empty here.
  if (req.dns_proto == "manual" && req.manual_dns_ip.empty()) return Fail(" DNS IP missing ");
  if (req.dns_proto != "manual" && req.dns_proto != "auto") return Fail("incorrect DNSProto");
  if (AnyControlByte({req.gateway}, req.manual_dns_ip)) return Fail("missing params");
  // All three WAN packages are locked, because FinishWan may stage into firewall and dhcp as well
  // as network.
  ports::PackageLock held = writer_.Lock(kWanPackages);
  Status s = writer_.SetWANInterfaceMode(ctx, "wan", req.wan_proto, req.static_ip, req.subnet_mask, req.gateway);
  // DNS is staged only after the interface mode succeeded; the Revert below takes back both.
  if (s) s = writer_.SetDNSConfig(ctx, "wan", req.dns_proto, req.manual_dns_ip);
  if (!s) {
    writer_.Revert(ctx);
    return Fail(s.error());
  }
  // FinishWan reverts on its own failure, so no second Revert is needed here.
  if (Status f = FinishWan(ctx, writer_, apply_, req.enable_lan_dhcp); !f) return Fail(f.error());
  // Client mode answers with kCodeOK, while PPPoE answers with a null code.
  return Success(json::kCodeOK);
}

// ---- PPPoE ----

Result<CodedResult<GuidePppoeStatusResponseResult>> GuidePPPoEService::Get(const Context& ctx) {
  GuideWANConfigSnapshot wan = reader_.ReadWANConfig(ctx);
  if (!wan.exists) return WanMissing<GuidePppoeStatusResponseResult>();
  return CodedResult<GuidePppoeStatusResponseResult>{
      .result = GuidePppoeStatusResponseResult{.account = wan.pppoe_account}, .code = 0, .error = ""};
}

Result<json::SDKNormalResponse> GuidePPPoEService::Set(const Context& ctx, const std::string& account,
                                                       bool enable_lan_dhcp, const std::string& password) {
  // A control byte in either value is reported with the same "missing params" text as an empty
  // one.
  if (account.empty() || password.empty()) return Fail("missing params");
  if (AnyControlByte({account, password}, {})) return Fail("missing params");
  ports::PackageLock held = writer_.Lock(kWanPackages);
  if (Status s = writer_.SetPPPoE(ctx, account, password); !s) {
    writer_.Revert(ctx);
    return Fail(s.error());
  }
  if (Status f = FinishWan(ctx, writer_, apply_, enable_lan_dhcp); !f) return Fail(f.error());
  return Success(std::nullopt);
}

// ---- LAN ----

Result<GuideLanSettingResponseResult> GuideLanSettingService::Get(const Context& ctx) {
  // The LAN snapshot read cannot fail, so this Get always succeeds.
  GuideLANConfigSnapshot lan = reader_.ReadLANConfig(ctx);
  return GuideLanSettingResponseResult{.dhcp_end = lan.dhcp_end,
                                       .dhcp_start = lan.dhcp_start,
                                       .enable_dhcp = lan.enable_dhcp,
                                       .lan_ip = lan.lan_ip,
                                       .net_mask = lan.net_mask};
}

Result<json::SDKNormalResponse> GuideLanSettingService::Set(const Context& ctx, const GuideLanSettingRequest& req) {
  if (req.lan_ip.empty() || req.net_mask.empty()) return Fail("missing params");
  // The pool bounds are required and parsed only when DHCP is enabled. With DHCP off they are
  // passed on unchecked.
  if (req.enable_dhcp && (req.dhcp_start.empty() || req.dhcp_end.empty())) return Fail("missing params");
  if (req.enable_dhcp && (!net::ParseIPAddress(req.dhcp_start) || !net::ParseIPAddress(req.dhcp_end))) {
    return Fail("IP池起始或结束地址错误");
  }
  // Only dhcp and network, the packages SetLANConfig stages into.
  ports::PackageLock held = writer_.Lock({"dhcp", "network"});
  Result<std::vector<std::string>> left =
      writer_.SetLANConfig(ctx, req.lan_ip, req.net_mask, req.enable_dhcp, req.dhcp_start, req.dhcp_end);
  // The writer's error becomes a Status so that every failure goes through the single Revert.
  Status s = left ? Ok() : Status(Fail(left.error()));
  if (s) {
    // network was committed with the address already.
    std::erase(*left, "network");
    // Apply is skipped when nothing is left. For example, ["dhcp","network"] becomes ["dhcp"], and
    // only dhcp is committed here.
    if (!left->empty()) s = apply_.Apply(ctx, *left);
  }
  if (!s) {
    writer_.Revert(ctx);
    return Fail(s.error());
  }
  return Success(json::kCodeOK);
}

}  // namespace tl::guidecore
