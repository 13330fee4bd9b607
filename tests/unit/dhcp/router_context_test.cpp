/*
 * Tests for the router context. BuildRouterContext turns gathered facts into three results: a
 * topology position, a DHCP authority, and a route-editability verdict with guidance and ordered
 * evidence. The facts are the LAN address, the upstream gateways, the local DHCP configured and
 * healthy flags, and the external DHCP servers. The probe module gathers those facts through
 * injected ports: a ubus reply, a config directory and a dnsmasq running check. The fixture
 * records each ubus call and counts running checks, so tests can see which steps ran and which
 * were skipped.
 */
#include "dhcp/router_context.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "core/patterns.h"
#include "json/json.h"
#include "json/record.h"

namespace tl::dhcp {
namespace {

// Serializes a context through its JSON record and unwraps the encoded text, so whole replies can
// be compared as strings.
std::string Encode(const RouterContext& c) { return json::Encode(json::ToValue(c)).value(); }

// The decision over the facts: one row per outcome of the authority rules,
// with the cleaning of the lists before anything is counted.
TEST(BuildRouterContext, DecisionTable) {
  // One row holds the inputs (gateways, configured, healthy, servers) and the expected topology,
  // authority, reason and editable flag.
  struct Case {
    std::vector<std::string> gateways;
    bool configured, healthy;
    std::vector<std::string> servers;
    std::string topology, authority, reason;
    bool editable;
  };
  const std::vector<Case> cases = {
      {{}, true, true, {}, "lan_gateway_candidate", "local", "local_dhcp_authority", true},
      {{}, true, false, {}, "lan_gateway_candidate", "error", "local_dhcp_unhealthy", false},
      {{"10.0.0.1"}, true, true, {"10.0.0.1"}, "downstream_router", "ambiguous", "multiple_dhcp_evidence", false},
      {{}, true, false, {"10.0.0.9"}, "lan_gateway_candidate", "ambiguous", "multiple_dhcp_evidence", false},
      {{" 192.168.1.1 ", "192.168.1.1", ""}, false, false, {"192.168.1.1", " 192.168.1.1"}, "downstream_router",
       "external_observed", "external_dhcp_authority", false},
      {{"a", "b"}, false, false, {}, "ambiguous", "none_detected", "dhcp_authority_not_detected", false},
      {{}, false, true, {"10.0.0.2", "10.0.0.1"}, "lan_gateway_candidate", "ambiguous",
       "multiple_external_dhcp_servers", false},
  };
  for (const auto& c : cases) {
    // Every row uses the same LAN name and address, so only the listed facts vary between rows.
    RouterContext r = BuildRouterContext("lan", "192.168.1.2", c.gateways, c.configured, c.healthy, c.servers);
    EXPECT_EQ(r.topologyPosition, c.topology) << c.reason;
    EXPECT_EQ(r.dhcpAuthority, c.authority) << c.reason;
    EXPECT_EQ(r.routeEditability.reason, c.reason);
    EXPECT_EQ(r.routeEditability.editable, c.editable) << c.reason;
    // Guidance is present exactly when the route is not editable, so its emptiness must match the
    // editable flag.
    EXPECT_EQ(r.routeEditability.guidance.empty(), c.editable) << c.reason;
  }
}

TEST(BuildRouterContext, ReplyBytesAndEvidenceOrder) {
  RouterContext r = BuildRouterContext("lan", "", {"10.0.0.1"}, false, false, {"10.0.0.3", "10.0.0.2", "10.0.0.3"});
  // The exact encoding fixes the key order and the evidence order: LAN address, local DHCP config,
  // each gateway, then each external server.
  EXPECT_EQ(Encode(r),
            R"({"lan":"lan","topologyPosition":"downstream_router","upstreamGateways":["10.0.0.1"],)"
            R"("localDhcpConfigured":false,"localDhcpHealthy":false,"dhcpAuthority":"ambiguous",)"
            R"("externalDhcpServers":["10.0.0.2","10.0.0.3"],"routeEditability":{"editable":false,)"
            R"("reason":"multiple_external_dhcp_servers","guidance":"检测到多个 DHCP 服务证据，请先确认唯一的地址分配设备。"},)"
            R"("evidence":[{"kind":"lan_address","source":"network_runtime","confidence":"observed"},)"
            R"({"kind":"local_dhcp_config","source":"dhcp_config","value":"configured=false","confidence":"configured"},)"
            R"({"kind":"upstream_gateway","source":"network_runtime","value":"10.0.0.1","confidence":"observed"},)"
            R"({"kind":"external_dhcp_server","source":"network_runtime","value":"10.0.0.2","confidence":"observed"},)"
            R"({"kind":"external_dhcp_server","source":"network_runtime","value":"10.0.0.3","confidence":"observed"}]})");
  // An editable context omits the guidance key entirely, and its first evidence entry carries the
  // local address as its value.
  RouterContext local = BuildRouterContext("lan", "192.168.1.1", {}, true, true, {});
  EXPECT_EQ(json::Encode(json::ToValue(local.routeEditability)).value(),
            R"({"editable":true,"reason":"local_dhcp_authority"})");
  EXPECT_EQ(local.evidence.at(0).value, "192.168.1.1");
}

// The default probe over scripted ports: the ubus reply, a dhcp package in
// a directory of the test's own, a running check that counts its calls.
struct ProbeTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(InitPatterns()); }
  // A fresh probe and module are built on each call, so the current ubus reply, running flag and
  // directory contents are read at call time.
  Result<RouterContextResponse> Get(std::string_view lan) {
    RouterContextProbePorts ports{
        .ubus_output = [this](const Context&, std::string_view call) -> Result<std::string> {
          // Each ubus call string is kept, so tests can see which trimmed identifier reached the
          // probe.
          calls.emplace_back(call);
          return ubus;
        },
        .config_dir = dir.path(),
        .dnsmasq_running =
            [this](const Context&) {
              // Counted so tests can show the running check is skipped when the router does not
              // serve DHCP or the facts cannot be gathered.
              ++running_checks;
              return running;
            },
    };
    return NewRouterContextModule(NewRouterContextProbe(ports))->Get(Context::Background(), lan);
  }
  std::string Reply(std::string_view lan) {
    Result<RouterContextResponse> r = Get(lan);
    // An error is flattened to its text, so refusals and JSON replies compare the same way.
    if (!r) return r.error().text();
    return json::Encode(json::ToValue(*r)).value();
  }

  testing::TempDir dir;
  Result<std::string> ubus = std::string("{}");
  bool running = true;
  int running_checks = 0;
  std::vector<std::string> calls;
};

// Blank input defaults to "lan", and surrounding spaces are trimmed, so " guest_1 " queries
// network.interface.guest_1.
TEST_F(ProbeTest, IdentifierIsTrimmedDefaultedAndChecked) {
  dir.Put("dhcp", "config dhcp 'lan'\n\toption interface 'lan'\n");
  EXPECT_TRUE(Get("  ").has_value());
  EXPECT_TRUE(Get(" guest_1 ").has_value());
  EXPECT_EQ(calls, (std::vector<std::string>{"network.interface.lan status", "network.interface.guest_1 status"}));
  // Dots, 33 characters, a space and a semicolon are each refused before any ubus call is made.
  for (const std::string& bad : std::vector<std::string>{"lan0.1", std::string(33, 'a'), "lan status", "lan;x"}) {
    EXPECT_EQ(Reply(bad), "invalid LAN identifier") << bad;
  }
  EXPECT_TRUE(Get(std::string(32, 'a')).has_value());
  // Two earlier calls plus the 32-character name make 3; the four refused names added none.
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(ProbeTest, FactsFromEveryDefaultRouteTheServerKeysAndTheDhcpSection) {
  // The LAN's section is found by its "interface"; ignore=1 means the router
  // does not serve, so the check of the service never runs.
  dir.Put("dhcp",
          "config dhcp 'other'\n\toption interface 'wan'\n\n"
          "config dhcp 'x'\n\toption interface 'lan'\n\toption ignore '1'\n");
  ubus = std::string(R"({"ipv4-address":[{"address":"192.168.1.2","mask":24},{"address":"10.9.9.9","mask":8}],)"
                     R"("route":[{"target":"10.0.0.0","mask":8,"nexthop":"10.0.0.254"},null,)"
                     R"({"target":"0.0.0.0","mask":0,"nexthop":"192.168.1.1"},)"
                     R"({"target":"0.0.0.0","mask":0,"nexthop":"192.168.1.1"}],)"
                     R"("data":{"dhcpserver":"192.168.1.1","dhcp_server":7,"serverid":"192.168.1.1","server_id":{}}})");
  Result<RouterContextResponse> r = Get("lan");
  ASSERT_TRUE(r);
  const RouterContext& c = *r->result;
  EXPECT_EQ(c.localAddress, "192.168.1.2");
  EXPECT_EQ(c.upstreamGateways, (std::vector<std::string>{"192.168.1.1"}));
  EXPECT_EQ(c.externalDhcpServers, (std::vector<std::string>{"192.168.1.1"}));
  EXPECT_FALSE(c.localDhcpConfigured);
  // An ignore value of '1' means not configured, so the running check never runs.
  EXPECT_EQ(running_checks, 0);
  EXPECT_EQ(c.topologyPosition, "downstream_router");
  EXPECT_EQ(c.dhcpAuthority, "external_observed");

  // Served by the router: the check decides the health.
  dir.Put("dhcp", "config dhcp 'lan'\n\toption ignore 'yes'\n");
  ubus = std::string(R"({"ipv4-address":[{"address":"192.168.1.1","mask":24}]})");
  running = false;
  r = Get("lan");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->result->localDhcpConfigured);
  EXPECT_FALSE(r->result->localDhcpHealthy);
  EXPECT_EQ(r->result->dhcpAuthority, "error");
  EXPECT_EQ(running_checks, 1);
}

// Facts that cannot be gathered give the fixed context, never an error.
TEST_F(ProbeTest, FailedProbeGivesTheUnknownContext) {
  // The unknown context: position "unknown", authority "error", empty lists and evidence, not
  // editable. It is still a successful reply wrapped under "result".
  const std::string unknown =
      R"({"result":{"lan":"lan","topologyPosition":"unknown","upstreamGateways":[],"localDhcpConfigured":false,)"
      R"("localDhcpHealthy":false,"dhcpAuthority":"error","externalDhcpServers":[],"routeEditability":)"
      R"({"editable":false,"reason":"router_context_unavailable","guidance":"暂时无法判断 DHCP 分配权，请重试；设备浏览和资料编辑仍可使用。"},)"
      R"("evidence":[]}})";
  dir.Put("dhcp", "config dhcp 'lan'\n");
  // A failing ubus call, an empty reply, an unparsable package and a missing package each give
  // this same context.
  ubus = Fail("exit status 4");
  EXPECT_EQ(Reply(""), unknown);
  ubus = std::string("");  // empty output is a decode error
  EXPECT_EQ(Reply(""), unknown);
  ubus = std::string("{}");
  dir.Put("dhcp", "config dhcp 'lan\n");  // unparsable package
  EXPECT_EQ(Reply(""), unknown);
  std::filesystem::remove(dir.file("dhcp"));  // missing package
  EXPECT_EQ(Reply(""), unknown);
  // None of these failures reaches the running check, so the count stays at zero.
  EXPECT_EQ(running_checks, 0);
}

}  // namespace
}  // namespace tl::dhcp
