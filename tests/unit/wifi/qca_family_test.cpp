/*
 * Tests the qca family, which maps the UI's encryption, mode, width and power labels onto its
 * driver's uci options and back. Each test rebuilds the board in the shared fake. It then checks
 * the registry's choice, what listing and WirelessInfo read from the sections, and the batches
 * that edits, power and guest creation write. It also checks which edits are refused before
 * anything runs.
 */
#include "wifi/qca_family.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_matchers.h"
#include "fakes/wifi/fake_wifi_system.h"
#include "json/json.h"
#include "wifi/families.h"

namespace tl::wifi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using tl::testing::ErrText;

using Options = std::vector<std::pair<std::string, std::string>>;

struct QcaTest : ::testing::Test {
  std::shared_ptr<fakes::FakeWifiSystem> sys = std::make_shared<fakes::FakeWifiSystem>();
  Context ctx = Context::Background();
  // The family is built once on the shared fake; tests rebuild the sections with Board or Clear,
  // never the family.
  QcaFamily f{sys};

  // The board: both radios and the two main networks, no guests.
  void Board(Options radio0 = {}, Options radio1 = {}) {
    // Board clears first, so each call starts fresh. The type option goes first in each radio's
    // option list, ahead of the given ones.
    sys->Clear("wireless");
    radio0.insert(radio0.begin(), {"type", "qcawificfg80211"});
    radio1.insert(radio1.begin(), {"type", "qcawificfg80211"});
    sys->AddSection("wireless", "wifi0", "wifi-device", radio0);
    sys->AddSection("wireless", "wifi1", "wifi-device", radio1);
    sys->AddSection("wireless", "wifi2g", "wifi-iface", {{"device", "wifi0"}, {"network", "lan"}});
    sys->AddSection("wireless", "wifi5g", "wifi-iface", {{"device", "wifi1"}, {"network", "lan"}});
  }
  // Edit requests channel 0, which is written as auto, with WPA2-PSK and an 8-character key on
  // lan.
  static WirelessIfaceInfo Edit(std::string section, std::string htmode, std::string hwmode) {
    return {.channel = 0,
            .encryption = "WPA2-PSK",
            .htmode = std::move(htmode),
            .hwmode = std::move(hwmode),
            .iface_name = std::move(section),
            .key = "12345678",
            .ssid = "home",
            .network = "lan"};
  }
};

TEST_F(QcaTest, RegisteredBetweenTheMediaTekFamilies) {
  WifiRegistry reg(nullptr);
  RegisterFamilies(reg, sys);
  // With both an mt7981 and a qca radio present, the qca family wins at index 1. It therefore sits
  // after the first mtk family and before the second, and its reload is plain wifi.
  sys->AddSection("wireless", "radio0", "wifi-device", {{"type", "mt7981"}});
  sys->AddSection("wireless", "wifi0", "wifi-device", {{"type", "qcawificfg80211"}});
  auto [family, index] = reg.SelectAll();
  ASSERT_NE(family, nullptr);
  EXPECT_EQ(family->GetDriveType(), "qcawificfg80211");
  EXPECT_EQ(family->ReloadCommand(), "wifi");
  EXPECT_EQ(index, 1);
  // Adding an mtk radio hands the choice back to the first family.
  sys->AddSection("wireless", "mt798111", "wifi-device", {{"type", "mtk"}});
  EXPECT_EQ(reg.SelectAll().first->GetDriveType(), "mtk_glinet_mt3000");
  sys->Clear("wireless");
  // The type must match exactly; a trailing space is enough to select nothing.
  sys->AddSection("wireless", "wifi0", "wifi-device", {{"type", "qcawificfg80211 "}});
  EXPECT_EQ(reg.SelectAll().first, nullptr);
}

TEST_F(QcaTest, ListingHasTheFourNetworksAlways) {
  // Radio wifi0 on 2g has HT40 with noscan, power step 21 and channel 11. Radio wifi1 on 5g has
  // HT40, is switched off, and has mode 11axa with require_mode ac.
  Board({{"htmode", "HT40"}, {"noscan", "1"}, {"txpower", "21"}, {"channel", "11"}},
        {{"htmode", "HT40"}, {"disabled", "1"}, {"hwmode", "11axa"}, {"require_mode", "ac"}});
  auto r = f.ListIfaces(ctx);
  ASSERT_TRUE(r);
  std::vector<std::string> got;
  // Each entry is JSON-encoded, so whole records are compared, including which fields are left
  // out.
  for (const auto& i : r->result->ifaces) got.push_back(json::Encode(json::ToValue(i)).value());
  const std::string enc = R"("encryptSelects":["OPEN","WPA2-PSK","WPA/WPA2-PSK","WPA3-SAE","WPA2-PSK/WPA3-SEA"],)";
  const std::string sel5 = R"("hwmodeSelects":["11ax/be","11ac/ax/be","11a/n/ac/ax/be"],)";
  // On 5g, HT40 reads as 40 and 11axa with require_mode ac reads as 11ac/ax/be. On 2g, HT40 with
  // noscan stays HT40 and step 21 reads as 70 percent. The missing guests are listed anyway,
  // switched off, with their radio's width, channel and power.
  const std::string sel2 = R"("hwmodeSelects":["11ax/be","11b/g/n/ax/be"],)";
  // The switched-off radio lists its networks off; no entry has an index.
  EXPECT_THAT(got, ElementsAre(R"({"band":"5g","device":"wifi1","disabled":true,)" + enc +
                                   R"("encryption":"none","htmode":"40","hwmode":"11ac/ax/be",)" + sel5 +
                                   R"("ifaceName":"wifi5g","ssid":"Kelvaro-5G","txpower":100,"network":"lan"})",
                               R"({"band":"2g","channel":11,"device":"wifi0",)" + enc +
                                   R"("encryption":"none","htmode":"HT40","hwmode":"11b/g/n/ax/be",)" + sel2 +
                                   R"("ifaceName":"wifi2g","ssid":"Kelvaro-2G","txpower":70,"network":"lan"})",
                               R"({"band":"5g","device":"wifi1","disabled":true,)" + enc +
                                   R"("encryption":"none","htmode":"40","hwmode":"11ac/ax/be",)" + sel5 +
                                   R"("ifaceName":"guest5g","isGuest":true,"key":"mersalty","ssid":"Kelvaro-5G-Guest",)"
                                   R"("txpower":100,"network":"lan"})",
                               R"({"band":"2g","channel":11,"device":"wifi0","disabled":true,)" + enc +
                                   R"("encryption":"none","htmode":"HT40","hwmode":"11b/g/n/ax/be",)" + sel2 +
                                   R"("ifaceName":"guest2g","isGuest":true,"key":"mersalty","ssid":"Kelvaro-Guest",)"
                                   R"("txpower":70,"network":"lan"})"));
  // The listing leaves exactly these two debug lines in the fake.
  EXPECT_THAT(sys->DebugLines(), ElementsAre("wireless.wifi-face=true", "sec=wifi2g wifi5g"));
}

TEST_F(QcaTest, ReadTables) {
  // Each row gives a band and the radio and network options, then the expected encryption, width,
  // mode and power labels.
  struct Case {
    std::string band;
    Options radio, net;
    std::string encryption, htmode, hwmode;
    int64_t txpower;
  };
  int row = 0;
  // Power reads in steps: 30 or more is 100, 21 to 29 is 70, 15 to 20 is 50, below 15 is 30, and 0
  // or abc is 100. sae 1 turns psk2+ccmp into WPA2-PSK/WPA3-SEA, but sae yes does not. ccmp alone
  // is WPA3-SAE, plain psk2 and none with sae read as OPEN, and no option reads as none.
  for (const Case& c : std::vector<Case>{
           {"2g", {{"txpower", "30"}}, {{"encryption", "none"}, {"sae", "1"}}, "OPEN", "auto", "11b/g/n/ax/be", 100},
           {"2g", {{"txpower", "29"}, {"htmode", "HT40"}}, {{"encryption", "psk2+ccmp"}}, "WPA2-PSK", "auto", "11b/g/n/ax/be", 70},
           {"2g", {{"txpower", "20"}, {"htmode", "HE40"}, {"hwmode", "11beg"}, {"require_mode", "ax"}},
            {{"encryption", "psk2+ccmp"}, {"sae", "1"}}, "WPA2-PSK/WPA3-SEA", "40", "11ax/be", 50},
           {"2g", {{"txpower", "14"}, {"hwmode", "x"}, {"require_mode", "ac"}},
            {{"encryption", "psk2+ccmp"}, {"sae", "yes"}}, "WPA2-PSK", "auto", "11b/g/n/ax/be", 30},
           {"5g", {{"txpower", "0"}, {"htmode", "EHT160"}, {"require_mode", "ac"}},
            {{"encryption", "psk-mixed+ccmp"}, {"sae", "1"}}, "WPA/WPA2-PSK", "160", "11a/n/ac/ax/be", 100},
           {"5g", {{"txpower", "abc"}, {"htmode", "VHT80"}, {"hwmode", "11axa"}, {"require_mode", "ax"}},
            {{"encryption", "ccmp"}}, "WPA3-SAE", "80", "11ax/be", 100},
           {"5g", {{"txpower", "101"}, {"htmode", "HT40"}, {"hwmode", "11axa"}}, {{"encryption", "psk2"}}, "OPEN", "40",
            "11a/n/ac/ax/be", 100},
           {"5g", {{"htmode", "HE20"}, {"txpower", "15"}}, {}, "none", "20", "11a/n/ac/ax/be", 50},
           {"5g", {{"htmode", "auto"}, {"txpower", "9"}}, {}, "none", "80", "11a/n/ac/ax/be", 30},
       }) {
    sys->Clear("wireless");
    sys->AddSection("wireless", "r", "wifi-device", c.radio);
    sys->AddSection("wireless", "n", "wifi-iface", c.net);
    // On 2g, HT40 without noscan reads auto while HE40 reads 40. On 5g the prefix is cut from
    // EHT160, VHT80 and HE20, and auto reads 80. 11beg or 11axa with require_mode ax reads
    // 11ax/be. 11axa alone, an unknown hwmode, or require_mode ac without a matching hwmode gives
    // the band's widest default.
    auto info = f.WirelessInfo({"r", "n", c.band});
    ASSERT_TRUE(info);
    SCOPED_TRACE("row " + std::to_string(row++));
    EXPECT_EQ(info->encryption, c.encryption);
    EXPECT_EQ(info->htmode, c.htmode);
    EXPECT_EQ(info->hwmode, c.hwmode);
    EXPECT_EQ(info->txpower, c.txpower);
    EXPECT_FALSE(info->disabled);
  }
  // A network switched off by its own section; hidden and its network.
  sys->Clear("wireless");
  sys->AddSection("wireless", "r", "wifi-device");
  // disabled 1 on the network switches it off by itself, and hidden 2 counts as hidden, unlike sae
  // yes above.
  sys->AddSection("wireless", "n", "wifi-iface", {{"disabled", "1"}, {"hidden", "2"}, {"network", "iot"}});
  auto info = f.WirelessInfo({"r", "n", "2g"});
  EXPECT_TRUE(info->disabled);
  EXPECT_TRUE(info->hidden);
  EXPECT_EQ(info->network, "iot");
}

TEST_F(QcaTest, PowerSteps) {
  struct Case {
    int64_t percent, step;
  };
  // Percent to step: 100 gives 30, 70 to 99 give 21, 50 to 69 give 15, below 50 give 9. For
  // example, step 15 reads as 50 percent, which steps back to 15.
  for (const Case& c : std::vector<Case>{{100, 30}, {99, 21}, {70, 21}, {69, 15}, {50, 15}, {49, 9}, {1, 9}}) {
    EXPECT_EQ(QcaStepOfPercent(c.percent), c.step) << c.percent;
    // What is written reads back as the step's own percent.
    EXPECT_EQ(QcaPercentOfStep(QcaStepOfPercent(QcaPercentOfStep(c.step))), QcaPercentOfStep(c.step));
  }
  Board();
  // 69 percent writes step 15 on wifi1, then commits and runs plain wifi.
  ASSERT_TRUE(f.SetPower(ctx, {.device = "wifi1", .txpower = 69}));
  EXPECT_THAT(sys->Batches(), ElementsAre("uci set wireless.'wifi1'.txpower=15\nuci commit wireless\nwifi"));
}

TEST_F(QcaTest, EditWritesTheDriverVocabulary) {
  Board();
  // WPA3-SAE on 5g writes encryption ccmp with sae=1. The mode 11ac/ax/be becomes hwmode 11bea
  // with require_mode ac, and width 80 becomes HT80, all on the radio wifi1.
  WirelessIfaceInfo e = Edit("wifi5g", "80", "11ac/ax/be");
  e.encryption = "WPA3-SAE";
  e.channel = 36;
  ASSERT_TRUE(f.WirelessEditIface(ctx, e));
  EXPECT_EQ(sys->Batches().back(),
            "uci set wireless.'wifi5g'.ssid=\"home\"\n"
            "uci set wireless.'wifi5g'.encryption=\"ccmp\"\n"
            "uci set wireless.'wifi5g'.key=\"12345678\"\n"
            "uci set wireless.'wifi1'.channel=\"36\"\n"
            "uci set wireless.'wifi5g'.sae=1\n"
            "uci set wireless.'wifi1'.hwmode=11bea\n"
            "uci set wireless.'wifi1'.require_mode=ac\n"
            "uci set wireless.'wifi1'.htmode=\"HT80\"\n"
            "uci set wireless.'wifi5g'.network=\"lan\"\n"
            "uci commit wireless\n"
            "wifi");
  // The three deletes, where their entries exist, and a new network.
  sys->Clear("wireless");
  // The radio has require_mode ax, and the network has hidden and noscan. An edit with none of
  // them deletes each one. The 2g mode 11b/g/n/ax/be writes 11beg, auto width on 2g writes HT40,
  // and the move to network guest restarts the network.
  sys->AddSection("wireless", "wifi0", "wifi-device", {{"require_mode", "ax"}});
  sys->AddSection("wireless", "wifi2g", "wifi-iface",
                  {{"device", "wifi0"}, {"hidden", "1"}, {"noscan", "1"}, {"network", "lan"}});
  e = Edit("wifi2g", "auto", "11b/g/n/ax/be");
  e.network = "guest";
  ASSERT_TRUE(f.WirelessEditIface(ctx, e));
  EXPECT_EQ(sys->Batches().back(),
            "uci set wireless.'wifi2g'.ssid=\"home\"\n"
            "uci set wireless.'wifi2g'.encryption=\"psk2+ccmp\"\n"
            "uci set wireless.'wifi2g'.key=\"12345678\"\n"
            "uci set wireless.'wifi0'.channel=\"auto\"\n"
            "uci set wireless.'wifi2g'.sae=0\n"
            "uci del wireless.'wifi2g'.hidden\n"
            "uci set wireless.'wifi0'.hwmode=11beg\n"
            "uci del wireless.'wifi0'.require_mode\n"
            "uci del wireless.'wifi2g'.noscan\n"
            "uci set wireless.'wifi0'.htmode=\"HT40\"\n"
            "uci set wireless.'wifi2g'.network=\"guest\"\n"
            "uci commit wireless\n"
            "/etc/init.d/network restart");
  // The listing's own 2.4 GHz width goes back as "noscan", with no width.
  Board();
  // The 2g mode 11ax/be writes 11beg with require_mode ax. OPEN writes encryption none, and the
  // empty key is written as it is.
  e = Edit("wifi2g", "HT40", "11ax/be");
  e.encryption = "OPEN";
  e.key = "";
  e.hidden = true;
  ASSERT_TRUE(f.WirelessEditIface(ctx, e));
  EXPECT_EQ(sys->Batches().back(),
            "uci set wireless.'wifi2g'.ssid=\"home\"\n"
            "uci set wireless.'wifi2g'.encryption=\"none\"\n"
            "uci set wireless.'wifi2g'.key=\"\"\n"
            "uci set wireless.'wifi0'.channel=\"auto\"\n"
            "uci set wireless.'wifi2g'.sae=0\n"
            "uci set wireless.'wifi2g'.hidden=1\n"
            "uci set wireless.'wifi0'.hwmode=11beg\n"
            "uci set wireless.'wifi0'.require_mode=ax\n"
            "uci set wireless.'wifi2g'.noscan=1\n"
            "uci set wireless.'wifi2g'.network=\"lan\"\n"
            "uci commit wireless\n"
            "wifi");
  // EditOneIface itself takes any label: one outside the table writes none.
  e = Edit("wifi5g", "20", "11a/n/ac/ax/be");
  // The unknown label comes out as encryption none with sae=0, and channel 0 still writes auto.
  e.encryption = "WEP";
  ASSERT_TRUE(f.EditOneIface(ctx, e));
  EXPECT_NE(sys->Batches().back().find("encryption=\"none\"\nuci set wireless.'wifi5g'.key=\"12345678\"\n"
                                       "uci set wireless.'wifi1'.channel=\"auto\"\nuci set wireless.'wifi5g'.sae=0\n"),
            std::string::npos);
}

TEST_F(QcaTest, EditRefusalsRunNothing) {
  Board();
  struct Case {
    WirelessIfaceInfo edit;
    std::string want;
  };
  // The raw none label that listings show is refused for editing, as is an unknown label on a
  // guest.
  WirelessIfaceInfo bad_label = Edit("wifi2g", "auto", "11b/g/n/ax/be");
  bad_label.encryption = "none";
  WirelessIfaceInfo short_key = Edit("wifi2g", "auto", "11b/g/n/ax/be");
  short_key.key = "1234567";
  WirelessIfaceInfo guest_bad_label = Edit("guest2g", "", "");
  guest_bad_label.encryption = "WPA3";
  // Refusals cover a 2g mode without /be, a broken width label, HT40 on 5g, a 2g mode on 5g, bad
  // labels, a short key, a guest that does not exist yet and an unknown section name.
  for (const Case& c : std::vector<Case>{
           {Edit("wifi2g", "auto", "11b/g/n/ax"), "invalid hwmode"},
           {Edit("wifi5g", "HT4", "11a/n/ac/ax/be"), "invalid htmode"},
           {Edit("wifi5g", "HT40", "11a/n/ac/ax/be"), "invalid htmode"},
           {Edit("wifi5g", "80", "11b/g/n/ax/be"), "invalid hwmode"},
           {bad_label, "invalid encryption"},
           {guest_bad_label, "invalid encryption"},
           {short_key, "Invalid request"},
           {Edit("guest5g", "", ""), "Enable guest wifi first"},
           {Edit("wifi7g", "auto", "11a/n/ac/ax/be"), "device not found"},
       }) {
    EXPECT_EQ(ErrText(f.WirelessEditIface(ctx, c.edit)), c.want) << c.edit.iface_name << " " << c.edit.htmode;
  }
  // None of the refused edits produced a batch.
  EXPECT_THAT(sys->Batches(), IsEmpty());
  // The qca family does not list associated stations at all.
  auto assoc = f.AssocMacList(ctx);
  ASSERT_FALSE(assoc);
  EXPECT_EQ(assoc.error().text(), "not implemented");
}

TEST_F(QcaTest, GuestCreationEditAndFailureRevert) {
  Board();
  // guest5g takes the device of the wifi-iface at index 1, with ifname wlan11 and psk2+ccmp, and
  // ends in plain wifi.
  ASSERT_TRUE(f.EnableGuest(ctx, {.enable = true, .iface_name = "guest5g"}));
  EXPECT_EQ(sys->Batches().back(),
            "WIFI_DEV=\"$(uci -q get wireless.@wifi-iface[1].device)\"\n"
            "uci set wireless.'guest5g'=\"wifi-iface\"\n"
            "uci set wireless.'guest5g'.device=\"${WIFI_DEV}\"\n"
            "uci set wireless.'guest5g'.ifname=\"wlan11\"\n"
            "uci set wireless.'guest5g'.mode=\"ap\"\n"
            "uci set wireless.'guest5g'.network=\"guest\"\n"
            "uci set wireless.'guest5g'.guest=\"1\"\n"
            "uci set wireless.'guest5g'.ssid=\"Kelvaro-5G-Guest\"\n"
            "uci set wireless.'guest5g'.encryption=\"psk2+ccmp\"\n"
            "uci set wireless.'guest5g'.key=\"mersalty\"\n"
            "uci set wireless.'guest5g'.disabled=0\n"
            "uci set wireless.'guest5g'.isolate=1\n"
            "uci set wireless.'guest5g'.wds=1\n"
            "uci commit wireless\n"
            "wifi");
  // guest2g takes index 0 and ifname wlan01.
  ASSERT_TRUE(f.EnableGuest(ctx, {.enable = true, .iface_name = "guest2g"}));
  EXPECT_NE(sys->Batches().back().find("wifi-iface[0].device"), std::string::npos);
  EXPECT_NE(sys->Batches().back().find("ifname=\"wlan01\""), std::string::npos);
  // A created guest (no "sae") lists "WPA2-PSK".
  sys->AddSection("wireless", "guest2g", "wifi-iface", {{"device", "wifi0"}, {"encryption", "psk2+ccmp"}, {"hidden", "1"}});
  EXPECT_EQ(f.WirelessInfo(f.ParamForGuest2G())->encryption, "WPA2-PSK");
  WirelessIfaceInfo g = Edit("guest2g", "", "");
  // WPA2-PSK/WPA3-SEA on a guest writes psk2+ccmp with sae=1, and the existing hidden is deleted.
  // A guest edit writes no channel, mode, width or network line.
  g.encryption = "WPA2-PSK/WPA3-SEA";
  g.network = "";
  // Failing the final wifi line returns its error after the commit has run, and uci revert
  // wireless follows as its own batch.
  sys->FailLine("wifi", "exit status 1");
  EXPECT_EQ(ErrText(f.WirelessEditIface(ctx, g)), "exit status 1");
  auto batches = sys->Batches();
  EXPECT_THAT(std::vector<std::string>(batches.end() - 2, batches.end()),
              ElementsAre("uci set wireless.'guest2g'.ssid=\"home\"\n"
                          "uci set wireless.'guest2g'.encryption=\"psk2+ccmp\"\n"
                          "uci set wireless.'guest2g'.key=\"12345678\"\n"
                          "uci set wireless.'guest2g'.sae=1\n"
                          "uci del wireless.'guest2g'.hidden\n"
                          "uci commit wireless\n"
                          "wifi",
                          "uci revert wireless"));
}

}  // namespace
}  // namespace tl::wifi
