// The LAN control routes over the router's DHCP configuration on the
// simulated router: the router context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sandbox/client/served_router.h"

namespace tl {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kPrefix = "/cgi-bin/luci/orvane/lanctrl/";

class LanControlDhcpE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sandbox::ServedRouter::Start();
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
  }
  std::string Get(std::string_view path) {
    auto r = router_->AuthedGet(std::string(kPrefix) + std::string(path));
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << path;
    return r->body;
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
  auto calls = router_->Calls();
  ASSERT_TRUE(calls);
  bool checked = false;
  for (const auto& c : *calls) checked |= c.tool == "/etc/init.d/dnsmasq" && c.argv == std::vector<std::string>{"running"};
  EXPECT_TRUE(checked);

  ASSERT_TRUE(router_->sandbox().SetAnswer("/etc/init.d/dnsmasq", "running", 1));
  EXPECT_THAT(Get("v2/router-context/?lan=%20lan%20"), HasSubstr(R"("dhcpAuthority":"error")"));
  EXPECT_THAT(Get("v2/router-context/?lan=guest"), HasSubstr(R"("topologyPosition":"unknown")"));
  EXPECT_EQ(Get("v2/router-context/?lan=lan0.1"), "{\"error\":\"invalid LAN identifier\",\"success\":-1000}\n");
}

}  // namespace
}  // namespace tl
