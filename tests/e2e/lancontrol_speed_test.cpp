// The LAN control page's speed limits, internet blocks and floating-gateway
// switch on the simulated router: files written, commands run; and its live
// speeds and device list over the router's neighbour table, host hints,
// static host, speed rules and vendor table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/reply_body.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace lancontrol_speed_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kPrefix = "/cgi-bin/luci/orvane/lanctrl/";
constexpr const char* kEvent = "ubus call service event {\"type\":\"config.change\", \"data\":{\"package\":\"";

class LanControlSpeedE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sandbox::ServedRouter::Start();
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
  }
  std::string Get(std::string_view path) {
    return e2e::BodyOf(router_->AuthedGet(std::string(kPrefix) + std::string(path)));
  }
  std::string Post(std::string_view path, std::string_view body) {
    return e2e::BodyOf(router_->AuthedPost(std::string(kPrefix) + std::string(path), body));
  }
  std::string File(const std::string& path) { return router_->sandbox().ReadFile(path).value_or("<unreadable>"); }
  std::vector<std::string> Ran() {
    std::vector<std::string> out;
    auto calls = router_->Calls();
    EXPECT_TRUE(calls);
    if (!calls) return out;
    for (const auto& c : *calls) {
      if (c.tool == "ubus" && !c.argv.empty() && c.argv[0] == "-S") continue;  // session checks
      out.push_back(sandbox::CallLine(c));
    }
    return out;
  }
  static std::string Event(const std::string& package) { return kEvent + package + "\"}}"; }
  std::optional<sandbox::ServedRouter> router_;
};

// A limit and a block written, listed and removed; hostile text refused with
// nothing written or run.
TEST_F(LanControlSpeedE2E, LimitBlockListAndRefusals) {
  ASSERT_TRUE(router_->sandbox().ClearCalls());
  EXPECT_EQ(Post("speedLimitConfig/", R"({"action":"add","ip":"192.168.1.20","mac":"aa:bb:cc:dd:ee:ff",)"
                                      R"("networkAccess":true,"uploadSpeed":10,"downloadSpeed":50,"comment":"tv\\"})"),
            "{}\n");
  EXPECT_THAT(File("/etc/config/eqos"),
              HasSubstr("config device 'tessalune_speed_552354592821'\n\toption ip '192.168.1.20'\n"
                        "\toption download '50'\n\toption upload '10'\n\toption comment 'tv\xEF\xBC\xBC'\n"));
  EXPECT_THAT(Ran(), ElementsAre("uci commit eqos", Event("eqos"), "uci commit firewall", Event("firewall")));

  EXPECT_EQ(Post("speedLimitConfig/", R"({"action":"modify","ip":"192.168.1.20","mac":"AA:BB:CC:DD:EE:FF"})"), "{}\n");
  EXPECT_THAT(File("/etc/config/firewall"),
              HasSubstr("config rule 'tessalune_block_261900fb1113'\n\toption name 'BL_AABBCCDDEEFF'\n"
                        "\toption src 'lan'\n\toption dest 'wan'\n\toption target 'REJECT'\n\toption proto 'all'\n"
                        "\toption src_mac 'AA:BB:CC:DD:EE:FF'\n"));
  EXPECT_THAT(File("/etc/config/eqos"), Not(HasSubstr("tessalune_speed_")));
  // The block bites at once through the access include, registered last.
  EXPECT_EQ(File("/etc/config/tessalune-access.nft"),
            "ether saddr aa:bb:cc:dd:ee:ff jump reject_to_wan comment \"Tessalune pause AA:BB:CC:DD:EE:FF\"\n");
  EXPECT_THAT(File("/etc/config/firewall"),
              HasSubstr("config include 'tessalune_access_prepend'\n\toption type 'nftables'\n"
                        "\toption path '/etc/config/tessalune-access.nft'\n\toption position 'chain-prepend'\n"
                        "\toption chain 'forward'\n"));
  // No neighbour has the MAC: the block is not listed.
  EXPECT_EQ(Get("listSpeedLimitedDevices/"), "{\"result\":[]}\n");

  const std::string eqos = File("/etc/config/eqos");
  const std::string firewall = File("/etc/config/firewall");
  ASSERT_TRUE(router_->sandbox().ClearCalls());
  EXPECT_EQ(Post("speedLimitConfig/", R"({"action":"add","mac":"AA:BB:CC:DD:EE:FF' -j ACCEPT #"})"),
            "{\"error\":\"a valid MAC address is required\",\"success\":-1000}\n");
  EXPECT_EQ(Post("speedLimitConfig/", R"({"action":"add","ip":"1.2.3.4'\nx","mac":"AA:BB:CC:DD:EE:FF"})"),
            "{\"error\":\"a valid IPv4 address is required\",\"success\":-1000}\n");
  EXPECT_EQ(Post("speedLimitConfig/", R"({"mac":"AA:BB:CC:DD:EE:FF"})"),
            "{\"error\":\"action is required\",\"success\":-1000}\n");
  EXPECT_EQ(File("/etc/config/eqos"), eqos);
  EXPECT_EQ(File("/etc/config/firewall"), firewall);
  EXPECT_THAT(Ran(), ElementsAre());

  EXPECT_EQ(Post("speedLimitConfig/", R"({"action":"delete","mac":"aa:bb:cc:dd:ee:ff"})"), "{}\n");
  EXPECT_THAT(File("/etc/config/firewall"), Not(HasSubstr("tessalune_block_")));
  EXPECT_EQ(File("/etc/config/tessalune-access.nft"), "");  // unblocked at once too
}

// A failed "uci commit eqos" fails the write: nothing after it runs.
TEST_F(LanControlSpeedE2E, FailedCommitStopsTheApply) {
  ASSERT_TRUE(router_->sandbox().QueueStatuses("uci", "commit eqos", {1}));
  ASSERT_TRUE(router_->sandbox().ClearCalls());
  EXPECT_THAT(Post("speedLimitConfig/", R"({"action":"add","ip":"192.168.1.21","mac":"aa:bb:cc:dd:ee:01",)"
                                        R"("networkAccess":true,"uploadSpeed":1,"downloadSpeed":2})"),
              HasSubstr("\"success\":-1000"));
  EXPECT_THAT(Ran(), ElementsAre("uci commit eqos"));
}

// Switching the fallback role on with a new address: the exact lines, the
// automatic tag and its host removed, the manual tag kept.
TEST_F(LanControlSpeedE2E, FloatingSwitchCommandsAndCleanup) {
  ASSERT_TRUE(router_->sandbox().ClearCalls());
  EXPECT_EQ(Post("enableFloatGateway/", R"({"enabled":true,"role":"fallback","setIP":" 192.168.100.3",)"
                                        R"("checkIP":"192.168.100.1","installed":false})"),
            "{}\n");
  EXPECT_THAT(Ran(), ElementsAre("uci del skavel.main", "uci commit skavel", "uci set skavel.main=skavel",
                                 "uci set skavel.main.enabled=1", "uci set skavel.main.role=fallback",
                                 "uci set skavel.main.check_ip=192.168.100.1",
                                 "uci set skavel.main.set_ip=192.168.100.3", "uci del dhcp.t_auto_c0a86402",
                                 "uci del dhcp.tessalune_b827ebaabbcc", "uci commit skavel", Event("skavel"),
                                 "uci commit dhcp", Event("dhcp"), "uci commit dnsmasq", Event("dnsmasq")));
  EXPECT_EQ(File("/etc/config/skavel"),
            "\nconfig skavel 'main'\n\toption enabled '1'\n\toption role 'fallback'\n"
            "\toption check_ip '192.168.100.1'\n\toption set_ip '192.168.100.3'\n\n");
  const std::string dhcp = File("/etc/config/dhcp");
  EXPECT_THAT(dhcp, HasSubstr("config tag 'guest_gw'"));
  EXPECT_THAT(dhcp, Not(HasSubstr("t_auto_c0a86402")));
  EXPECT_THAT(dhcp, Not(HasSubstr("raspberrypi")));

  // The main role; unchanged addresses while switching on clean nothing.
  ASSERT_TRUE(router_->sandbox().ClearCalls());
  EXPECT_EQ(Post("enableFloatGateway/", R"({"enabled":true,"role":"main","setIP":"192.168.100.3",)"
                                        R"("checkIP":"192.168.100.1","checkUrl":"http://example.com/","checkUrlTimeout":5})"),
            "{}\n");
  EXPECT_THAT(Ran(), ElementsAre("uci del skavel.main", "uci commit skavel", "uci set skavel.main=skavel",
                                 "uci set skavel.main.enabled=1", "uci set skavel.main.role=main",
                                 "uci set skavel.main.set_ip=192.168.100.3",
                                 "uci set skavel.main.check_url=http://example.com/",
                                 "uci set skavel.main.check_url_timeout=5",
                                 "uci add_list skavel.main.check_ip=192.168.100.1", "uci commit skavel",
                                 Event("skavel"), "uci commit dhcp", Event("dhcp"), "uci commit dnsmasq",
                                 Event("dnsmasq")));
  EXPECT_EQ(Post("enableFloatGateway/", R"({"enabled":true,"role":"main","setIP":"192.168.100.3",)"
                                        R"("checkIP":"192.168.100.1","checkUrl":"http://x/'$(reboot)'","checkUrlTimeout":5})"),
            "{\"error\":\"floating gateway check URL must be an absolute HTTP or HTTPS URL\",\"success\":-1000}\n");
}

// A line that fails half-way stops the switch: nothing after it runs, no
// clean-up, no commit-and-apply; the staged role is left for the next write.
TEST_F(LanControlSpeedE2E, FloatingSwitchStopsAtTheFailingLine) {
  ASSERT_TRUE(router_->sandbox().SetAnswer("uci", "set skavel.main.role=fallback", 1, "", "uci: Invalid argument\n"));
  ASSERT_TRUE(router_->sandbox().ClearCalls());
  std::string reply = Post("enableFloatGateway/", R"({"enabled":false,"role":"fallback","setIP":"192.168.100.3",)"
                                                  R"("checkIP":"192.168.100.1"})");
  EXPECT_THAT(reply, HasSubstr("\"success\":-1000"));
  EXPECT_THAT(Ran(), ElementsAre("uci del skavel.main", "uci commit skavel", "uci set skavel.main=skavel",
                                 "uci set skavel.main.enabled=0", "uci set skavel.main.role=fallback"));
  // The DHCP clean-up never ran.
  EXPECT_THAT(File("/etc/config/dhcp"), HasSubstr("t_auto_c0a86402"));
}

// Three complete neighbours (the permanent row is not one): vendor, the
// hint's name before its last dot (none for "macbook"), the static host's
// name over the hint's, its tag with the device's current address, and the
// rules as the page shows them.
TEST_F(LanControlSpeedE2E, DeviceListComposesEveryReader) {
  ASSERT_EQ(Post("speedLimitConfig/", R"({"action":"add","ip":"192.168.100.101","mac":"3c:22:fb:12:34:56",)"
                                      R"("networkAccess":true,"uploadSpeed":10,"downloadSpeed":50,"comment":"phone"})"),
            "{}\n");
  ASSERT_EQ(Post("speedLimitConfig/", R"({"action":"add","mac":"00:0a:95:9d:68:16","networkAccess":false})"), "{}\n");
  // The static host's own name differs from its hint's.
  std::string dhcp = router_->sandbox().ReadFile("/etc/config/dhcp").value_or("");
  const std::string name = "option name 'raspberrypi'";
  ASSERT_NE(dhcp.find(name), std::string::npos);
  dhcp.replace(dhcp.find(name), name.size(), "option name 'lab-pi'");
  ASSERT_TRUE(router_->sandbox().WriteFile("/etc/config/dhcp", dhcp));

  nlohmann::ordered_json reply = nlohmann::ordered_json::parse(Get("listDevices/"));
  ASSERT_EQ(reply["result"]["devices"].size(), 3u) << reply.dump();
  // The kernel's neighbour order is its hash order: compare by MAC (keys
  // keep their order).
  std::map<std::string, std::string> by_mac;
  for (const auto& d : reply["result"]["devices"]) by_mac[d["mac"].get<std::string>()] = d.dump();
  EXPECT_EQ(by_mac["3C:22:FB:12:34:56"],
            R"({"hostname":"iphone","intr":"lan","ip":"192.168.100.101","mac":"3C:22:FB:12:34:56","vendor":"Apple",)"
            R"("speedLimit":{"comment":"phone","downloadSpeed":50,"enabled":true,"ip":"192.168.100.101",)"
            R"("mac":"3C:22:FB:12:34:56","networkAccess":true,"uploadSpeed":10},)"
            R"("staticAssigned":{"assignedIP":"192.168.100.101","assignedMac":"3C:22:FB:12:34:56"}})");
  EXPECT_EQ(by_mac["B8:27:EB:AA:BB:CC"],
            R"({"hostname":"lab-pi","intr":"lan","ip":"192.168.100.102","mac":"B8:27:EB:AA:BB:CC",)"
            R"("vendor":"Raspberr","speedLimit":{"ip":"192.168.100.102","mac":"B8:27:EB:AA:BB:CC","networkAccess":true},)"
            R"("staticAssigned":{"assignedIP":"192.168.100.102","assignedMac":"B8:27:EB:AA:BB:CC","bindIP":true,)"
            R"("dhcpGateway":"192.168.100.2","hostname":"lab-pi","tagName":"t_auto_c0a86402"}})");
  EXPECT_EQ(by_mac["00:0A:95:9D:68:16"],
            R"({"intr":"lan","ip":"192.168.100.50","mac":"00:0A:95:9D:68:16","vendor":"Apple",)"
            R"("speedLimit":{"enabled":true,"ip":"192.168.100.50","mac":"00:0A:95:9D:68:16"},)"
            R"("staticAssigned":{"assignedIP":"192.168.100.50","assignedMac":"00:0A:95:9D:68:16"}})");
  // The LAN's tags as the global configuration lists them.
  ASSERT_EQ(reply["result"]["dhcpTags"].size(), 3u);
  EXPECT_EQ(reply["result"]["dhcpTags"][1]["tagName"], "guest_gw");
}

// With no neighbour on the LAN the list has no "devices" key, and the
// speeds answer empty.
TEST_F(LanControlSpeedE2E, EmptyLanDeviceListAndSpeeds) {
  auto flushed = router_->sandbox().Enter({"ip", "-4", "neigh", "flush", "dev", "br-lan", "nud", "all"});
  ASSERT_TRUE(flushed) << flushed.error().text();
  nlohmann::ordered_json reply = nlohmann::ordered_json::parse(Get("listDevices/"));
  EXPECT_FALSE(reply["result"].contains("devices")) << reply.dump();
  EXPECT_EQ(reply["result"]["dhcpTags"].size(), 3u);
  EXPECT_EQ(Get("speedsForDevices/"), "{\"result\":null}\n");
  EXPECT_EQ(Post("speedsForOneDevice/", R"({"ip":"192.168.100.101"})"), "{\"result\":{\"items\":[],\"slots\":12}}\n");
  EXPECT_EQ(Post("speedsForOneDevice/", "{}"), "{\"error\":\"IP is required\",\"success\":-1000}\n");
}

}  // namespace
}  // namespace lancontrol_speed_test
}  // namespace tl
