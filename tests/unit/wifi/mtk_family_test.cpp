/*
 * Drives the two table-driven MtkFamily boards through a shared fake wifi system. Each test adds
 * uci sections to the fake and builds a family from its table. It then checks what the family
 * lists, the batch of shell lines it sends and the error text it returns. The fake records every
 * batch and ubus call, can fail a chosen line and can make the wireless config unreadable.
 * Refusals are therefore checked by an empty batch record, and failures by the revert batch that
 * follows.
 */
#include "wifi/mtk_family.h"
#include "wifi/families.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_matchers.h"
#include "fakes/wifi/fake_wifi_system.h"
#include "json/json.h"

namespace tl::wifi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using tl::testing::ErrText;

// The fake is shared: every family built by First or Second reads the same sections, so tests call
// Clear before switching boards.
struct MtkTest : ::testing::Test {
  std::shared_ptr<fakes::FakeWifiSystem> sys = std::make_shared<fakes::FakeWifiSystem>();
  Context ctx = Context::Background();

  // The first family's board: radios, the two main networks.
  MtkFamily First() {
    sys->AddSection("wireless", "mt798111", "wifi-device", {{"type", "mtk"}, {"band", "2g"}});
    sys->AddSection("wireless", "mt798112", "wifi-device", {{"type", "mtk"}, {"band", "5g"}});
    sys->AddSection("wireless", "wifi2g", "wifi-iface", {{"device", "mt798111"}, {"network", "lan"}});
    sys->AddSection("wireless", "wifi5g", "wifi-iface", {{"device", "mt798112"}, {"network", "lan"}});
    return MtkFamily(GLinetMT3000Table(), sys);
  }
  // The second board names its radios radio0 and radio1 with type mt7981, and gives its main
  // networks no network option.
  MtkFamily Second() {
    sys->AddSection("wireless", "radio0", "wifi-device", {{"type", "mt7981"}, {"band", "2g"}});
    sys->AddSection("wireless", "radio1", "wifi-device", {{"type", "mt7981"}, {"band", "5g"}});
    sys->AddSection("wireless", "wifi2g", "wifi-iface", {{"device", "radio0"}});
    sys->AddSection("wireless", "wifi5g", "wifi-iface", {{"device", "radio1"}});
    return MtkFamily(RO30000Table(), sys);
  }
  // Edit builds a request with channel 6, WPA2-PSK, an 8-character key, the default ssid and
  // network lan. Only the section, width and mode labels vary.
  static WirelessIfaceInfo Edit(std::string section, std::string htmode, std::string hwmode) {
    return {.channel = 6,
            .encryption = "WPA2-PSK",
            .htmode = std::move(htmode),
            .hwmode = std::move(hwmode),
            .iface_name = std::move(section),
            .key = "12345678",
            .ssid = "home",
            .network = "lan"};
  }
};

TEST_F(MtkTest, SelectionFollowsTheTypeOptionExactly) {
  // The registry has no fallback and gets the families registered against the fake. With no
  // wifi-device sections, nothing is selected.
  WifiRegistry reg(nullptr);
  RegisterFamilies(reg, sys);
  EXPECT_EQ(reg.SelectWifi(), nullptr);
  sys->AddSection("wireless", "radio0", "wifi-device", {{"type", "mt7981"}});
  auto second = reg.SelectWifi();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetDriveType(), "mtk_zx3000");
  // Asking again returns the very same family object.
  EXPECT_EQ(reg.SelectWifi(), second);
  // Both conditions: the first family on a full scan.
  sys->AddSection("wireless", "mt798111", "wifi-device", {{"type", "mtk"}});
  // With both type values present, the full scan returns the family registered first, at index 0.
  auto [scan, index] = reg.SelectAll();
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->GetDriveType(), "mtk_glinet_mt3000");
  EXPECT_EQ(index, 0);
  // The case of the value counts.
  sys->Clear("wireless");
  sys->AddSection("wireless", "mt798111", "wifi-device", {{"type", "MTK"}});
  // After Clear the mt7981 radio is gone, and the upper-case type matches no family.
  EXPECT_EQ(reg.SelectAll().first, nullptr);
}

TEST_F(MtkTest, WirelessInfoDefaultsAndOptions) {
  MtkFamily f = First();
  // A missing guest: defaults, the guest key, switched off.
  auto guest = f.WirelessInfo(f.ParamForGuest5G());
  ASSERT_TRUE(guest);
  EXPECT_EQ(json::Encode(json::ToValue(*guest)).value(),
            R"({"band":"5g","device":"mt798112","disabled":true,)"
            R"("encryptSelects":["OPEN","WPA2-PSK","WPA/WPA2-PSK","WPA3-SAE","WPA2-PSK/WPA3-SEA"],)"
            R"("encryption":"none","htmode":"80","hwmode":"11a/n/ac/ax","hwmodeSelects":["11a/n/ac/ax"],)"
            R"("ifaceName":"guest5g","isGuest":true,"key":"mersalty","ssid":"Kelvaro-5G-Guest","txpower":100,)"
            R"("network":"lan"})");
  struct Case {
    std::vector<std::pair<std::string, std::string>> radio, net;
    std::string band;
    std::string htmode, encryption;
    int64_t txpower;
  };
  // On 2g a HE40 radio keeps the raw HE40 only with noscan set; otherwise it lists as auto. On 5g
  // the HE prefix is cut (HE160 to 160, HE40 to 40, bare HE to empty), and HT20 falls back to 80.
  // txpower 55 stays, while 0 and the unparsable abc both list as 100. psk2+ccmp lists as OPEN,
  // psk-mixed as WPA/WPA2-PSK, and no encryption option as none.
  for (const Case& c : std::vector<Case>{
           {{{"htmode", "HE40"}, {"noscan", "1"}}, {}, "2g", "HE40", "none", 100},
           {{{"htmode", "HE40"}}, {{"encryption", "psk2+ccmp"}}, "2g", "auto", "OPEN", 100},
           {{{"htmode", "HE160"}, {"txpower", "55"}}, {{"encryption", "psk-mixed"}}, "5g", "160", "WPA/WPA2-PSK", 55},
           {{{"htmode", "HE40"}, {"txpower", "0"}}, {}, "5g", "40", "none", 100},
           {{{"htmode", "HT20"}, {"txpower", "abc"}}, {}, "5g", "80", "none", 100},
           {{{"htmode", "HE"}}, {}, "5g", "", "none", 100},
       }) {
    // Each row starts from an empty wireless config, so r and n are the only sections read.
    sys->Clear("wireless");
    sys->AddSection("wireless", "r", "wifi-device", c.radio);
    sys->AddSection("wireless", "n", "wifi-iface", c.net);
    auto info = f.WirelessInfo({"r", "n", c.band});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->htmode, c.htmode);
    EXPECT_EQ(info->encryption, c.encryption);
    EXPECT_EQ(info->txpower, c.txpower);
    // Neither section sets disabled, so no row may come back switched off.
    EXPECT_FALSE(info->disabled);
  }
}

// Main networks come first, 5g before 2g, then the guests, then other networks sorted by name.
// nodevice, which has no device option, is left out.
TEST_F(MtkTest, ListingOrdersMainsThenExtrasByName) {
  MtkFamily f = First();
  sys->AddSection("wireless", "guest2g", "wifi-iface", {{"device", "mt798111"}});
  sys->AddSection("wireless", "zz", "wifi-iface", {{"device", "mt798111"}});
  sys->AddSection("wireless", "guest5g", "wifi-iface", {{"device", "mt798112"}});
  sys->AddSection("wireless", "aa", "wifi-iface", {{"device", "mt798112"}});
  sys->AddSection("wireless", "odd", "wifi-iface", {{"device", "elsewhere"}});
  sys->AddSection("wireless", "nodevice", "wifi-iface");
  auto names = [&] {
    std::vector<std::string> out;
    auto r = f.ListIfaces(ctx);
    EXPECT_TRUE(r) << r.error().text();
    // Each entry is rendered as name:index, so order and numbering are checked together.
    for (const auto& i : r->result->ifaces) out.push_back(i.iface_name + ":" + std::to_string(i.iface_index));
    return out;
  };
  // Extras on a radio count on from that radio's main network, so aa and zz are both 1, while the
  // guests stay 0.
  EXPECT_THAT(names(), ElementsAre("wifi5g:0", "wifi2g:0", "guest5g:0", "guest2g:0", "aa:1", "odd:2", "zz:1"));
  auto r = f.ListIfaces(ctx);
  // Entry 5 is odd, whose device matches neither radio. It has no band, an auto width and the
  // single 5g mode in its list.
  const WirelessIfaceInfo& odd = r->result->ifaces[5];
  EXPECT_EQ(odd.band, "");
  EXPECT_EQ(odd.htmode, "auto");
  EXPECT_THAT(odd.hwmode_selects, ElementsAre("11a/n/ac/ax"));
  // Without the 5 GHz main network the other extras count from 0.
  sys->Clear("wireless");
  sys->AddSection("wireless", "mt798111", "wifi-device", {{"band", "2g"}});
  sys->AddSection("wireless", "mt798112", "wifi-device", {{"band", "5g"}});
  sys->AddSection("wireless", "wifi2g", "wifi-iface", {{"device", "mt798111"}});
  sys->AddSection("wireless", "aa", "wifi-iface", {{"device", "mt798112"}});
  // Absent guests and an absent main network are simply omitted; only a missing radio is an error.
  EXPECT_THAT(names(), ElementsAre("wifi2g:0", "aa:0"));
}

TEST_F(MtkTest, ListingFailures) {
  // The family is built without First, so the wireless config starts empty. The 2g radio is looked
  // for before the 5g one, so an empty config and a 5g-only config give the same error.
  MtkFamily f(GLinetMT3000Table(), sys);
  struct Case {
    std::vector<std::string> bands;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{{}, "no 2g wifi-device found"},
                                         {{"5g"}, "no 2g wifi-device found"},
                                         {{"2g"}, "no 5g wifi-device found"}}) {
    sys->Clear("wireless");
    // Radios are found by their band option; the section names r2g and r5g differ from the board's
    // and play no part.
    for (const auto& b : c.bands) sys->AddSection("wireless", "r" + b, "wifi-device", {{"band", b}});
    auto r = f.ListIfaces(ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
  // When the config cannot be read, the error names the missing device sections rather than a
  // band.
  sys->SetUnreadable("wireless");
  EXPECT_EQ(f.ListIfaces(ctx).error().text(), "no wifi-device sections found");
}

TEST_F(MtkTest, SecondFamilyLeavesOutWispNetworks) {
  MtkFamily f = Second();
  // wispsta sits on radio0 like a main network yet is not listed, leaving just the two mains.
  sys->AddSection("wireless", "wispsta", "wifi-iface", {{"device", "radio0"}});
  auto r = f.ListIfaces(ctx);
  ASSERT_TRUE(r);
  ASSERT_THAT(r->result->ifaces, SizeIs(2));
  EXPECT_EQ(r->result->ifaces[0].hwmode, "11a/n/ac/ax");  // the default, not the family's label
}

TEST_F(MtkTest, EditBatchLines) {
  MtkFamily f = First();
  // WPA2-PSK is written as psk2. Channel and width go to the radio section mt798112, and the width
  // label 160 becomes HE160. The reload here is wifi reload.
  ASSERT_TRUE(f.EditOneIface(ctx, Edit("wifi5g", "160", "11a/n/ac/ax")));
  // A never-hidden network has no hidden line; nothing to delete.
  EXPECT_EQ(sys->Batches().back(),
            "uci set wireless.'wifi5g'.ssid=\"home\"\n"
            "uci set wireless.'wifi5g'.encryption=\"psk2\"\n"
            "uci set wireless.'wifi5g'.key=\"12345678\"\n"
            "uci set wireless.'mt798112'.channel=\"6\"\n"
            "uci set wireless.'mt798112'.htmode=\"HE160\"\n"
            "uci set wireless.'wifi5g'.network=\"lan\"\n"
            "uci commit wireless\n"
            "wifi reload");
  // The section is now hidden with noscan set. Channel 0 writes auto, hidden and noscan are
  // deleted, and an auto width on 2g writes HE40. Moving the network from lan to guest restarts
  // the network instead of reloading wifi.
  sys->Clear("wireless");
  sys->AddSection("wireless", "mt798111", "wifi-device");
  sys->AddSection("wireless", "wifi2g", "wifi-iface",
                  {{"device", "mt798111"}, {"hidden", "1"}, {"noscan", "1"}, {"network", "lan"}});
  WirelessIfaceInfo e = Edit("wifi2g", "auto", "11b/g/n/ax");
  e.channel = 0;
  e.network = "guest";
  ASSERT_TRUE(f.EditOneIface(ctx, e));
  EXPECT_EQ(sys->Batches().back(),
            "uci set wireless.'wifi2g'.ssid=\"home\"\n"
            "uci set wireless.'wifi2g'.encryption=\"psk2\"\n"
            "uci set wireless.'wifi2g'.key=\"12345678\"\n"
            "uci set wireless.'mt798111'.channel=\"auto\"\n"
            "uci del wireless.'wifi2g'.hidden\n"
            "uci del wireless.'wifi2g'.noscan\n"
            "uci set wireless.'mt798111'.htmode=\"HE40\"\n"
            "uci set wireless.'wifi2g'.network=\"guest\"\n"
            "uci commit wireless\n"
            "/etc/init.d/network restart");
  // The listing's forced width comes back on a "2g" section.
  e = Edit("wifi2g", "HE40", "11b/g/n/ax");
  // hidden writes both hidden=1 and noscan=1. The HE40 label writes no htmode line, and with
  // network lan the reload is wifi reload again.
  e.hidden = true;
  ASSERT_TRUE(f.EditOneIface(ctx, e));
  EXPECT_EQ(sys->Batches().back(),
            "uci set wireless.'wifi2g'.ssid=\"home\"\n"
            "uci set wireless.'wifi2g'.encryption=\"psk2\"\n"
            "uci set wireless.'wifi2g'.key=\"12345678\"\n"
            "uci set wireless.'mt798111'.channel=\"6\"\n"
            "uci set wireless.'wifi2g'.hidden=1\n"
            "uci set wireless.'wifi2g'.noscan=1\n"
            "uci set wireless.'wifi2g'.network=\"lan\"\n"
            "uci commit wireless\n"
            "wifi reload");
}

TEST_F(MtkTest, EditRefusalsRunNothing) {
  struct Case {
    bool second;
    WirelessIfaceInfo edit;
    std::string want;
  };
  // Refusals are built from the helper: a 7-character key, a 64-character key ending in a non-hex
  // g, WPA3-SAE on the second family, and the raw none label that listings show but edits may not
  // send.
  WirelessIfaceInfo short_key = Edit("wifi2g", "auto", "11b/g/n/ax");
  short_key.key = "1234567";
  WirelessIfaceInfo long_nonhex = short_key;
  long_nonhex.key = std::string(63, 'a') + "g";
  WirelessIfaceInfo wpa3 = Edit("wifi2g", "auto", "11axg");
  wpa3.encryption = "WPA3-SAE";
  WirelessIfaceInfo second_2g = Edit("wifi2g", "auto", "11b/g/n/ax");
  second_2g.encryption = "WPA/WPA2-PSK";
  WirelessIfaceInfo none_label = Edit("wifi2g", "auto", "11b/g/n/ax");
  none_label.encryption = "none";
  // Rows cover width labels the 5g table lacks (HE4 and HE40), a 5g mode on 2g, a 2g mode the
  // second family does not offer, labels outside a table, bad keys and an unknown section name.
  for (const Case& c : std::vector<Case>{
           {false, Edit("wifi5g", "HE4", "11a/n/ac/ax"), "invalid htmode"},
           {false, Edit("wifi5g", "HE40", "11a/n/ac/ax"), "invalid htmode"},
           {false, Edit("wifi2g", "auto", "11a/n/ac/ax"), "invalid hwmode"},
           {true, second_2g, "invalid hwmode"},
           {true, wpa3, "invalid encryption"},
           {false, none_label, "invalid encryption"},
           {false, short_key, "Invalid request"},
           {false, long_nonhex, "Invalid request"},
           {false, Edit("wifi9g", "auto", "11a/n/ac/ax"), "device not found"},
       }) {
    sys->Clear("wireless");
    // Clear runs first, since First and Second add their sections to the shared fake.
    MtkFamily f = c.second ? Second() : First();
    EXPECT_EQ(ErrText(f.WirelessEditIface(ctx, c.edit)), c.want) << c.edit.iface_name << " " << c.edit.htmode;
  }
  // No refused edit reached the fake as a batch.
  EXPECT_THAT(sys->Batches(), IsEmpty());
  // 64 hex digits are a key.
  sys->Clear("wireless");
  MtkFamily f = First();
  WirelessIfaceInfo hex = Edit("wifi2g", "auto", "11b/g/n/ax");
  hex.key = std::string(64, 'F');
  EXPECT_TRUE(f.WirelessEditIface(ctx, hex));
}

TEST_F(MtkTest, GuestEditAndCreation) {
  MtkFamily f = First();
  WirelessIfaceInfo g = Edit("guest5g", "", "");
  g.network = "";
  // Editing a guest that does not exist is refused before any batch, even with the empty network a
  // guest edit sends.
  EXPECT_EQ(ErrText(f.WirelessEditIface(ctx, g)), "Enable guest wifi first");
  EXPECT_THAT(sys->Batches(), IsEmpty());
  // EnableGuest fills the template with this family's values: the wifi-iface at index 1, ifname
  // rax1, psk2, and the default guest ssid and key. The batch ends in plain wifi.
  ASSERT_TRUE(f.EnableGuest(ctx, {.enable = true, .iface_name = "guest5g"}));
  EXPECT_EQ(sys->Batches().back(),
            "WIFI_DEV=\"$(uci -q get wireless.@wifi-iface[1].device)\"\n"
            "uci set wireless.'guest5g'=\"wifi-iface\"\n"
            "uci set wireless.'guest5g'.device=\"${WIFI_DEV}\"\n"
            "uci set wireless.'guest5g'.ifname=\"rax1\"\n"
            "uci set wireless.'guest5g'.mode=\"ap\"\n"
            "uci set wireless.'guest5g'.network=\"guest\"\n"
            "uci set wireless.'guest5g'.guest=\"1\"\n"
            "uci set wireless.'guest5g'.ssid=\"Kelvaro-5G-Guest\"\n"
            "uci set wireless.'guest5g'.encryption=\"psk2\"\n"
            "uci set wireless.'guest5g'.key=\"mersalty\"\n"
            "uci set wireless.'guest5g'.disabled=0\n"
            "uci set wireless.'guest5g'.isolate=1\n"
            "uci set wireless.'guest5g'.wds=1\n"
            "uci commit wireless\n"
            "wifi");
  // Once the guest section exists, the same edit goes through and writes only ssid, encryption and
  // key. The empty width, mode and network leave the radio and network untouched.
  sys->AddSection("wireless", "guest5g", "wifi-iface", {{"device", "mt798112"}});
  ASSERT_TRUE(f.WirelessEditIface(ctx, g));
  EXPECT_EQ(sys->Batches().back(),
            "uci set wireless.'guest5g'.ssid=\"home\"\n"
            "uci set wireless.'guest5g'.encryption=\"psk2\"\n"
            "uci set wireless.'guest5g'.key=\"12345678\"\n"
            "uci commit wireless\n"
            "wifi reload");
  sys->Clear("wireless");
  MtkFamily s = Second();
  // The second family's template differs: index 0 for the 2g guest, ifname ra1 and mixed-psk.
  ASSERT_TRUE(s.EnableGuest(ctx, {.enable = true, .iface_name = "guest2g"}));
  std::string batch = sys->Batches().back();
  EXPECT_NE(batch.find("wifi-iface[0].device"), std::string::npos);
  EXPECT_NE(batch.find("ifname=\"ra1\""), std::string::npos);
  EXPECT_NE(batch.find("encryption=\"mixed-psk\""), std::string::npos);
}

TEST_F(MtkTest, PowerOptionAndFailureRevert) {
  MtkFamily f = First();
  // The first family writes the percent as txpower on the radio, with plain wifi as the reload.
  ASSERT_TRUE(f.SetPower(ctx, {.device = "mt798111", .txpower = 40}));
  sys->Clear("wireless");
  MtkFamily s = Second();
  // FailLine makes that single line fail with the given text. The second family writes the option
  // power, so its failed commit returns the fake's error and is followed by uci revert wireless.
  sys->FailLine("uci commit wireless", "exit status 1");
  EXPECT_EQ(ErrText(s.SetPower(ctx, {.device = "radio1", .txpower = 100})), "exit status 1");
  EXPECT_THAT(sys->Batches(), ElementsAre("uci set wireless.'mt798111'.txpower=40\nuci commit wireless\nwifi",
                                          "uci set wireless.'radio1'.power=100\nuci commit wireless\nwifi",
                                          "uci revert wireless"));
}

TEST_F(MtkTest, AssociationLists) {
  MtkFamily f = First();
  // With no answer for device ra0, the first family's list fails.
  EXPECT_FALSE(f.AssocMacList(ctx));
  sys->AnswerUbus(R"({"device":"ra0"})", R"({"results":[{"mac":"3c:22:fb:12:34:56","signal":-40},{"mac":"aa:bb:cc:dd:ee:ff"}]})");
  auto macs = f.AssocMacList(ctx);
  ASSERT_TRUE(macs);
  // MACs are upper-cased, and an entry without a signal still counts.
  EXPECT_THAT(*macs, ElementsAre("3C:22:FB:12:34:56", "AA:BB:CC:DD:EE:FF"));
  // Both calls, the failed one and the answered one, ask about ra0 only.
  EXPECT_THAT(sys->UbusCalls(), ElementsAre(R"(iwinfo assoclist {"device":"ra0"})", R"(iwinfo assoclist {"device":"ra0"})"));

  // The second family makes one call per wifi-iface section, by its ifname. It skips c, whose
  // disabled is 1, but disabled 2 does not skip. d has no ifname, so it is asked with an empty
  // device, and that unanswered call does not fail the list.
  auto second = std::make_shared<fakes::FakeWifiSystem>();
  second->AddSection("wireless", "a", "wifi-iface", {{"ifname", "ra0"}});
  second->AddSection("wireless", "b", "wifi-iface", {{"ifname", "rax0"}, {"disabled", "2"}});
  second->AddSection("wireless", "c", "wifi-iface", {{"ifname", "ra1"}, {"disabled", "1"}});
  second->AddSection("wireless", "d", "wifi-iface");
  second->AnswerUbus(R"({"device":"ra0"})", R"({"results":[{"mac":"02:00:00:00:00:0a"}]})");
  second->AnswerUbus(R"({"device":"rax0"})", R"({"results":[{"mac":"02:00:00:00:00:0b"}]})");
  MtkFamily s(RO30000Table(), second);
  macs = s.AssocMacList(ctx);
  ASSERT_TRUE(macs);
  EXPECT_THAT(*macs, ElementsAre("02:00:00:00:00:0A", "02:00:00:00:00:0B"));
  EXPECT_THAT(second->UbusCalls(),
              ElementsAre(R"(iwinfo assoclist {"device":"ra0"})", R"(iwinfo assoclist {"device":"rax0"})",
                          R"(iwinfo assoclist {"device":""})"));
}

}  // namespace
}  // namespace tl::wifi
