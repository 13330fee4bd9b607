// The LAN control routes over the router's DHCP configuration on the
// simulated router: the router context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace lancontrol_dhcp_test {
namespace {

using ::testing::HasSubstr;

// Get and Post put this before every path, so "v2/router-context/" is requested as
// "/cgi-bin/luci/orvane/lanctrl/v2/router-context/".
constexpr std::string_view kPrefix = "/cgi-bin/luci/orvane/lanctrl/";

// Each test gets its own freshly started router. router_ is an optional so that a test can drop it
// and start another on edited files.
class LanControlDhcpE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sandbox::ServedRouter::Start();
    // The ASSERT ends the test while router_ is still empty, so no test body runs without a
    // router.
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
  }
  // The helper returns a value, which rules out gtest's ASSERT macros, so a failed request is
  // recorded with EXPECT and answers "" to make the caller's exact comparisons fail as well.
  std::string Get(std::string_view path) {
    auto r = router_->AuthedGet(std::string(kPrefix) + std::string(path));
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return "";
    // A non-200 body is still returned, so the caller's mismatch shows what came back.
    EXPECT_EQ(r->status, 200) << path;
    return r->body;
  }
  std::string Post(std::string_view path, std::string_view body) {
    auto r = router_->AuthedPost(std::string(kPrefix) + std::string(path), body);
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << path;
    return r->body;
  }
  // A failed read yields this marker instead of an empty string, so exact comparisons against the
  // expected file show the failure.
  std::string Dhcp() { return router_->sandbox().ReadFile("/etc/config/dhcp").value_or("<unreadable>"); }
  // What serve ran: tool and arguments, one text per call.
  std::vector<std::string> Ran() {
    std::vector<std::string> out;
    auto calls = router_->Calls();
    EXPECT_TRUE(calls);
    if (!calls) return out;
    for (const auto& c : *calls) {
      // Without this skip, the session check made for each authenticated request would appear in
      // the exact ElementsAre lists.
      if (c.tool == "ubus" && !c.argv.empty() && c.argv[0] == "-S") continue;  // session checks
      out.push_back(sandbox::CallLine(c));
    }
    return out;
  }
  std::optional<sandbox::ServedRouter> router_;
};

// The fixture's LAN serves DHCP itself and has no default route: the router
// is the authority, unless its dnsmasq is not running. An unknown interface
// gives the "unknown" context; a bad identifier the failure envelope.
TEST_F(LanControlDhcpE2E, RouterContext) {
  EXPECT_EQ(Get("v2/router-context/"),
            R"({"result":{"lan":"lan","topologyPosition":"lan_gateway_candidate","localAddress":"192.168.100.1",)"
            R"("upstreamGateways":[],"localDhcpConfigured":true,"localDhcpHealthy":true,"dhcpAuthority":"local",)"
            R"("externalDhcpServers":[],"routeEditability":{"editable":true,"reason":"local_dhcp_authority"},)"
            R"("evidence":[{"kind":"lan_address","source":"network_runtime","value":"192.168.100.1","confidence":"observed"},)"
            R"({"kind":"local_dhcp_config","source":"dhcp_config","value":"configured=true","confidence":"configured"}]}})"
            "\n");
  // The call record is read right after the GET, and any one matching call sets `checked`.
  auto calls = router_->Calls();
  ASSERT_TRUE(calls);
  bool checked = false;
  for (const auto& c : *calls) checked |= c.tool == "/etc/init.d/dnsmasq" && c.argv == std::vector<std::string>{"running"};
  EXPECT_TRUE(checked);

  // From here on the dnsmasq "running" check exits 1. The padded " lan " still reaches a context
  // rather than the invalid-identifier envelope, and its authority turns to "error".
  ASSERT_TRUE(router_->sandbox().SetAnswer("/etc/init.d/dnsmasq", "running", 1));
  EXPECT_THAT(Get("v2/router-context/?lan=%20lan%20"), HasSubstr(R"("dhcpAuthority":"error")"));
  EXPECT_THAT(Get("v2/router-context/?lan=guest"), HasSubstr(R"("topologyPosition":"unknown")"));
  EXPECT_EQ(Get("v2/router-context/?lan=lan0.1"), "{\"error\":\"invalid LAN identifier\",\"success\":-1000}\n");
}

// Gateway on with another address, then off: every LAN option is replaced,
// the lines run as the shell batch and the commit-and-apply step.
TEST_F(LanControlDhcpE2E, GatewayOnAndOff) {
  // Clearing first leaves Ran() with only this POST's calls.
  ASSERT_TRUE(router_->sandbox().ClearCalls());
  EXPECT_EQ(Post("dhcpGatewayConfig/", R"({"dhcpEnabled":true,"dhcpGateway":"192.168.100.2"})"), "{}\n");
  EXPECT_THAT(Dhcp(), HasSubstr("\tlist ra_flags 'other-config'\n\tlist dhcp_option '3,192.168.100.2'\n"
                                "\tlist dhcp_option '6,192.168.100.2'\n\nconfig dhcp 'wan'"));
  // Option 3 (router) and option 6 (DNS) both point at the new gateway. The old ignore and options
  // are removed and committed before the new ones are added and committed.
  EXPECT_THAT(Ran(), ::testing::ElementsAre(
                         "uci del dhcp.lan.ignore", "uci del dhcp.lan.dhcp_option", "uci commit dhcp",
                         "uci add_list dhcp.lan.dhcp_option=3,192.168.100.2",
                         "uci add_list dhcp.lan.dhcp_option=6,192.168.100.2", "uci commit dhcp",
                         "ubus call service event {\"type\":\"config.change\", \"data\":{\"package\":\"dhcp\"}}"));
  ASSERT_TRUE(router_->sandbox().ClearCalls());
  // Turning off drops the options and sets ignore=1 in a single commit.
  EXPECT_EQ(Post("dhcpGatewayConfig/", R"({"dhcpEnabled":false})"), "{}\n");
  EXPECT_THAT(Dhcp(), HasSubstr("\tlist ra_flags 'other-config'\n\toption ignore '1'\n\nconfig dhcp 'wan'"));
  EXPECT_THAT(Ran(), ::testing::ElementsAre(
                         "uci del dhcp.lan.dhcp_option", "uci set dhcp.lan.ignore=1", "uci commit dhcp",
                         "ubus call service event {\"type\":\"config.change\", \"data\":{\"package\":\"dhcp\"}}"));
  // An IPv6 gateway is refused, and the file stays byte for byte as before.
  const std::string before = Dhcp();
  EXPECT_EQ(Post("dhcpGatewayConfig/", R"({"dhcpEnabled":true,"dhcpGateway":"fd00::1"})"),
            "{\"error\":\"dhcp gateway is not a valid IP address\",\"success\":-1000}\n");
  EXPECT_EQ(Dhcp(), before);
}

// A title with shell text is stored as it is and runs nothing; deleting a
// tag removes every host bound to it, unnamed ones too, and no other.
TEST_F(LanControlDhcpE2E, TagAddModifyDelete) {
  // The title holds command substitution and backticks. It must land in the file literally, and no
  // recorded call may begin with "reboot".
  EXPECT_EQ(Post("dhcpTagsConfig/", R"({"action":"add","tagName":"lab","tagTitle":"$(reboot) `reboot`",)"
                                    R"("dhcpOption":["3,10.0.0.9","6,1.1.1.1"]})"),
            "{}\n");
  EXPECT_THAT(Dhcp(), HasSubstr("config tag 'lab'\n\toption tag_title '$(reboot) `reboot`'\n"
                                "\tlist dhcp_option '3,10.0.0.9'\n\tlist dhcp_option '6,1.1.1.1'\n"));
  for (const auto& line : Ran()) EXPECT_FALSE(line.starts_with("reboot")) << line;

  std::string file = Dhcp();
  // Four hosts: three bound to guest_gw (one of them named 'named') and one bound to lab.
  file += "\nconfig host\n\toption mac '02:00:00:00:00:01'\n\toption tag 'guest_gw'\n"
          "\nconfig host 'named'\n\toption mac '02:00:00:00:00:02'\n\toption tag 'guest_gw'\n"
          "\nconfig host\n\toption mac '02:00:00:00:00:03'\n\toption tag 'lab'\n"
          "\nconfig host\n\toption mac '02:00:00:00:00:04'\n\toption tag 'guest_gw'\n";
  // A running router keeps the file it started with: start again on this one.
  router_.reset();
  // The edited text becomes the new router's /etc/config/dhcp.
  auto restarted = sandbox::ServedRouter::Start({.files = {{"/etc/config/dhcp", file}}});
  ASSERT_TRUE(restarted) << restarted.error().text();
  router_.emplace(std::move(*restarted));
  // The checks below require the modify to drop all three guest_gw hosts, named or not. The lab
  // host and the fixture's own host 'tessalune_b827ebaabbcc' must stay.
  EXPECT_EQ(Post("dhcpTagsConfig/", R"({"action":"modify","tagName":"guest_gw","tagTitle":"Guests",)"
                                    R"("dhcpOption":["3,192.168.100.3"]})"),
            "{}\n");
  std::string after = Dhcp();
  EXPECT_THAT(after, HasSubstr("config tag 'guest_gw'\n\toption tag_title 'Guests'\n"
                               "\tlist dhcp_option '3,192.168.100.3'\n"));
  for (const char* gone : {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:04"}) {
    EXPECT_THAT(after, ::testing::Not(HasSubstr(gone)));
  }
  EXPECT_THAT(after, HasSubstr("02:00:00:00:00:03"));
  EXPECT_THAT(after, HasSubstr("config host 'tessalune_b827ebaabbcc'"));

  // Deleting lab removes the tag section and the 02:00:00:00:00:03 host bound to it, while
  // guest_gw and its section stay.
  EXPECT_EQ(Post("dhcpTagsConfig/", R"({"action":"delete","tagName":"lab"})"), "{}\n");
  after = Dhcp();
  EXPECT_THAT(after, ::testing::Not(HasSubstr("'lab'")));
  EXPECT_THAT(after, ::testing::Not(HasSubstr("02:00:00:00:00:03")));
  EXPECT_THAT(after, HasSubstr("config tag 'guest_gw'"));
  // A name with the t_auto_ prefix, here the tag the listing shows on the fixture's reservation,
  // is refused for delete.
  EXPECT_EQ(Post("dhcpTagsConfig/", R"({"action":"delete","tagName":"t_auto_c0a86402"})"),
            "{\"error\":\"tag name error using t_auto_\",\"success\":-1000}\n");
}

// The static assignment through the real dnsmasq dry run and the list.
TEST_F(LanControlDhcpE2E, StaticDevices) {
  // The dashed lower-case MAC is stored colon-separated in upper case, and the section is named
  // from its twelve digits. The hostname is lower-cased, and the tag title is taken from guest_gw.
  EXPECT_EQ(Post("staticDeviceConfig/", R"({"action":"add","assignedMac":"02-00-00-00-00-0a","hostname":"Lab-PC",)"
                                        R"("assignedIP":"192.168.100.50","bindIP":true,"tagName":"guest_gw",)"
                                        R"("dhcpGateway":"ignored"})"),
            "{}\n");
  EXPECT_THAT(Dhcp(), HasSubstr("config host 'tessalune_02000000000a'\n\toption enabled '1'\n"
                                "\toption mac '02:00:00:00:00:0A'\n\toption tag 'guest_gw'\n"
                                "\toption tag_title 'Guest gateway'\n\toption name 'lab-pc'\n"
                                "\toption ip '192.168.100.50'\n"));
  EXPECT_EQ(Post("staticDeviceConfig/", R"({"action":"add","assignedMac":"02:00:00:00:00:0b",)"
                                        R"("assignedIP":"192.168.100.50","bindIP":true})"),
            "{\"error\":\"ip is already in use\",\"success\":-1000}\n");
  EXPECT_EQ(Get("listStaticDevices/"),
            R"({"result":[{"assignedIP":"192.168.100.102","assignedMac":"B8:27:EB:AA:BB:CC","bindIP":true,)"
            R"("dhcpGateway":"192.168.100.2","hostname":"raspberrypi","tagName":"t_auto_c0a86402"},)"
            R"({"assignedIP":"192.168.100.50","assignedMac":"02:00:00:00:00:0A","bindIP":true,)"
            R"("dhcpGateway":"192.168.100.2","hostname":"lab-pc","tagName":"guest_gw","tagTitle":"Guest gateway"}]})"
            "\n");
}

}  // namespace
}  // namespace lancontrol_dhcp_test
}  // namespace tl
