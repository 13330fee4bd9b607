/*
 * Implements the QCA family by translating between its UCI options and the shared
 * WirelessIfaceInfo record. WirelessInfo builds each network's record from band defaults and then
 * overrides them with whatever the "wireless" package holds; ListIfaces calls it for four fixed
 * networks. The edit, guest and power methods first validate the request. They then queue a batch
 * of uci lines and run it through RunReverting, so a failed batch leaves nothing staged. The
 * label, mode and width tables below are the single vocabulary that the read and write paths
 * share.
 */
#include "wifi/qca_family.h"

#include <algorithm>
#include <array>
#include <map>

#include "wifi/commands.h"
#include "wifi/registry.h"

namespace tl::wifi {
namespace {

// The device and iface pairs the family always uses: the main and guest networks of a band share
// one radio section.
const WifiInfoParam kParam2G{"wifi0", "wifi2g", "2g"};
const WifiInfoParam kParam5G{"wifi1", "wifi5g", "5g"};
const WifiInfoParam kParamGuest2G{"wifi0", "guest2g", "2g"};
const WifiInfoParam kParamGuest5G{"wifi1", "guest5g", "5g"};
constexpr int kIfaceIndex2G = 0;
constexpr int kIfaceIndex5G = 1;

// Labels by position; the read and write tables below go by these positions.
const std::vector<std::string>& EncryptSelects() {
  static const std::vector<std::string> v = {"OPEN", "WPA2-PSK", "WPA/WPA2-PSK", "WPA3-SAE", "WPA2-PSK/WPA3-SEA"};
  return v;
}
// The default of a band is its last entry.
const std::vector<std::string>& Hwmode2GSelects() {
  static const std::vector<std::string> v = {"11ax/be", "11b/g/n/ax/be"};
  return v;
}
const std::vector<std::string>& Hwmode5GSelects() {
  static const std::vector<std::string> v = {"11ax/be", "11ac/ax/be", "11a/n/ac/ax/be"};
  return v;
}

// User width to the radio's "htmode".
const std::map<std::string, std::string, std::less<>>& QcaWidthTable() {
  static const std::map<std::string, std::string, std::less<>> w = {
      {"auto", "HT40"}, {"20", "HT20"}, {"40", "HT40"}, {"80", "HT80"}, {"160", "HT160"}};
  return w;
}

// The width the listing reports for the 2.4 GHz radio with "noscan" set;
// a 2.4 GHz edit takes it back (it sets "noscan" and leaves the width).
constexpr std::string_view kQcaForcedWidth = "HT40";

// What a label writes: the "encryption" value and the "sae" flag.
struct EncryptionWrite {
  std::string_view value;
  int sae;
};
// An unknown label, like "OPEN", falls to position 0 and writes "none" with sae 0; for example
// "WPA3-SAE" is position 3 and writes "ccmp" with sae 1.
EncryptionWrite WriteOf(std::string_view label) {
  const auto& s = EncryptSelects();
  auto it = std::find(s.begin(), s.end(), label);
  switch (it == s.end() ? 0 : it - s.begin()) {
    case 1: return {"psk2+ccmp", 0};
    case 2: return {"psk-mixed+ccmp", 0};
    case 3: return {"ccmp", 1};
    case 4: return {"psk2+ccmp", 1};
    default: return {"none", 0};
  }
}

// The inverse of WriteOf: "psk2+ccmp" is shared by two labels and only the "sae" flag tells them
// apart, and any unrecognised cipher lists as the first label.
std::string LabelOf(std::string_view encryption, bool sae) {
  const auto& s = EncryptSelects();
  if (encryption == "psk2+ccmp") return sae ? s[4] : s[1];
  if (encryption == "psk-mixed+ccmp") return s[2];
  if (encryption == "ccmp") return s[3];
  return s[0];
}

// The width number of a radio "htmode" ("HE20", "VHT80", "EHT160"), or
// none for a value of another form.
std::optional<std::string> WidthNumber(const std::string& htmode) {
  if (htmode.starts_with("VHT") || htmode.starts_with("EHT")) return htmode.substr(3);
  if (htmode.starts_with("HE") || htmode.starts_with("HT")) return htmode.substr(2);
  return std::nullopt;
}

bool ListHas(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// Maps a step back to one of four percents by thresholds, for example 25 gives 70 and 3 gives 30.
int64_t QcaPercentOfStep(int64_t step) {
  if (step >= 30) return 100;
  if (step >= 21) return 70;
  if (step >= 15) return 50;
  return 30;
}

// Any percent below 50 stores step 9, for example 60 stores 15, which then lists as 50, so a
// request does not always round-trip to the same percent.
int64_t QcaStepOfPercent(int64_t percent) {
  if (percent >= 100) return 30;
  if (percent >= 70) return 21;
  if (percent >= 50) return 15;
  return 9;
}

const WifiInfoParam& QcaFamily::ParamFor2G() const { return kParam2G; }
const WifiInfoParam& QcaFamily::ParamFor5G() const { return kParam5G; }
const WifiInfoParam& QcaFamily::ParamForGuest2G() const { return kParamGuest2G; }
const WifiInfoParam& QcaFamily::ParamForGuest5G() const { return kParamGuest5G; }

// Starts from band defaults, with a guest network also getting the generated guest key, and then
// overrides each field whose option is present.
Result<WirelessIfaceInfo> QcaFamily::WirelessInfo(const WifiInfoParam& param) {
  const std::string& sec = param.iface_name;
  const std::string& dev = param.device;
  const bool two = param.band == "2g";
  WirelessIfaceInfo info{.band = param.band, .device = dev, .iface_name = sec};
  info.network = "lan";
  info.encryption = "none";
  const bool guest = IsGuestName(sec);
  if (param.band == "5g") {
    info.htmode = "80";
    info.hwmode = Hwmode5GSelects().back();
    info.ssid = guest ? kDefaultNameGuest5G : kDefaultName5G;
  } else {
    info.htmode = "auto";
    info.hwmode = Hwmode2GSelects().back();
    info.ssid = guest ? kDefaultNameGuest2G : kDefaultName2G;
  }
  if (guest) {
    info.is_guest = true;
    info.key = sys_->GuestKey();
  }
  // Each lookup in a missing section re-reads the package: ask once.
  const bool present = sys_->HasSection("wireless", sec);
  auto section = [&](std::string_view option) {
    return present ? sys_->GetLast("wireless", sec, option) : std::pair<std::string, bool>{"", false};
  };
  if (auto [v, ok] = section("ssid"); ok) info.ssid = v;
  // The channel lives on the radio, not the network; "auto" or a non-number parses to nothing and
  // lists as 0, meaning automatic.
  if (auto [v, ok] = sys_->GetLast("wireless", dev, "channel"); ok) info.channel = ParseDecimal(v).value_or(0);
  if (auto [v, ok] = section("encryption"); ok) {
    // "sae" counts as set only when it parses above 0; a missing or non-numeric value selects the
    // WPA2-only label.
    info.encryption = LabelOf(v, ParseDecimal(section("sae").first).value_or(0) > 0);
  }
  if (auto [v, ok] = section("key"); ok) info.key = v;
  if (auto [v, ok] = section("ifname"); ok) info.ifname = v;
  info.hwmode_selects = two ? Hwmode2GSelects() : Hwmode5GSelects();
  info.encrypt_selects = EncryptSelects();
  if (auto [v, ok] = sys_->GetLast("wireless", dev, "htmode"); ok) {
    // On 2.4 GHz, "HT40" is ambiguous: with noscan=1 it is the forced width, and otherwise it is
    // what an "auto" edit wrote, so it lists as "auto".
    if (v == kQcaForcedWidth && two) {
      info.htmode = sys_->GetLast("wireless", dev, "noscan").first == "1" ? std::string(kQcaForcedWidth) : "auto";
    } else if (auto width = WidthNumber(v)) {
      info.htmode = *width;
    }
  }
  // The stored "hwmode" is always the fixed 802.11be value; "require_mode"
  // narrows it, but only once the radio has been written that way.
  if (sys_->HasOption("wireless", dev, "hwmode")) {
    std::string require = sys_->GetLast("wireless", dev, "require_mode").first;
    const auto& selects = two ? Hwmode2GSelects() : Hwmode5GSelects();
    if (require == "ax") {
      info.hwmode = selects[0];
    } else if (require == "ac" && !two) {
      info.hwmode = selects[1];
    } else {
      info.hwmode = selects.back();
    }
  }
  {
    // A missing, non-numeric or out-of-range step is treated as 100, which lists as 100 percent.
    auto step = ParseDecimal(sys_->GetLast("wireless", dev, "txpower").first);
    info.txpower = QcaPercentOfStep(step && *step >= 1 && *step <= 100 ? *step : 100);
  }
  // Either the radio or the network can switch the network off; a network with no section always
  // lists as disabled.
  info.disabled = !present || DisableOfWireless(*sys_, dev) || DisableOfWireless(*sys_, sec);
  if (ParseDecimal(section("hidden").first).value_or(0) > 0) info.hidden = true;
  if (auto [v, ok] = section("network"); ok) info.network = v;
  return info;
}

Result<WirelessListIfaceResponse> QcaFamily::ListIfaces(const Context&) {
  // The names serve only the debug log.
  auto names = sys_->Sections("wireless", "wifi-iface");
  sys_->Debug(std::string("wireless.wifi-face=") + (names ? "true" : "false"));
  std::string sec = "sec=";
  if (names) {
    for (size_t i = 0; i < names->size(); ++i) sec += (i ? " " : "") + (*names)[i];
  }
  sys_->Debug(sec);
  WirelessListIfaceResponse reply;
  auto& out = reply.result.emplace().ifaces;
  // The order of the reply is fixed: 5 GHz, 2.4 GHz, guest 5 GHz, guest 2.4 GHz.
  for (const WifiInfoParam* p : {&kParam5G, &kParam2G, &kParamGuest5G, &kParamGuest2G}) {
    out.push_back(*WirelessInfo(*p));
  }
  return reply;
}

Status QcaFamily::EditOneIface(const Context& ctx, const WirelessIfaceInfo& r) {
  const std::string& sec = r.iface_name;
  // The band comes from the section name, not from r.band, so only a name containing "2g" gets the
  // 2.4 GHz rules.
  const bool two = sec.find("2g") != std::string::npos;
  // "HT40" is accepted only on 2.4 GHz, where it means keep the width and set "noscan"; on 5 GHz
  // it is not a key in the width table and fails.
  const bool forced_width = two && r.htmode == kQcaForcedWidth;
  auto width = QcaWidthTable().find(r.htmode);
  if (width == QcaWidthTable().end() && !forced_width) return Fail("invalid htmode");
  if (!ListHas(two ? Hwmode2GSelects() : Hwmode5GSelects(), r.hwmode)) return Fail("invalid hwmode");
  // The radio is taken from the network's "device" option, so an edit of a network with no section
  // fails here before anything is queued.
  auto [radio, has_radio] = sys_->GetLast("wireless", sec, "device");
  if (!has_radio) return Fail("device not found");
  EncryptionWrite enc = WriteOf(r.encryption);
  // Only "OPEN" writes "none", so any other label needs a valid WPA key.
  if (enc.value != "none" && !ValidWpaKey(r.key)) return Fail(std::string(kTextInvalidRequest));

  const std::string sec_path = UciPath("wireless", sec);
  const std::string radio_path = UciPath("wireless", radio);
  std::vector<std::string> lines = {
      UciSetQuoted("wireless", sec, "ssid", r.ssid),
      UciSetQuoted("wireless", sec, "encryption", enc.value),
      UciSetQuoted("wireless", sec, "key", r.key),
      UciSetQuoted("wireless", radio, "channel", r.channel == 0 ? "auto" : std::to_string(r.channel)),
      "uci set " + sec_path + ".sae=" + std::to_string(enc.sae),
  };
  AppendHiddenLine(lines, *sys_, sec, r.hidden);
  // The fixed mode value is written on every edit; this is what lets WirelessInfo trust
  // "require_mode" afterwards.
  lines.push_back("uci set " + radio_path + ".hwmode=" + (two ? "11beg" : "11bea"));
  if (r.hwmode == "11ax/be") {
    lines.push_back("uci set " + radio_path + ".require_mode=ax");
  } else if (!two && r.hwmode == "11ac/ax/be") {
    lines.push_back("uci set " + radio_path + ".require_mode=ac");
  } else {
    AppendDeleteIfSet(lines, *sys_, radio, "require_mode");
  }
  // Dereferencing width is safe here only because forced_width covers the one case where the
  // lookup missed.
  AppendWidthLines(lines, *sys_, sec, radio, two, forced_width ? std::nullopt : std::optional(width->second));
  // This queues the network change and the commit, and restarts the network instead of reloading
  // when the network value changes.
  AppendNetworkAndReload(lines, *sys_, sec, r.network, ReloadCommand());
  return RunReverting(ctx, *sys_, lines, {"wireless"});
}

Status QcaFamily::WirelessEditIface(const Context& ctx, const WirelessIfaceInfo& r) {
  // Validates the label and the key once for both paths; EditOneIface repeats the key check
  // because it can also be called directly.
  if (!ListHas(EncryptSelects(), r.encryption)) return Fail("invalid encryption");
  EncryptionWrite enc = WriteOf(r.encryption);
  if (enc.value != "none" && !ValidWpaKey(r.key)) return Fail(std::string(kTextInvalidRequest));
  if (!IsGuestName(r.iface_name)) return EditOneIface(ctx, r);
  // A guest edit changes only the network's own options, never the shared radio's channel, width
  // or mode, and it refuses to create the section.
  if (!sys_->HasSection("wireless", r.iface_name)) return Fail("Enable guest wifi first");
  std::vector<std::string> lines = {
      UciSetQuoted("wireless", r.iface_name, "ssid", r.ssid),
      UciSetQuoted("wireless", r.iface_name, "encryption", enc.value),
      UciSetQuoted("wireless", r.iface_name, "key", r.key),
      "uci set " + UciPath("wireless", r.iface_name) + ".sae=" + std::to_string(enc.sae),
  };
  AppendHiddenLine(lines, *sys_, r.iface_name, r.hidden);
  lines.push_back("uci commit wireless");
  lines.push_back("wifi");
  return RunReverting(ctx, *sys_, lines, {"wireless"});
}

Status QcaFamily::EnableGuest(const Context& ctx, const WirelessEnableIfaceRequest& r) {
  // Any name not ending in "5g" is treated as the 2.4 GHz guest.
  const bool five = r.iface_name.ends_with("5g");
  // No "sae" option: the new network lists as "WPA2-PSK".
  GuestCommandsInput in{
      .section = r.iface_name,
      .index = five ? kIfaceIndex5G : kIfaceIndex2G,
      .ifname = five ? "wlan11" : "wlan01",
      .ssid = std::string(five ? kDefaultNameGuest5G : kDefaultNameGuest2G),
      .encryption = "psk2+ccmp",
      .key = "",
      .default_key = sys_->GuestKey(),
      .reload = "",
      .section_exists = sys_->HasSection("wireless", r.iface_name),
  };
  // On failure, RunReverting undoes the whole staged "wireless" package, not just this batch's
  // lines.
  return RunReverting(ctx, *sys_, BuildCommands(in), {"wireless"});
}

Status QcaFamily::SetPower(const Context& ctx, const WirelessSetDevicePowerRequest& r) {
  std::vector<std::string> lines = {
      "uci set " + UciPath("wireless", r.device) + ".txpower=" + std::to_string(QcaStepOfPercent(r.txpower)),
      "uci commit wireless",
      "wifi",
  };
  return RunReverting(ctx, *sys_, lines, {"wireless"});
}

Result<std::set<std::string>> QcaFamily::AssocMacList(const Context&) { return Fail("not implemented"); }

}  // namespace tl::wifi
