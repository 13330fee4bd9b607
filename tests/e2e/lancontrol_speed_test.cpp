// The LAN control page's speed limits, internet blocks and floating-gateway
// switch on the simulated router: files written, commands run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sandbox/client/served_router.h"

namespace tl {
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
    auto r = router_->AuthedGet(std::string(kPrefix) + std::string(path));
    EXPECT_TRUE(r) << r.error().text();
    return r ? r->body : "";
  }
  std::string Post(std::string_view path, std::string_view body) {
    auto r = router_->AuthedPost(std::string(kPrefix) + std::string(path), body);
    EXPECT_TRUE(r) << r.error().text();
    return r ? r->body : "";
  }
  std::string File(const std::string& path) { return router_->sandbox().ReadFile(path).value_or("<unreadable>"); }
  std::vector<std::string> Ran() {
    std::vector<std::string> out;
    auto calls = router_->Calls();
    EXPECT_TRUE(calls);
    if (!calls) return out;
    for (const auto& c : *calls) {
      if (c.tool == "ubus" && !c.argv.empty() && c.argv[0] == "-S") continue;  // session checks
      std::string line = c.tool;
      for (const auto& a : c.argv) line += " " + a;
      out.push_back(line);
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

}  // namespace
}  // namespace tl
