// The wireless routes through the real `serve` on the simulated router. The
// x86 board has no radio family; the boards with one are laid over it as
// /etc/config/wireless plus `iwinfo` answers. `wifi` and the init scripts are
// the sandbox's recorders; `uci` stages and commits inside the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/record.h"
#include "sandbox/client/served_router.h"

namespace tl {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kPrefix = "/cgi-bin/luci/orvane/wireless";

class WirelessE2E : public ::testing::Test {
 protected:
  void Serve(sandbox::ServedRouterOptions options = {}) {
    auto r = sandbox::ServedRouter::Start(std::move(options));
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
    ASSERT_TRUE(sb().ClearCalls());
  }
  sandbox::Sandbox& sb() { return router_->sandbox(); }

  // A reply's body without its line feed; another status than 200 as
  // "HTTP <code>".
  static std::string Body(const Result<sandbox::HttpReply>& r) {
    if (!r) return "request failed: " + r.error().text();
    if (r->status != 200) return "HTTP " + std::to_string(r->status);
    std::string text = r->body;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Get(const std::string& path) { return Body(router_->AuthedGet(kPrefix + path)); }
  std::string Post(const std::string& path, const std::string& body) {
    return Body(router_->AuthedPost(kPrefix + path, body));
  }
  std::string WithoutSession(const std::string& method, const std::string& path, const std::string& body) {
    return Body(router_->Request(method, kPrefix + path, body, {}));
  }

  // What serve ran, one line per call: the tool and its arguments, a uci
  // batch's input after them; ubus session checks left out.
  std::vector<std::string> Ran() {
    std::vector<std::string> out;
    auto all = router_->Calls();
    EXPECT_TRUE(all) << all.error().text();
    if (!all) return out;
    for (const auto& c : *all) {
      std::string line = c.tool;
      for (const auto& a : c.argv) line += " " + a;
      if (c.tool == "ubus" && line.find("session get") != std::string::npos) continue;
      out.push_back(line);
    }
    return out;
  }

  // Only the commands that change something: uci writes, reloads, restarts.
  std::vector<std::string> Changes() {
    std::vector<std::string> out;
    for (auto& line : Ran()) {
      if (line.starts_with("uci -q get") || line.starts_with("uci get") || line.starts_with("ubus")) continue;
      out.push_back(line);
    }
    return out;
  }
  std::string Wireless() {
    auto text = sb().ReadFile("/etc/config/wireless");
    return text ? *text : "unreadable: " + text.error().text();
  }
  void ServeBoard(const std::string& fixture) { Serve({.fixtures = {"router", fixture}}); }

  std::optional<sandbox::ServedRouter> router_;
};

const std::string kOK = R"({"success":0})";

struct Board {
  std::string fixture;
  std::vector<std::string> listed;   // ifaceName:ifaceIndex in listing order
  std::string power_line;            // what set-device-power 150 writes
  std::string guest;                 // created from scratch
  std::string guest_encryption;
  std::vector<std::string> wifi_macs;  // listed with "connection" "wifi"
};

const std::vector<Board>& Boards() {
  static const std::vector<Board> boards = {
      {"wifi-first",
       {"wifi5g:0", "wifi2g:0", "aa:1", "zz:1"},
       "uci set wireless.mt798111.txpower=100",
       "guest2g",
       "psk2",
       {"3C:22:FB:12:34:56"}},
      {"wifi-second",
       {"wifi5g:0", "wifi2g:0", "guest2g:0"},
       "uci set wireless.radio0.power=100",
       "guest5g",
       "mixed-psk",
       {"00:0A:95:9D:68:16", "B8:27:EB:AA:BB:CC"}},
  };
  return boards;
}

class BoardE2E : public WirelessE2E, public ::testing::WithParamInterface<Board> {};

TEST_P(BoardE2E, ListingPowerGuestAndAssociations) {
  const Board& b = GetParam();
  ServeBoard(b.fixture);
  auto list = json::Parse(Get("/list-iface/"));
  ASSERT_TRUE(list);
  std::vector<std::string> listed;
  for (const auto& i : (*list)["result"]["ifaces"]) {
    listed.push_back(i["ifaceName"].get<std::string>() + ":" + std::to_string(i.value("ifaceIndex", 0)));
  }
  EXPECT_EQ(listed, b.listed) << list->dump();

  EXPECT_EQ(Post("/set-device-power/", std::string(R"({"device":")") + (b.fixture == "wifi-first" ? "mt798111" : "radio0") +
                                           R"(","txpower":150})"),
            kOK);
  EXPECT_THAT(Changes(), ElementsAre(b.power_line, "uci commit wireless", "wifi"));

  // Guest on from scratch: the bridge, pool and zone, then the network.
  ASSERT_TRUE(sb().ClearCalls());
  EXPECT_EQ(Post("/enable-iface/", R"({"enable":true,"ifaceName":")" + b.guest + R"("})"), kOK);
  auto changes = Changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), "wifi");
  auto has = [&](const std::string& line) { return std::find(changes.begin(), changes.end(), line) != changes.end(); };
  EXPECT_TRUE(has("service network restart"));
  EXPECT_TRUE(has("service dnsmasq restart"));
  EXPECT_TRUE(has("service firewall restart"));
  EXPECT_TRUE(has("uci set wireless." + b.guest + ".encryption=" + b.guest_encryption));
  EXPECT_TRUE(has("uci set wireless." + b.guest + ".key=mersalty"));
  for (const auto& l : changes) EXPECT_FALSE(l.starts_with("uci -q delete")) << l;
  auto get = [&](const std::string& what) {
    auto r = sb().Enter({"uci", "-q", "get", what});
    return r && r->status == 0 ? r->out : "(missing)";
  };
  EXPECT_EQ(get("network.guest_dev.name"), "br-guest\n");
  EXPECT_EQ(get("firewall.guest"), "zone\n");
  EXPECT_EQ(get("wireless." + b.guest + ".disabled"), "0\n");
  EXPECT_EQ(get("wireless." + b.guest + ".device"), get("wireless.@wifi-iface[" + std::string(b.guest == "guest5g" ? "1" : "0") + "].device"));
  // And off again.
  ASSERT_TRUE(sb().ClearCalls());
  EXPECT_EQ(Post("/enable-iface/", R"({"enable":false,"ifaceName":")" + b.guest + R"("})"), kOK);
  EXPECT_THAT(Changes(), ElementsAre("uci set wireless." + b.guest + ".disabled=1", "uci commit wireless", "wifi reload"));

  // The inventory asks the family for associated stations.
  auto devices = json::Parse(router_->AuthedGet("/cgi-bin/luci/orvane/lanctrl/v2/devices/").value().body);
  ASSERT_TRUE(devices);
  std::vector<std::string> wifi;
  for (const auto& d : (*devices)["result"]["devices"]) {
    if (d["connection"]["kind"] == "wifi") wifi.push_back(d["mac"].get<std::string>());
  }
  std::sort(wifi.begin(), wifi.end());
  EXPECT_EQ(wifi, b.wifi_macs) << devices->dump();
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardE2E, ::testing::ValuesIn(Boards()),
                         [](const auto& info) { return info.param.fixture == "wifi-first" ? "First" : "Second"; });

TEST_F(WirelessE2E, FirstBoardListingEditAndQuickSetup) {
  ServeBoard("wifi-first");
  auto list = json::Parse(Get("/list-iface/"));
  ASSERT_TRUE(list);
  const auto& ifaces = (*list)["result"]["ifaces"];
  ASSERT_EQ(ifaces.size(), 4u);
  EXPECT_EQ(ifaces[0].dump(), R"({"band":"5g","device":"mt798112","encryptSelects":["OPEN","WPA2-PSK","WPA/WPA2-PSK","WPA3-SAE","WPA2-PSK/WPA3-SEA"],"encryption":"OPEN","hidden":true,"htmode":"160","hwmode":"11a/n/ac/ax","hwmodeSelects":["11a/n/ac/ax"],"ifaceName":"wifi5g","ifname":"rax0","key":"home-5g-key","ssid":"Home-5G","txpower":100,"network":"lan"})");
  EXPECT_EQ(ifaces[1].dump(), R"({"band":"2g","channel":6,"device":"mt798111","encryptSelects":["OPEN","WPA2-PSK","WPA/WPA2-PSK","WPA3-SAE","WPA2-PSK/WPA3-SEA"],"encryption":"WPA2-PSK","htmode":"HE40","hwmode":"11b/g/n/ax","hwmodeSelects":["11b/g/n/ax"],"ifaceName":"wifi2g","ifname":"ra0","key":"home-2g-key","ssid":"Home-2G","txpower":80,"network":"lan"})");

  // The 5 GHz network was hidden and keeps "lan".
  EXPECT_EQ(Post("/edit-iface/", R"j({"ifaceName":"wifi5g","ssid":"New \"5G\" $(touch /tmp/x)","encryption":"WPA2-PSK",)j"
                                 R"("key":"it's`a`key","htmode":"80","hwmode":"11a/n/ac/ax","channel":36,"network":"lan"})"),
            kOK);
  EXPECT_THAT(Changes(), ElementsAre(R"(uci set wireless.wifi5g.ssid=New "5G" $(touch /tmp/x))",
                                     "uci set wireless.wifi5g.encryption=psk2",
                                     "uci set wireless.wifi5g.key=it's`a`key", "uci set wireless.mt798112.channel=36",
                                     "uci del wireless.wifi5g.hidden", "uci set wireless.mt798112.htmode=HE80",
                                     "uci set wireless.wifi5g.network=lan", "uci commit wireless", "wifi reload"));
  EXPECT_FALSE(sb().ReadFile("/tmp/x")) << "a value ran as a command";
  // The listing's own 2.4 GHz width goes back, and the network moves.
  ASSERT_TRUE(sb().ClearCalls());
  EXPECT_EQ(Post("/edit-iface/", R"({"ifaceName":"wifi2g","ssid":"Home-2G","encryption":"OPEN","key":"",)"
                                 R"("htmode":"HE40","hwmode":"11b/g/n/ax","network":"guest"})"),
            kOK);
  EXPECT_THAT(Changes(), ElementsAre("uci set wireless.wifi2g.ssid=Home-2G", "uci set wireless.wifi2g.encryption=none",
                                     "uci set wireless.wifi2g.key=", "uci set wireless.mt798111.channel=auto",
                                     "uci set wireless.wifi2g.noscan=1", "uci set wireless.wifi2g.network=guest",
                                     "uci commit wireless", "/etc/init.d/network restart"));
  EXPECT_EQ(Wireless(), "\n"
            "config wifi-device 'mt798111'\n"
            "\toption type 'mtk'\n"
            "\toption band '2g'\n"
            "\toption channel 'auto'\n"
            "\toption htmode 'HE40'\n"
            "\toption noscan '1'\n"
            "\toption txpower '80'\n"
            "\n"
            "config wifi-device 'mt798112'\n"
            "\toption type 'mtk'\n"
            "\toption band '5g'\n"
            "\toption channel '36'\n"
            "\toption htmode 'HE80'\n"
            "\n"
            "config wifi-iface 'wifi2g'\n"
            "\toption device 'mt798111'\n"
            "\toption ifname 'ra0'\n"
            "\toption network 'guest'\n"
            "\toption mode 'ap'\n"
            "\toption ssid 'Home-2G'\n"
            "\toption encryption 'none'\n"
            "\toption noscan '1'\n"
            "\n"
            "config wifi-iface 'wifi5g'\n"
            "\toption device 'mt798112'\n"
            "\toption ifname 'rax0'\n"
            "\toption network 'lan'\n"
            "\toption mode 'ap'\n"
            "\toption ssid 'New \"5G\" $(touch /tmp/x)'\n"
            "\toption encryption 'psk2'\n"
            "\toption key 'it'\\''s`a`key'\n"
            "\n"
            "config wifi-iface 'zz'\n"
            "\toption device 'mt798111'\n"
            "\toption ifname 'ra2'\n"
            "\toption network 'lan'\n"
            "\toption ssid 'Extra-2G'\n"
            "\n"
            "config wifi-iface 'aa'\n"
            "\toption device 'mt798112'\n"
            "\toption ifname 'rax2'\n"
            "\toption network 'lan'\n"
            "\toption ssid 'Extra-5G'\n"
            "\toption disabled '1'\n"
            "\n");

  ASSERT_TRUE(sb().ClearCalls());
  EXPECT_EQ(Post("/setup/", R"({"wifi2g":{"ifaceName":"wifi2g","ssid":"Quick-2G","key":"quick-2g-key","network":"lan"},)"
                            R"("wifi5g":{"ifaceName":"wifi5g","ssid":"Quick-5G","key":"quick-5g-key","network":"lan"}})"),
            kOK);
  EXPECT_EQ(Wireless(), "\n"
            "config wifi-device 'mt798111'\n"
            "\toption type 'mtk'\n"
            "\toption band '2g'\n"
            "\toption channel 'auto'\n"
            "\toption htmode 'HE40'\n"
            "\toption noscan '1'\n"
            "\toption txpower '80'\n"
            "\n"
            "config wifi-device 'mt798112'\n"
            "\toption type 'mtk'\n"
            "\toption band '5g'\n"
            "\toption channel 'auto'\n"
            "\toption htmode 'HE80'\n"
            "\n"
            "config wifi-iface 'wifi2g'\n"
            "\toption device 'mt798111'\n"
            "\toption ifname 'ra0'\n"
            "\toption network 'lan'\n"
            "\toption mode 'ap'\n"
            "\toption ssid 'Quick-2G'\n"
            "\toption encryption 'psk-mixed'\n"
            "\toption key 'quick-2g-key'\n"
            "\n"
            "config wifi-iface 'wifi5g'\n"
            "\toption device 'mt798112'\n"
            "\toption ifname 'rax0'\n"
            "\toption network 'lan'\n"
            "\toption mode 'ap'\n"
            "\toption ssid 'Quick-5G'\n"
            "\toption encryption 'psk-mixed'\n"
            "\toption key 'quick-5g-key'\n"
            "\n"
            "config wifi-iface 'zz'\n"
            "\toption device 'mt798111'\n"
            "\toption ifname 'ra2'\n"
            "\toption network 'lan'\n"
            "\toption ssid 'Extra-2G'\n"
            "\n"
            "config wifi-iface 'aa'\n"
            "\toption device 'mt798112'\n"
            "\toption ifname 'rax2'\n"
            "\toption network 'lan'\n"
            "\toption ssid 'Extra-5G'\n"
            "\toption disabled '1'\n"
            "\n");
}

TEST_F(WirelessE2E, SecondBoardRefusalsChangeNothing) {
  ServeBoard("wifi-second");
  const std::string before = Wireless();
  EXPECT_EQ(Post("/setup/", R"({"wifi2g":{"ifaceName":"wifi2g","ssid":"Quick-2G","key":"quick-2g-key","network":"lan"},)"
                            R"("wifi5g":{"ifaceName":"wifi5g","ssid":"Quick-5G","key":"quick-5g-key","network":"lan"}})"),
            R"({"error":"invalid hwmode","success":-1000})");
  EXPECT_EQ(Post("/edit-iface/", R"({"ifaceName":"wifi2g","ssid":"x","encryption":"WPA3-SAE","key":"12345678",)"
                                 R"("htmode":"auto","hwmode":"11axg","network":"lan"})"),
            R"({"error":"invalid encryption","success":-1000})");
  EXPECT_EQ(Post("/edit-iface/", R"({"ifaceName":"wifi5g","ssid":"x","encryption":"WPA/WPA2-PSK","key":"12345678",)"
                                 R"("htmode":"HE40","hwmode":"11axa","network":"lan"})"),
            R"({"error":"invalid htmode","success":-1000})");
  EXPECT_EQ(Post("/edit-iface/", R"({"ifaceName":"wifi5g","ssid":"x","encryption":"WPA/WPA2-PSK","key":"12345678",)"
                                 R"("htmode":"HE4","hwmode":"11axa","network":"lan"})"),
            R"({"error":"invalid htmode","success":-1000})");
  EXPECT_EQ(Post("/edit-iface/", R"({"ifaceName":"wifi2g","ssid":"x","encryption":"WPA/WPA2-PSK","key":"1234567",)"
                                 R"("htmode":"auto","hwmode":"11axg","network":"lan"})"),
            R"({"error":"Invalid request","success":-1000})");
  EXPECT_EQ(Post("/edit-iface/", R"({"ifaceName":"wifi2g","ssid":"x","encryption":"OPEN","htmode":"auto","hwmode":"11axg"})"),
            R"({"error":"Invalid params","success":-1000})");
  EXPECT_THAT(Changes(), IsEmpty());
  EXPECT_EQ(Wireless(), before);
}

TEST_F(WirelessE2E, FailingAssociationCallIsReportedByTheInventory) {
  Serve({.fixtures = {"router", "wifi-first"},
         .files = {{"/sim/ubus/iwinfo/assoclist.cases.json", R"([{"match":{"device":"ra0"},"status":4}])"}}});
  auto devices = json::Parse(router_->AuthedGet("/cgi-bin/luci/orvane/lanctrl/v2/devices/").value().body);
  ASSERT_TRUE(devices);
  EXPECT_NE(devices->dump().find("wifi_assoc_unavailable"), std::string::npos) << devices->dump();
}

TEST_F(WirelessE2E, X86BoardHasNoRadioFamily) {
  Serve();
  const std::string incompatible = R"({"error":"wireless not compatible","scope":"wireless","success":-10001})";
  EXPECT_EQ(Get("/list-iface/"), incompatible);
  EXPECT_EQ(Post("/enable-iface/", R"({"enable":true,"ifaceName":"wifi2g"})"), incompatible);
  EXPECT_EQ(Post("/enable-iface/", "{}"), incompatible);
  EXPECT_EQ(Post("/set-device-power/", R"({"device":"radio0","txpower":50})"), incompatible);
  EXPECT_EQ(Post("/edit-iface/", R"({"ifaceName":"wifi2g","network":"lan"})"), incompatible);
  const std::string valid_setup = R"({"wifi2g":{"ifaceName":"wifi2g","ssid":"a","key":"12345678","network":"lan"},)"
                                  R"("wifi5g":{"ifaceName":"wifi5g","ssid":"b","key":"12345678","network":"lan"}})";
  EXPECT_EQ(Post("/setup/", valid_setup), incompatible);
  // The quick setup checks its request first.
  EXPECT_EQ(Post("/setup/", R"({"wifi2g":{"ssid":"a"}})"), R"({"error":"Invalid params","success":-1000})");
  // Bodies that do not decode.
  const std::string invalid = R"({"error":"Invalid request","success":-1000})";
  EXPECT_EQ(Post("/enable-iface/", "{"), invalid);
  EXPECT_EQ(Post("/edit-iface/", ""), invalid);
  EXPECT_EQ(Post("/set-device-power/", R"({"device":"radio0","txpower":"50"})"), invalid);
  EXPECT_EQ(Post("/enable-iface/", R"({"enable":true,"ifaceName":"a b"})"), invalid);
  EXPECT_EQ(WithoutSession("POST", "/enable-iface/", "{}"), R"({"success":-1001})");
  EXPECT_EQ(WithoutSession("GET", "/list-iface/", ""), R"({"success":-1001})");
  for (const auto& line : Ran()) {
    EXPECT_FALSE(line.starts_with("uci") || line.starts_with("wifi")) << line;
  }
}

}  // namespace
}  // namespace tl
