/*
 * Implements the radio family for MediaTek boards, one MtkFamily per MtkTable. Each table supplies
 * the section names, encryption label and value pairs, hardware-mode labels, power option and two
 * behaviour switches. Reads go through WifiSystem::GetLast into WirelessIfaceInfo records that
 * start from defaults. Edits build uci lines with the commands.h builders and shared helpers, then
 * run them through RunReverting for the wireless package. ListIfaces orders the networks,
 * WirelessEditIface sends guest networks down their own path, and EnableGuest creates a guest
 * section from BuildCommands.
 */
#include "wifi/mtk_family.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "core/text.h"
#include "json/json.h"
#include "json/record.h"
#include "wifi/commands.h"

namespace tl::wifi {
namespace {

// User width to the radio's "htmode".
const std::map<std::string, std::string, std::less<>>& WidthTable() {
  // The listing strips "HE" to read a width back. For example, HE80 reads as "80", while HE40 on a
  // 2.4 GHz radio reads as "auto" unless noscan is "1".
  static const std::map<std::string, std::string, std::less<>> w = {
      {"auto", "HE40"}, {"20", "HE20"}, {"40", "HE40"}, {"80", "HE80"}, {"160", "HE160"}};
  return w;
}

// The width the listing reports for a 2.4 GHz radio with "noscan" set; the
// edit takes it back for a section ending with "2g".
constexpr std::string_view kForcedWidth = "HE40";

bool Contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Input that is not JSON, not an object, or has no "results" array gives an empty set rather than
// an error. Entries without a string mac are skipped. MACs are upper-cased, so the same station
// reported in two cases counts once.
std::set<std::string> MacsOf(std::string_view reply) {
  std::set<std::string> out;
  auto v = json::Parse(reply, json::Mode::kWhole);
  if (!v || !v->is_object()) return out;
  auto it = v->find("results");
  if (it == v->end() || !it->is_array()) return out;
  for (const auto& r : *it) {
    if (!r.is_object()) continue;
    auto m = r.find("mac");
    if (m != r.end() && m->is_string()) out.insert(AsciiUpper(m->get<std::string>()));
  }
  return out;
}

}  // namespace

const MtkTable& GLinetMT3000Table() {
  static const MtkTable t{
      .drive_type = "mtk_glinet_mt3000",
      .type_section = "mt798111",
      .type_value = "mtk",
      .param_2g = {"mt798111", "wifi2g", "2g"},
      .param_5g = {"mt798112", "wifi5g", "5g"},
      .param_guest_2g = {"mt798111", "guest2g", "2g"},
      .param_guest_5g = {"mt798112", "guest5g", "5g"},
      .iface_index_2g = 0,
      .iface_index_5g = 1,
      .encrypt_selects = {"OPEN", "WPA2-PSK", "WPA/WPA2-PSK", "WPA3-SAE", "WPA2-PSK/WPA3-SEA"},
      .encrypt_vals = {"none", "psk2", "psk-mixed", "sae", "sae-mixed"},
      .hwmode_2g_selects = {"11b/g/n/ax"},
      .hwmode_5g_selects = {"11a/n/ac/ax"},
      .power_option = "txpower",
      .skip_wisp = false,
      .guest_encryption = "psk2",
      .assoc_per_network = false,
  };
  return t;
}

// Unlike the first table, this one skips wisp networks in the listing and collects associations
// per network.
const MtkTable& RO30000Table() {
  static const MtkTable t{
      .drive_type = "mtk_zx3000",
      .type_section = "radio0",
      .type_value = "mt7981",
      .param_2g = {"radio0", "wifi2g", "2g"},
      .param_5g = {"radio1", "wifi5g", "5g"},
      .param_guest_2g = {"radio0", "guest2g", "2g"},
      .param_guest_5g = {"radio1", "guest5g", "5g"},
      .iface_index_2g = 0,
      .iface_index_5g = 1,
      .encrypt_selects = {"OPEN", "WPA/WPA2-PSK", "WPA2-PSK/WPA3-SEA"},
      .encrypt_vals = {"none", "mixed-psk", "wpa2pskwpa3psk"},
      .hwmode_2g_selects = {"11axg"},
      .hwmode_5g_selects = {"11axa"},
      .power_option = "power",
      .skip_wisp = true,
      .guest_encryption = "mixed-psk",
      .assoc_per_network = true,
  };
  return t;
}

// Labels and values are paired by position, up to the shorter list. An unknown label maps to
// "none"; for example, "WPA2-PSK" in the first table gives "psk2".
std::string MtkFamily::EncryptionValue(const std::string& label) const {
  for (size_t i = 0; i < t_.encrypt_selects.size() && i < t_.encrypt_vals.size(); ++i) {
    if (t_.encrypt_selects[i] == label) return t_.encrypt_vals[i];
  }
  return "none";
}

// Starts from defaults (lan, no encryption, disabled, band-based width, mode and name, and the
// guest key for guest sections), then overrides each field that UCI holds. Network options are
// read from the section; channel, width, mode and power are read from the radio.
Result<WirelessIfaceInfo> MtkFamily::WirelessInfo(const WifiInfoParam& param) {
  const std::string& sec = param.iface_name;
  const std::string& dev = param.device;
  WirelessIfaceInfo info{.band = param.band, .device = dev, .iface_name = sec};
  info.network = "lan";
  info.encryption = "none";
  info.disabled = true;
  const bool guest = IsGuestName(sec);
  // An empty band gets the 2.4 GHz defaults here, but it gets the 5 GHz mode labels below, because
  // that test is for "2g".
  if (param.band == "5g") {
    info.htmode = "80";
    info.hwmode = "11a/n/ac/ax";
    info.ssid = guest ? kDefaultNameGuest5G : kDefaultName5G;
  } else {
    info.htmode = "auto";
    info.hwmode = "11b/g/n/ax";
    info.ssid = guest ? kDefaultNameGuest2G : kDefaultName2G;
  }
  if (guest) {
    info.is_guest = true;
    info.key = sys_->GuestKey();
  }
  if (auto [v, ok] = sys_->GetLast("wireless", sec, "ssid"); ok) info.ssid = v;
  // A channel that cannot be parsed becomes 0, which the edit writes back as "auto".
  if (auto [v, ok] = sys_->GetLast("wireless", dev, "channel"); ok) info.channel = ParseDecimal(v).value_or(0);
  info.encrypt_selects = t_.encrypt_selects;
  if (auto [v, ok] = sys_->GetLast("wireless", sec, "encryption"); ok) {
    // A value not found in the table reads as "OPEN". A missing option leaves the default "none".
    info.encryption = "OPEN";
    for (size_t i = 0; i < t_.encrypt_vals.size() && i < t_.encrypt_selects.size(); ++i) {
      if (t_.encrypt_vals[i] == v) {
        info.encryption = t_.encrypt_selects[i];
        break;
      }
    }
  }
  if (auto [v, ok] = sys_->GetLast("wireless", sec, "key"); ok) info.key = v;
  if (auto [v, ok] = sys_->GetLast("wireless", sec, "ifname"); ok) info.ifname = v;
  info.hwmode_selects = param.band == "2g" ? t_.hwmode_2g_selects : t_.hwmode_5g_selects;
  if (auto [v, ok] = sys_->GetLast("wireless", dev, "htmode"); ok) {
    if (v == kForcedWidth && param.band == "2g") {
      // For example, HE40 with noscan=1 reads as HE40, which the edit accepts back as the forced
      // width.
      info.htmode = sys_->GetLast("wireless", dev, "noscan").first == "1" ? std::string(kForcedWidth) : "auto";
    } else if (v.size() >= 2 && v.starts_with("HE")) {
      info.htmode = v.substr(2);
    }
  }
  if (auto [v, ok] = sys_->GetLast("wireless", dev, "hwmode"); ok) info.hwmode = v;
  {
    auto power = ParseDecimal(sys_->GetLast("wireless", dev, t_.power_option).first);
    // A missing, unparsable or out-of-range power (outside 1..100) reads as 100.
    info.txpower = power && *power >= 1 && *power <= 100 ? *power : 100;
  }
  if (sys_->HasSection("wireless", sec)) {
    // Without a section the default stays disabled. An unparsable value counts as 0, which means
    // enabled.
    info.disabled = ParseDecimal(sys_->GetLast("wireless", sec, "disabled").first).value_or(0) > 0;
  }
  if (ParseDecimal(sys_->GetLast("wireless", sec, "hidden").first).value_or(0) > 0) info.hidden = true;
  if (auto [v, ok] = sys_->GetLast("wireless", sec, "network"); ok) info.network = v;
  return info;
}

// Radios are found by their "band" option. The four table networks come first in the order 5 GHz,
// 2.4 GHz, guest 5 GHz, guest 2.4 GHz. Other networks follow sorted by section name, those not on
// the 2.4 GHz radio first.
Result<WirelessListIfaceResponse> MtkFamily::ListIfaces(const Context&) {
  const std::array<const std::string*, 4> by_priority = {&t_.param_5g.iface_name, &t_.param_2g.iface_name,
                                                         &t_.param_guest_5g.iface_name, &t_.param_guest_2g.iface_name};
  auto radios = sys_->Sections("wireless", "wifi-device");
  if (!radios) return Fail("no wifi-device sections found");
  std::string radio_2g, radio_5g;
  for (const std::string& r : *radios) {
    // If several radios share a band, the last one listed wins.
    std::string band = sys_->GetLast("wireless", r, "band").first;
    if (band == "2g") radio_2g = r;
    if (band == "5g") radio_5g = r;
  }
  if (radio_2g.empty()) return Fail("no 2g wifi-device found");
  if (radio_5g.empty()) return Fail("no 5g wifi-device found");
  auto networks = sys_->Sections("wireless", "wifi-iface");
  if (!networks) return Fail("no wifi-iface sections found");

  std::array<std::optional<WirelessIfaceInfo>, 4> mains;
  std::vector<WirelessIfaceInfo> extras_2g, extras_other;
  for (const std::string& name : *networks) {
    if (t_.skip_wisp && name.find("wisp") != std::string::npos) continue;
    auto [device, has_device] = sys_->GetLast("wireless", name, "device");
    if (!has_device) continue;
    // A network on neither radio gets the empty band and is listed among the non-2.4 GHz extras.
    std::string band = device == radio_2g ? "2g" : device == radio_5g ? "5g" : "";
    auto info = WirelessInfo({device, name, band});
    if (!info) continue;
    auto main = std::find_if(by_priority.begin(), by_priority.end(), [&](const std::string* p) { return *p == name; });
    if (main != by_priority.end()) {
      // Each table network lands in the slot matching its position in by_priority, whatever order
      // UCI lists it in.
      mains[static_cast<size_t>(main - by_priority.begin())] = std::move(*info);
    } else if (band == "2g") {
      extras_2g.push_back(std::move(*info));
    } else {
      extras_other.push_back(std::move(*info));
    }
  }
  WirelessListIfaceResponse reply;
  auto& out = reply.result.emplace().ifaces;
  for (auto& m : mains) {
    if (m) out.push_back(std::move(*m));
  }
  // For example, with the 5 GHz main network present, extras b and a become a with index 1 and b
  // with index 2.
  auto append = [&out](std::vector<WirelessIfaceInfo>& extras, int64_t first) {
    std::sort(extras.begin(), extras.end(),
              [](const auto& a, const auto& b) { return a.iface_name < b.iface_name; });
    for (auto& e : extras) {
      e.iface_index = first++;
      out.push_back(std::move(e));
    }
  };
  // mains[0] is the main 5 GHz network and mains[1] is the main 2.4 GHz network.
  append(extras_other, mains[0] ? 1 : 0);
  append(extras_2g, mains[1] ? 1 : 0);
  return reply;
}

// Checks run in order: width, mode, radio, then key. Nothing is run when any check fails. HE40 is
// accepted only for a section ending in "2g"; for example, HE40 on wifi5g fails with "invalid
// htmode".
Status MtkFamily::EditOneIface(const Context& ctx, const WirelessIfaceInfo& r) {
  const std::string& sec = r.iface_name;
  const bool ends_2g = sec.ends_with("2g");
  const bool forced_width = ends_2g && r.htmode == kForcedWidth;
  auto width = WidthTable().find(r.htmode);
  if (width == WidthTable().end() && !forced_width) return Fail("invalid htmode");
  // The mode list is chosen by "2g" appearing anywhere in the name, while the forced width needs
  // "2g" as a suffix.
  const auto& hwmodes = sec.find("2g") != std::string::npos ? t_.hwmode_2g_selects : t_.hwmode_5g_selects;
  if (!Contains(hwmodes, r.hwmode)) return Fail("invalid hwmode");
  auto [radio, has_radio] = sys_->GetLast("wireless", sec, "device");
  if (!has_radio) return Fail("device not found");
  std::string encryption = EncryptionValue(r.encryption);
  // With the "none" encryption value, the key is not checked at all.
  if (encryption != "none" && !ValidWpaKey(r.key)) return Fail(std::string(kTextInvalidRequest));

  std::vector<std::string> lines = {
      UciSetQuoted("wireless", sec, "ssid", r.ssid),
      UciSetQuoted("wireless", sec, "encryption", encryption),
      UciSetQuoted("wireless", sec, "key", r.key),
      UciSetQuoted("wireless", radio, "channel", r.channel == 0 ? "auto" : std::to_string(r.channel)),
  };
  AppendHiddenLine(lines, *sys_, r.iface_name, r.hidden);
  AppendWidthLines(lines, *sys_, sec, radio, ends_2g, forced_width ? std::nullopt : std::optional(width->second));
  AppendNetworkAndReload(lines, *sys_, sec, r.network, ReloadCommand());
  return RunReverting(ctx, *sys_, lines, {"wireless"});
}

Status MtkFamily::WirelessEditIface(const Context& ctx, const WirelessIfaceInfo& r) {
  // The label must be one of the table's labels, because EncryptionValue would quietly turn an
  // unknown label into "none".
  if (!Contains(t_.encrypt_selects, r.encryption)) return Fail("invalid encryption");
  std::string encryption = EncryptionValue(r.encryption);
  // This check is made here because the guest path never reaches EditOneIface.
  if (encryption != "none" && !ValidWpaKey(r.key)) return Fail(std::string(kTextInvalidRequest));
  if (!IsGuestName(r.iface_name)) return EditOneIface(ctx, r);
  // A guest edit changes only the name, encryption, key and hidden flag of an existing section,
  // and always reloads with "wifi reload".
  if (!sys_->HasSection("wireless", r.iface_name)) return Fail("Enable guest wifi first");
  std::vector<std::string> lines = {
      UciSetQuoted("wireless", r.iface_name, "ssid", r.ssid),
      UciSetQuoted("wireless", r.iface_name, "encryption", encryption),
      UciSetQuoted("wireless", r.iface_name, "key", r.key),
  };
  AppendHiddenLine(lines, *sys_, r.iface_name, r.hidden);
  lines.push_back("uci commit wireless");
  lines.push_back("wifi reload");
  return RunReverting(ctx, *sys_, lines, {"wireless"});
}

Status MtkFamily::EnableGuest(const Context& ctx, const WirelessEnableIfaceRequest& r) {
  // Any name not ending in "5g" is treated as 2.4 GHz, using iface_index_2g and the interface name
  // ra1.
  const bool five = r.iface_name.ends_with("5g");
  GuestCommandsInput in{
      .section = r.iface_name,
      .index = five ? t_.iface_index_5g : t_.iface_index_2g,
      .ifname = five ? "rax1" : "ra1",
      .ssid = std::string(five ? kDefaultNameGuest5G : kDefaultNameGuest2G),
      .encryption = t_.guest_encryption,
      .key = "",
      .default_key = sys_->GuestKey(),
      .reload = "",
      .section_exists = sys_->HasSection("wireless", r.iface_name),
  };
  return RunReverting(ctx, *sys_, BuildCommands(in), {"wireless"});
}

// The radio name is single-quoted by UciPath. The option name comes from the table: txpower on one
// board, power on the other.
Status MtkFamily::SetPower(const Context& ctx, const WirelessSetDevicePowerRequest& r) {
  std::vector<std::string> lines = {
      "uci set " + UciPath("wireless", r.device) + "." + t_.power_option + "=" + std::to_string(r.txpower),
      "uci commit wireless",
      "wifi",
  };
  return RunReverting(ctx, *sys_, lines, {"wireless"});
}

// Without per-network collection, one query on ra0 is made and its failure is returned. With it,
// each network not marked disabled "1" is queried by its ifname; failing queries are skipped, and
// the merged set removes duplicates. If the sections cannot be read, the result is an empty set
// rather than an error.
Result<std::set<std::string>> MtkFamily::AssocMacList(const Context& ctx) {
  if (!t_.assoc_per_network) {
    auto reply = sys_->Ubus(ctx, "iwinfo", "assoclist", json::Value{{"device", "ra0"}});
    if (!reply) return Fail(reply.error());
    return MacsOf(*reply);
  }
  std::set<std::string> out;
  auto networks = sys_->Sections("wireless", "wifi-iface");
  if (!networks) return out;
  for (const std::string& name : *networks) {
    if (sys_->GetLast("wireless", name, "disabled").first == "1") continue;
    std::string ifname = sys_->GetLast("wireless", name, "ifname").first;
    auto reply = sys_->Ubus(ctx, "iwinfo", "assoclist", json::Value{{"device", ifname}});
    if (!reply) continue;
    out.merge(MacsOf(*reply));
  }
  return out;
}

}  // namespace tl::wifi
