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
#include "common/files.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace wireless_test {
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
      std::string line = sandbox::CallLine(c);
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

// One board of the shared scenario. The goldens are tests/e2e/testdata/
// wireless_<name>_list.json (the listing) and wireless_<name>.txt (the
// final /etc/config/wireless); network, dhcp and firewall end the same on
// every board (wireless_guest_<package>.txt).
struct Board {
  std::string name;
  std::string fixture;
  std::string radio;        // of set-device-power
  std::string guest;        // created from scratch
  std::string hwmode_5g;    // a 5 GHz edit's hardware mode
  std::string hwmode_2g;    // a 2.4 GHz edit's hardware mode
  std::string forced_2g;    // the width the listing reports for a 2.4 GHz radio with "noscan"
  std::string quick_setup;  // its reply
  // wifi, service and init-script calls of the whole scenario, in order.
  std::vector<std::string> records;
  bool assoc_unavailable = false;      // the inventory's reason
  std::vector<std::string> wifi_macs;  // listed with "connection" "wifi"
};

const std::vector<Board>& Boards() {
  static const std::vector<std::string> kSetUp = {"service network restart", "service dnsmasq restart",
                                                  "service firewall restart"};
  auto records = [](std::vector<std::string> before, std::vector<std::string> after) {
    before.insert(before.end(), kSetUp.begin(), kSetUp.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  static const std::vector<Board> boards = {
      {"first", "wifi-first", "mt798111", "guest2g", "11a/n/ac/ax", "11b/g/n/ax", "HE40", kOK,
       records({"wifi"}, {"wifi", "wifi reload", "wifi reload", "/etc/init.d/network restart",
                          "/etc/init.d/network restart", "wifi reload"}),
       false, {"3C:22:FB:12:34:56"}},
      {"second", "wifi-second", "radio0", "guest5g", "11axa", "11axg", "HE40",
       R"({"error":"invalid hwmode","success":-1000})",
       records({"wifi"}, {"wifi", "wifi reload", "wifi reload", "/etc/init.d/network restart"}),
       false, {"00:0A:95:9D:68:16", "B8:27:EB:AA:BB:CC"}},
      {"qca", "wifi-qca", "wifi0", "guest5g", "11ac/ax/be", "11b/g/n/ax/be", "HT40",
       R"({"error":"invalid hwmode","success":-1000})",
       records({"wifi"}, {"wifi", "wifi", "wifi", "/etc/init.d/network restart"}), true, {}},
  };
  return boards;
}

class BoardE2E : public WirelessE2E, public ::testing::WithParamInterface<Board> {
 protected:
  // After each step: nothing left staged, and the step's wifi, service and
  // init-script calls kept in order.
  void EndStep(const std::string& step) {
    auto staged = sb().Enter({"uci", "changes"});
    ASSERT_TRUE(staged) << staged.error().text();
    EXPECT_EQ(staged->out, "") << "after " << step;
    for (const auto& line : Ran()) {
      if (line.starts_with("wifi") || line.starts_with("service ") || line.starts_with("/etc/init.d/")) {
        records_.push_back(line);
      }
    }
    ASSERT_TRUE(sb().ClearCalls());
  }
  std::string UciGet(const std::string& what) {
    auto r = sb().Enter({"uci", "-q", "get", what});
    return r && r->status == 0 ? r->out : "(missing)";
  }
  std::string Config(const std::string& package) {
    auto text = sb().ReadFile("/etc/config/" + package);
    return text ? *text : "unreadable: " + text.error().text();
  }

  std::vector<std::string> records_;
};

TEST_P(BoardE2E, ListingPowerGuestEditsQuickSetupAndAssociations) {
  using tl::testing::Golden;
  const Board& b = GetParam();
  ServeBoard(b.fixture);
  EXPECT_EQ(Get("/list-iface/") + "\n", Golden("wireless_" + b.name + "_list.json"));
  EndStep("list-iface");

  EXPECT_EQ(Post("/set-device-power/", R"({"device":")" + b.radio + R"(","txpower":150})"), kOK);
  EndStep("set-device-power");

  // Guest on from scratch: the bridge, pool and zone (9 + 7 + 24 lines and
  // the marker, which records nothing), then the family's 15 lines (the
  // radio's lookup is a read). Nothing to delete on this board.
  EXPECT_EQ(Post("/enable-iface/", R"({"enable":true,"ifaceName":")" + b.guest + R"("})"), kOK);
  auto changes = Changes();
  EXPECT_EQ(changes.size(), 9u + 7u + 24u + 14u);
  for (const auto& l : changes) EXPECT_FALSE(l.starts_with("uci -q delete")) << l;
  EXPECT_EQ(UciGet("wireless." + b.guest + ".device"),
            UciGet("wireless.@wifi-iface[" + std::string(b.guest == "guest5g" ? "1" : "0") + "].device"));
  EndStep("guest on");
  EXPECT_EQ(Post("/enable-iface/", R"({"enable":false,"ifaceName":")" + b.guest + R"("})"), kOK);
  EndStep("guest off");

  // Values that would mean something to the shell reach UCI unchanged.
  const std::string ssid = R"(New "5G" $(touch /tmp/x) `touch /tmp/y` it's)";
  const std::string key = R"(it's`a`key$HOME")";
  EXPECT_EQ(Post("/edit-iface/", R"j({"ifaceName":"wifi5g","ssid":"New \"5G\" $(touch /tmp/x) `touch /tmp/y` it's",)j"
                                 R"j("encryption":"WPA/WPA2-PSK","key":"it's`a`key$HOME\"","htmode":"80","hwmode":")j" +
                                     b.hwmode_5g + R"(","channel":36,"network":"lan"})"),
            kOK);
  EXPECT_EQ(UciGet("wireless.wifi5g.ssid"), ssid + "\n");
  EXPECT_EQ(UciGet("wireless.wifi5g.key"), key + "\n");
  EXPECT_FALSE(sb().ReadFile("/tmp/x")) << "a value ran as a command";
  EXPECT_FALSE(sb().ReadFile("/tmp/y")) << "a value ran as a command";
  EndStep("edit 5g");
  // The listing's own 2.4 GHz width goes back, and the network moves.
  EXPECT_EQ(Post("/edit-iface/", R"({"ifaceName":"wifi2g","ssid":"Edited-2G","encryption":"OPEN","key":"","htmode":")" +
                                     b.forced_2g + R"(","hwmode":")" + b.hwmode_2g + R"(","network":"guest"})"),
            kOK);
  EndStep("edit 2g");

  const std::string before = Wireless();
  EXPECT_EQ(Post("/setup/", R"({"wifi2g":{"ifaceName":"wifi2g","ssid":"Quick-2G","key":"quick-2g-key","network":"lan"},)"
                            R"("wifi5g":{"ifaceName":"wifi5g","ssid":"Quick-5G","key":"quick-5g-key","network":"lan"}})"),
            b.quick_setup);
  if (b.quick_setup != kOK) {
    EXPECT_THAT(Changes(), IsEmpty());
    EXPECT_EQ(Wireless(), before);
  }
  EndStep("quick setup");

  EXPECT_EQ(Wireless(), Golden("wireless_" + b.name + ".txt"));
  for (const std::string package : {"network", "dhcp", "firewall"}) {
    EXPECT_EQ(Config(package), Golden("wireless_guest_" + package + ".txt")) << package;
  }
  EXPECT_EQ(records_, b.records);

  // The inventory asks the family for associated stations.
  auto devices = json::Parse(router_->AuthedGet("/cgi-bin/luci/orvane/lanctrl/v2/devices/").value().body);
  ASSERT_TRUE(devices);
  std::vector<std::string> wifi;
  size_t listed = 0, lan = 0;
  for (const auto& d : (*devices)["result"]["devices"]) {
    ++listed;
    if (d["connection"]["kind"] == "wifi") wifi.push_back(d["mac"].get<std::string>());
    if (d["connection"]["kind"] == "lan") ++lan;
  }
  std::sort(wifi.begin(), wifi.end());
  EXPECT_EQ(wifi, b.wifi_macs) << devices->dump();
  EXPECT_GT(listed, 0u);
  const auto& health = (*devices)["result"]["health"];
  const bool unavailable = health.dump().find("wifi_assoc_unavailable") != std::string::npos;
  EXPECT_EQ(unavailable, b.assoc_unavailable) << health.dump();
  if (b.assoc_unavailable) {
    // Without a station list every client is a wired one.
    EXPECT_EQ(health["state"], "partial");
    EXPECT_EQ(lan, listed) << devices->dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardE2E, ::testing::ValuesIn(Boards()),
                         [](const auto& info) { return info.param.name; });

TEST_F(WirelessE2E, SecondBoardRefusalsChangeNothing) {
  ServeBoard("wifi-second");
  const std::string before = Wireless();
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
}  // namespace wireless_test
}  // namespace tl
