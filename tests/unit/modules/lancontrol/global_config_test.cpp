/*
 * Tests LanGlobalConfigService, which builds the LAN control reply from five readers: LAN status,
 * DHCP state, the skavel floating gateway, the eqos speed limit and the rate-limit provider
 * checks. Each reader is a fake whose fields the tests change between calls. The fixture builds a
 * new service over the same shared fakes on every Get, so those edits take effect. The tests pin
 * down the whole JSON reply, how the provider in force decides the speed capability, the floating
 * gateway capability, the DHCP gateway choices and tags, and which reader failures fail the call.
 */
#include "modules/lancontrol/global_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/json.h"
#include "json/record.h"

namespace tl::lancontrol {
namespace {

// Its defaults appear in the whole reply as the LAN address, the parent gateway and DHCP enabled;
// fail makes the read return its error.
struct FakeLanStatus final : dhcp::LanStatusReader {
  Result<dhcp::LanStatusSnapshot> ReadLanStatus(const Context&) override {
    if (fail) return Fail("ubus call failed");
    return snap;
  }
  dhcp::LanStatusSnapshot snap{"192.168.1.1", "192.168.1.254", true};
  bool fail = false;
};
// Starts empty, so the whole reply lists only the two automatic tags.
struct FakeDhcpState final : LanDhcpStateReader {
  Result<dhcp::LanDhcpState> LoadLanState(const Context&) override {
    if (fail) return Fail("dhcp unreadable");
    return state;
  }
  dhcp::LanDhcpState state;
  bool fail = false;
};
// Installed but switched off, so the reply offers an enable action that needs confirmation.
struct FakeSkavel final : SkavelReader {
  Result<SkavelStatus> ReadSkavelStatus(const Context&) override {
    if (fail) return Fail("skavel unreadable");
    return status;
  }
  SkavelStatus status{.Installed = true, .Enabled = false, .Role = "fallback", .SetIP = "192.168.1.2",
                      .CheckIP = "192.168.1.1"};
  bool fail = false;
};
// Never fails, and reports eqos installed and on at 20 up and 100 down.
struct FakeSpeed final : SpeedLimitReader {
  Result<policystore::SpeedLimitStatus> ReadSpeedLimitStatus(const Context&) override { return status; }
  policystore::SpeedLimitStatus status{.Installed = true, .Enabled = true, .UploadSpeed = 20, .DownloadSpeed = 100};
};
// The provider checks, with the deadline each was asked under.
struct FakeProviders final : RateLimitProviderChecks {
  std::string EffectiveProvider() override { return provider; }
  // Pushes whether the context carried a deadline, one entry per call.
  ratelimit::ProviderCheck NativeCapability(const Context& ctx) override {
    native_deadlines.push_back(ctx.Deadline().has_value());
    return native;
  }
  ratelimit::ProviderCheck BandixAvailability(const Context& ctx) override {
    bandix_deadlines.push_back(ctx.Deadline().has_value());
    return bandix;
  }
  std::string provider = "eqos";
  ratelimit::ProviderCheck native{false, false, "dependency_not_installed"};
  ratelimit::ProviderCheck bandix{false, false, "dependency_not_installed"};
  std::vector<bool> native_deadlines, bandix_deadlines;
};

struct GlobalConfigTest : ::testing::Test {
  Result<LANCtrlGlobalConfigResponse> Get(const Context& ctx = Context::Background()) {
    return LanGlobalConfigService(status, dhcp, skavel, speed, providers).GetGlobalConfigs(ctx);
  }
  // On failure the error text is printed and an empty string is returned.
  std::string Json(const Context& ctx = Context::Background()) {
    auto r = Get(ctx);
    EXPECT_TRUE(r) << r.error().text();
    return r ? json::Encode(json::ToValue(*r)).value_or("") : "";
  }
  std::shared_ptr<FakeLanStatus> status = std::make_shared<FakeLanStatus>();
  std::shared_ptr<FakeDhcpState> dhcp = std::make_shared<FakeDhcpState>();
  std::shared_ptr<FakeSkavel> skavel = std::make_shared<FakeSkavel>();
  std::shared_ptr<FakeSpeed> speed = std::make_shared<FakeSpeed>();
  std::shared_ptr<FakeProviders> providers = std::make_shared<FakeProviders>();
};

// Capabilities appear twice, as a snake-case items map and as camelCase keys, with matching
// states. Providers are listed native, eqos, bandix, and reason is left out when none is set, as
// for eqos. Each automatic tag sets DHCP options 3 and 6 to its gateway.
TEST_F(GlobalConfigTest, WholeReplyWithEqosInForce) {
  EXPECT_EQ(
      Json(),
      R"({"result":{"capabilities":{"items":{"device_speed_limit":{"state":"available"},)"
      R"("floating_gateway":{"state":"disabled","actions":[{"kind":"enable","requiresConfirmation":true}]},)"
      R"("internet_access":{"state":"available"},"traffic_insights":{"state":"available"}},)"
      R"("internetAccess":{"state":"available"},"speedLimit":{"state":"available"},)"
      R"("floatGateway":{"state":"disabled","actions":[{"kind":"enable","requiresConfirmation":true}]},)"
      R"("trafficInsights":{"state":"available"}},)"
      R"("dhcpGlobal":{"dhcpEnabled":true,"gatewaySels":[{"title":"myself"},{"gateway":"192.168.1.254","title":"parent"}]},)"
      R"("dhcpTags":[{"autoCreated":true,"dhcpOption":["3,192.168.1.1","6,192.168.1.1"],"gateway":"192.168.1.1",)"
      R"("tagName":"t_auto_c0a80101","tagTitle":"default"},{"autoCreated":true,)"
      R"("dhcpOption":["3,192.168.1.254","6,192.168.1.254"],"gateway":"192.168.1.254","tagName":"t_auto_c0a801fe",)"
      R"("tagTitle":"parent"}],)"
      R"("floatGateway":{"checkIP":"192.168.1.1","installed":true,"role":"fallback","setIP":"192.168.1.2"},)"
      R"("speedLimit":{"downloadSpeed":100,"enabled":true,"installed":true,"uploadSpeed":20,"provider":"eqos",)"
      R"("providers":[{"id":"tessalune-native","available":false,"installed":false,"reason":"dependency_not_installed"},)"
      R"({"id":"eqos","available":true,"installed":true},)"
      R"({"id":"bandix","available":false,"installed":false,"reason":"dependency_not_installed"}]}}})");
  // The model asks both providers under its own deadline.
  EXPECT_THAT(providers->native_deadlines, ::testing::ElementsAre(true));
  // With eqos in force, neither provider is also asked under the request's context, so each list
  // holds one entry.
  EXPECT_THAT(providers->bandix_deadlines, ::testing::ElementsAre(true));
}

// Native or bandix in force is judged by its own check, eqos by the eqos status.
TEST_F(GlobalConfigTest, ProviderInForceDecidesTheSpeedCapability) {
  // Native in force, not answering: an error to retry, the model disabled;
  // eqos's own entry still shows eqos installed.
  providers->provider = "tessalune-native";
  // Installed but not available; enabled turns false although eqos still reports on.
  providers->native = {true, false, "engine_unavailable"};
  auto r = Get();
  ASSERT_TRUE(r);
  const LANCtrlGlobalConfig& c = *r->result;
  EXPECT_EQ(c.capabilities->speedLimit,
            (Capability{.state = "error", .reason = "status_unavailable", .actions = {{.kind = "retry"}}}));
  EXPECT_FALSE(c.speedLimit->enabled);
  EXPECT_TRUE(c.speedLimit->installed);
  EXPECT_EQ(c.speedLimit->provider, "tessalune-native");
  EXPECT_EQ(c.speedLimit->uploadSpeed, 20);
  EXPECT_EQ(c.speedLimit->providers[1], (RateLimitProviderOption{"eqos", true, true, ""}));
  // Asked once under the request's context, once under the model's deadline.
  EXPECT_THAT(providers->native_deadlines, ::testing::ElementsAre(false, true));

  // In force but not installed: still an error, not "not installed".
  providers->native = {false, false, "dependency_not_installed"};
  EXPECT_EQ(Get()->result->capabilities->speedLimit.state, "error");

  // bandix in force and answering: available, whatever eqos's switch says.
  providers->provider = "bandix";
  providers->bandix = {true, true, ""};
  speed->status.Enabled = false;
  r = Get();
  EXPECT_EQ(r->result->capabilities->speedLimit, (Capability{.state = "available"}));
  EXPECT_EQ(r->result->speedLimit->providers[2], (RateLimitProviderOption{"bandix", true, true, ""}));

  // eqos in force without luci-app-eqos: install the native daemon.
  providers->provider = "eqos";
  // The eqos entry now reports neither available nor installed, and carries the reason.
  speed->status.Installed = false;
  r = Get();
  EXPECT_EQ(r->result->capabilities->speedLimit,
            (Capability{.state = "not_installed",
                        .reason = "dependency_not_installed",
                        .actions = {{.kind = "install", .target = "tessalune-netpolicy", .requiresConfirmation = true}}}));
  EXPECT_EQ(r->result->speedLimit->providers[1], (RateLimitProviderOption{"eqos", false, false, "dependency_not_installed"}));
}

// A failed skavel read sets this capability to error while the call still returns a reply.
TEST_F(GlobalConfigTest, FloatingGatewayCapabilityAndRecord) {
  skavel->status.Installed = false;
  EXPECT_EQ(Get()->result->capabilities->floatGateway,
            (Capability{.state = "not_installed",
                        .reason = "dependency_not_installed",
                        .actions = {{.kind = "install", .target = "app-meta-skavel", .requiresConfirmation = true}}}));
  skavel->fail = true;
  EXPECT_EQ(Get()->result->capabilities->floatGateway.state, "error");

  // Only the role "main" reports its check URL and time-out.
  SkavelStatus main = buildSkavelStatus(true, "1", "main", "192.168.1.2", "192.168.1.1", "http://x/", "5");
  // "1" counts as enabled, while "true" below does not.
  EXPECT_TRUE(main.Enabled);
  EXPECT_EQ(main.CheckURL, "http://x/");
  EXPECT_EQ(main.CheckURLTimeout, 5);
  // With role fallback, the URL and time-out come back empty and zero although they were given.
  SkavelStatus other = buildSkavelStatus(true, "true", "fallback", "a", "b", "http://x/", "5");
  EXPECT_FALSE(other.Enabled);
  EXPECT_EQ(other.CheckURL, "");
  EXPECT_EQ(other.CheckURLTimeout, 0);
  // A time-out with a unit suffix does not parse and becomes 0.
  EXPECT_EQ(buildSkavelStatus(true, "1", "main", "", "", "", "5s").CheckURLTimeout, 0);
}

// Each case pairs a detected gateway with a next hop, against the fixed LAN address 192.168.1.1.
TEST_F(GlobalConfigTest, DhcpViewAndTags) {
  struct Case {
    const char* name;
    std::string detected, next_hop;
    std::vector<LANDhcpGatewaySel> want;
    std::string want_gateway;
  } cases[] = {
      {"detected is the LAN address", "192.168.1.1", "192.168.1.254",
       {{.title = "myself"}, {.gateway = "192.168.1.254", .title = "parent"}}, ""},
      {"another gateway", "192.168.1.5", "192.168.1.254", {{.title = "myself"}, {.gateway = "192.168.1.5"}},
       "192.168.1.5"},
      {"detected is the next hop", "192.168.1.254", "192.168.1.254",
       {{.title = "myself"}, {.gateway = "192.168.1.254", .title = "parent"}}, "192.168.1.254"},
      {"nothing known", "", "", {{.title = "myself"}}, ""},
  };
  for (const Case& c : cases) {
    // A detected gateway equal to the LAN address leaves dhcpGateway empty and lists the next hop
    // as parent; one equal to the next hop also lists it as parent. Any other is listed untitled
    // and the next hop is dropped; with neither known, only myself remains.
    LANDhcpGlobalConfig g = buildDhcpGlobalConfig("192.168.1.1", c.next_hop, c.detected, true);
    EXPECT_EQ(g.gatewaySels, c.want) << c.name;
    EXPECT_EQ(g.dhcpGateway, c.want_gateway) << c.name;
  }

  // The floating gateway's tag is not added twice; an unreadable DHCP state
  // still lists the automatic tags.
  dhcp->state.Skavel = dhcp::SkavelSnapshot{.Enabled = true, .SetIP = "192.168.1.254", .CheckIP = "192.168.1.1"};
  // With the floating gateway on, a bypass entry follows the two automatic tags and reuses the
  // default tag's name.
  auto r = Get();
  std::vector<std::string> names;
  for (const auto& t : r->result->dhcpTags) names.push_back(t.tagTitle + "=" + t.tagName);
  EXPECT_THAT(names, ::testing::ElementsAre("default=t_auto_c0a80101", "parent=t_auto_c0a801fe",
                                            "bypass=t_auto_c0a80101"));
  dhcp->fail = true;
  // A failed DHCP read still returns a reply, without the bypass entry.
  EXPECT_EQ(Get()->result->dhcpTags.size(), 2u);

  // Only the LAN status fails the call.
  status->fail = true;
  // The reader's error text is returned unchanged.
  auto failed = Get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "ubus call failed");
}

}  // namespace
}  // namespace tl::lancontrol
