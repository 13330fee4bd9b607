/*
 * Carries out the wireless routes' operations on top of a WifiSystem and the radio family the
 * registry selects. Each writing operation first checks request names, then takes its package
 * locks, then calls Family to re-read "wireless" and pick a family, and only after that reads or
 * writes config. Each lock object lives until its function returns. Switching a network on or off
 * takes one of two paths: the ordinary path plans uci commands from the device's and interface's
 * disabled flags, while the guest path may first build the guest bridge, DHCP pool and firewall
 * zone in one reverting batch.
 */
#include "modules/wireless/operations.h"

#include <string>
#include <vector>

#include "core/text.h"
#include "wifi/commands.h"

namespace tl::wireless {
namespace {

// The same invalid-request text is used for every failed name check in this file.
Error InvalidRequest() { return Error(std::string(wifi::kTextInvalidRequest)); }

// Joined({"a", "b"}) gives "a\nb", with no trailing line feed; an empty list gives "". Its only
// use is the debug log.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) {
    if (!s.empty()) s += "\n";
    s += l;
  }
  return s;
}

bool BandComplete(const std::optional<WirelessIfaceInfo>& b) {
  // An absent band fails, and so does a band with any of the four fields empty.
  return b && !b->ssid.empty() && !b->key.empty() && !b->iface_name.empty() && !b->network.empty();
}

// Counts bytes, not characters: a 9-character key of three-byte characters is 27 bytes and fails.
bool QuickKeyLength(const std::string& key) { return key.size() >= 8 && key.size() <= 20; }

// The name and the network a band writes as received: a control character
// would split the value in /etc/config/wireless for every reader of it.
bool HasControlName(const WirelessIfaceInfo& b) { return HasControlByte(b.ssid) || HasControlByte(b.network); }

// A quick setup band as the family rewrites it: automatic channel, mixed
// WPA, the band's width and hardware mode, broadcast name; the section,
// name, key and network as received.
WirelessIfaceInfo QuickBand(WirelessIfaceInfo band, std::string htmode, std::string hwmode) {
  band.channel = 0;
  band.encryption = "WPA/WPA2-PSK";
  band.htmode = std::move(htmode);
  band.hwmode = std::move(hwmode);
  band.hidden = false;
  return band;
}

}  // namespace

Status ValidateQuickSetupRequest(const WirelessQuickSetupRequest& r) {
  // A band without its network would detach the radio's network.
  if (!BandComplete(r.wifi2g) || !BandComplete(r.wifi5g)) return Fail(std::string(kTextInvalidParams));
  // The completeness check above runs first, so both optionals hold a value before they are
  // dereferenced here.
  if (!QuickKeyLength(r.wifi2g->key)) return Fail(std::string(kTextInvalid2gPassword));
  if (!QuickKeyLength(r.wifi5g->key)) return Fail(std::string(kTextInvalid5gPassword));
  if (HasControlName(*r.wifi2g) || HasControlName(*r.wifi5g)) return Fail(std::string(kTextInvalidParams));
  if (HasControlByte(r.wifi2g->key)) return Fail(std::string(kTextInvalid2gPassword));
  if (HasControlByte(r.wifi5g->key)) return Fail(std::string(kTextInvalid5gPassword));
  return Ok();
}

// 0, -5 and 101 all become 100, while 50 stays 50.
int64_t ClampTxpower(int64_t txpower) { return txpower < 1 || txpower > 100 ? 100 : txpower; }

Result<std::shared_ptr<wifi::BaseWifi>> WirelessOperations::Family() {
  (void)sys_->LoadConfig("wireless");
  auto family = registry_->SelectWifi();
  if (!family) {
    return Fail(NewScopeErr(Error(std::string(kTextNotCompatible)), kCodeWirelessNotCompatible,
                            std::string(kScopeWireless)));
  }
  return family;
}

Status WirelessOperations::EnableIface(const Context& ctx, const WirelessEnableIfaceRequest& r) {
  // An ordinary name leaves here before any lock is taken; EnableOrdinary takes its own lock.
  if (!wifi::ValidRequestName(r.iface_name)) return Fail(InvalidRequest());
  if (!wifi::IsGuestName(r.iface_name)) return EnableOrdinary(ctx, r);
  // Switching on locks four packages because the guest setup may write network, dhcp and firewall;
  // switching off writes only wireless.
  ports::PackageLock held =
      r.enable ? sys_->Lock({"dhcp", "firewall", "network", "wireless"}) : sys_->Lock({"wireless"});
  auto family = Family();
  if (!family) return Fail(family.error());
  return EnableGuestNetwork(ctx, **family, r);
}

Status WirelessOperations::EnableOrdinary(const Context& ctx, const WirelessEnableIfaceRequest& r) {
  ports::PackageLock held = sys_->Lock({"wireless"});
  auto family = Family();
  if (!family) return Fail(family.error());
  auto [device, ok] = sys_->GetLast("wireless", r.iface_name, "device");
  // A section with no device option fails before any command runs.
  if (!ok) return Fail(std::string(kTextDeviceNotFound));
  wifi::PlanInput in{.enable = r.enable, .device = device, .iface = r.iface_name};
  in.device_disabled = wifi::DisableOfWireless(*sys_, device);
  // The interface's own flag is read only while the device is enabled; otherwise iface_disabled
  // stays as PlanInput initialises it.
  if (!in.device_disabled) in.iface_disabled = wifi::DisableOfWireless(*sys_, r.iface_name);
  std::vector<std::string> cmds = wifi::Plan(in);
  sys_->Debug("cmdList=\n" + Joined(cmds));
  return wifi::RunReverting(ctx, *sys_, cmds, {"wireless"});
}

Status WirelessOperations::EnableGuestNetwork(const Context& ctx, wifi::BaseWifi& family,
                                              const WirelessEnableIfaceRequest& r) {
  const std::string& name = r.iface_name;
  const bool exists = sys_->HasSection("wireless", name);
  // A missing section counts as off, so switching off a guest network that does not exist succeeds
  // through the branch below.
  const bool off = !exists || wifi::DisableOfWireless(*sys_, name);
  // Already as asked, and switching off: success whatever the batch does.
  if (r.enable == !off) {
    (void)sys_->Run(ctx, {family.ReloadCommand()});
    return Ok();
  }
  // Switching off always reports success, even when the batch fails and its staged changes are
  // dropped.
  if (!r.enable) {
    std::string path = wifi::UciPath("wireless", name);
    (void)wifi::RunReverting(ctx, *sys_, {"uci set " + path + ".disabled=1", "uci commit wireless", family.ReloadCommand()},
                             {"wireless"});
    return Ok();
  }
  // The key a new guest network gets must be one the radio accepts.
  if (!wifi::ValidWpaKey(sys_->GuestKey())) return Fail(InvalidRequest());
  if (Status s = SetUpGuestNetworks(ctx); !s) return s;
  // A missing section is created by the family; an existing one only has disabled set to 0.
  if (!exists) return family.EnableGuest(ctx, r);
  std::string path = wifi::UciPath("wireless", name);
  return wifi::RunReverting(ctx, *sys_, {"uci set " + path + ".disabled=0", "uci commit wireless", family.ReloadCommand()},
                            {"wireless"});
}

Status WirelessOperations::SetUpGuestNetworks(const Context& ctx) {
  // A part counts as present only when its check command succeeds and its output starts with the
  // prefix. For example, "uci -q get dhcp.guest" printing "dhcp" means the pool exists; a failing
  // check counts as missing.
  auto present = [&](std::string_view check, std::string_view prefix) {
    wifi::BatchOutcome o = sys_->Output(ctx, {std::string(check)});
    return o.status && o.out.starts_with(prefix);
  };
  struct Part {
    std::string_view package;
    std::vector<std::string> (*build)(const wifi::EntryExists&);
    bool needed;
  };
  // All three checks run here, when the array is built, before any part is generated; parts are
  // then built in network, dhcp, firewall order.
  Part parts[] = {
      {"network", wifi::GuestNetworkPart, !present("uci -q get network.guest_dev.name", "br-guest")},
      {"dhcp", wifi::GuestDhcpPart, !present("uci -q get dhcp.guest", "dhcp")},
      {"firewall", wifi::GuestFirewallPart, !present("uci -q get firewall.guest", "zone")},
  };
  std::vector<std::string> lines;
  std::vector<std::string> packages;
  wifi::EntryExists exists = [&](std::string_view package, std::string_view section) {
    return sys_->HasSection(package, section);
  };
  for (const Part& p : parts) {
    if (!p.needed) continue;
    // The delete lines follow the file as it is now (the locks keep it so).
    (void)sys_->LoadConfig(p.package);
    std::vector<std::string> part = p.build(exists);
    lines.insert(lines.end(), part.begin(), part.end());
    packages.emplace_back(p.package);
  }
  // Nothing missing means no batch runs and no package is written.
  if (lines.empty()) return Ok();
  // Because a batch stops at its first failing line, the marker echoed last appears in the output
  // only when every earlier line ran.
  lines.push_back("echo " + std::string(wifi::kGuestSetupMarker));
  wifi::BatchOutcome o = wifi::OutputReverting(ctx, *sys_, lines, packages);
  if (!o.status) return Fail(o.status.error());
  // A batch that reports success but lacks the marker is still treated as a failure.
  if (o.out.find(wifi::kGuestSetupMarker) == std::string::npos) return Fail(std::string(kTextUnexpected));
  return Ok();
}

Status WirelessOperations::QuickSetup(const Context& ctx, const WirelessQuickSetupRequest& r) {
  for (const auto* band : {&r.wifi2g, &r.wifi5g}) {
    // Only the bands that are present are name-checked here; an absent band fails in the
    // validation that follows.
    if (*band && !wifi::ValidRequestName((*band)->iface_name)) return Fail(InvalidRequest());
  }
  if (Status s = ValidateQuickSetupRequest(r); !s) return s;
  ports::PackageLock held = sys_->Lock({"wireless"});
  auto family = Family();
  if (!family) return Fail(family.error());
  wifi::BaseWifi& f = **family;
  auto cur2 = f.WirelessInfo(f.ParamFor2G());
  auto cur5 = f.WirelessInfo(f.ParamFor5G());
  // Nothing is written only when both current bands can be read and both keys and names match. A
  // differing channel or encryption alone does not trigger an edit.
  if (cur2 && cur5 && cur2->key == r.wifi2g->key && cur2->ssid == r.wifi2g->ssid && cur5->key == r.wifi5g->key &&
      cur5->ssid == r.wifi5g->ssid) {
    return Ok();
  }
  // The 2.4 GHz band is edited first; if it fails, the 5 GHz band is left as it was, and if the 5
  // GHz edit fails, the 2.4 GHz edit stays in place.
  if (Status s = f.EditOneIface(ctx, QuickBand(*r.wifi2g, "auto", "11b/g/n/ax")); !s) return s;
  return f.EditOneIface(ctx, QuickBand(*r.wifi5g, "80", "11a/n/ac/ax"));
}

Status WirelessOperations::SetDevicePower(const Context& ctx, const WirelessSetDevicePowerRequest& r) {
  if (!wifi::ValidRequestName(r.device)) return Fail(InvalidRequest());
  // The clamped power goes into a copy, leaving the caller's request unchanged.
  WirelessSetDevicePowerRequest req = r;
  req.txpower = ClampTxpower(r.txpower);
  ports::PackageLock held = sys_->Lock({"wireless"});
  auto family = Family();
  if (!family) return Fail(family.error());
  return (*family)->SetPower(ctx, req);
}

Status WirelessOperations::EditIface(const Context& ctx, const WirelessIfaceInfo& r) {
  if (!wifi::ValidRequestName(r.iface_name)) return Fail(InvalidRequest());
  // All request checks finish before the lock is taken.
  if (HasControlName(r) || HasControlByte(r.key)) return Fail(InvalidRequest());
  ports::PackageLock held = sys_->Lock({"wireless"});
  auto family = Family();
  if (!family) return Fail(family.error());
  // An ordinary network's edit writes its network as received: an empty one
  // would detach it. A guest edit never writes the network.
  if (!wifi::IsGuestName(r.iface_name) && r.network.empty()) return Fail(std::string(kTextInvalidParams));
  WirelessIfaceInfo copy = r;
  return (*family)->WirelessEditIface(ctx, copy);
}

// Listing only reads, so no lock is taken.
Result<WirelessListIfaceResponse> WirelessOperations::ListIfaces(const Context& ctx) {
  auto family = Family();
  if (!family) return Fail(family.error());
  return (*family)->ListIfaces(ctx);
}

}  // namespace tl::wireless
