// The rate-limit module over a fake provider and route resolver: the
// enforcement report's state table, the refusals of Apply, the preference
// writer; the eqos provider and the runtime inspector on files of the
// test's own with the commands replaced.
#include "ratelimit/rate_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "fakes/core/fake_clock.h"
#include "fakes/policystore/fake_device_restrictions.h"
#include "fakes/ratelimit/fake_provider.h"
#include "gateway/gateway_catalogue.h"
#include "gateway/gateway_policy.h"
#include "gateway/gateway_store.h"
#include "journal/task_journal.h"
#include "json/json.h"
#include "policystore/device_restriction.h"
#include "ratelimit/eqos_provider.h"

namespace tl::ratelimit {
namespace {

using models::DeviceSpeedPolicy;
using ::testing::ElementsAre;
using tl::testing::ErrorIs;
using tl::testing::IsOk;
using tl::testing::TempDir;

using FakeProvider = tl::fakes::FakeRateLimitProvider;

// When fail is set, the resolver returns the same text the gateway resolver gives without a
// module, so both paths look alike to the rate-limit module.
struct FakeResolver final : RateLimitRouteResolver {
  Result<rateLimitRoute> Resolve(const Context&, std::string_view) override {
    if (fail) return Fail("gateway policy is unavailable");
    return route;
  }
  bool fail = false;
  rateLimitRoute route{.TargetID = "self", .Kind = "self", .Gateway = "192.168.1.1", .Local = true};
};

// The remote route leaves Local at its default, which these tests treat as not local.
rateLimitRoute Remote() { return {.TargetID = "bypass:0123456789ab", .Kind = "bypass", .Gateway = "192.168.1.2"}; }

// The table encodes the state rules. A remote route gives configured_wrong_node if a rule exists
// and unavailable otherwise, and can never apply. For ipv4 providers the address is stable only
// when current and reserved match after trimming. The address state is current_only when they
// differ, for example .20 against .21, and missing when neither is set. For mac providers a MAC
// alone gives stable_identity. A local, stable target then moves through ready,
// configured_not_loaded, loaded_unverified and verified as the observation flags rise.
TEST(RateLimitEnforcement, StateTable) {
  struct Case {
    const char* name;
    std::string kind;
    bool local;
    rateLimitTarget target;
    rateLimitProviderObservation obs;
    std::string state, reason, address_state;
    bool can_apply;
  } cases[] = {
      {"eqos, stable, nothing yet", "ipv4", true, {.CurrentIPv4 = "192.168.1.20", .ReservedIP = " 192.168.1.20"}, {},
       "ready", "", "stable", true},
      {"eqos, rule for the reserved address only", "ipv4", true,
       {.MAC = "AA:BB:CC:DD:EE:FF", .CurrentIPv4 = "192.168.1.20", .ReservedIP = "192.168.1.21"},
       {.Configured = true}, "configured_unstable", "address_reservation_required", "current_only", false},
      {"eqos, no reservation", "ipv4", true, {.CurrentIPv4 = "192.168.1.20", .ReservedIP = "192.168.1.21"}, {},
       "needs_address_reservation", "address_reservation_required", "current_only", false},
      {"eqos, no address", "ipv4", true, {}, {}, "needs_address_reservation", "address_reservation_required",
       "missing", false},
      {"eqos, remote with a rule", "ipv4", false, {.CurrentIPv4 = "192.168.1.20", .ReservedIP = "192.168.1.20"},
       {.Configured = true, .Loaded = true, .Verified = true}, "configured_wrong_node", "execution_node_unavailable",
       "stable", false},
      {"eqos, remote", "ipv4", false, {.CurrentIPv4 = "192.168.1.20", .ReservedIP = "192.168.1.20"}, {},
       "unavailable", "execution_node_unavailable", "stable", false},
      {"eqos, verified", "ipv4", true, {.CurrentIPv4 = "192.168.1.20", .ReservedIP = "192.168.1.20"},
       {.Configured = true, .Loaded = true, .Verified = true}, "verified", "", "stable", true},
      {"eqos, configured not loaded", "ipv4", true, {.CurrentIPv4 = "192.168.1.20", .ReservedIP = "192.168.1.20"},
       {.Configured = true}, "configured_not_loaded", "provider_not_loaded", "stable", true},
      {"mac, verified without a reservation", "mac", true, {.MAC = "AA:BB:CC:DD:EE:FF", .CurrentIPv4 = "192.168.1.20"},
       {.Configured = true, .Loaded = true, .Verified = true}, "verified", "", "stable_identity", true},
      {"mac, loaded unverified", "mac", true, {.MAC = "AA:BB:CC:DD:EE:FF"}, {.Configured = true, .Loaded = true},
       "loaded_unverified", "runtime_effect_unverified", "stable_identity", true},
      {"mac, configured", "mac", true, {.MAC = "AA:BB:CC:DD:EE:FF"}, {.Configured = true}, "configured_not_loaded",
       "provider_not_loaded", "stable_identity", true},
      {"mac, no MAC, current only", "mac", true, {.CurrentIPv4 = "192.168.1.20"}, {.Configured = true},
       "configured_unstable", "address_reservation_required", "current_only", false},
      {"mac, remote", "mac", false, {.MAC = "AA:BB:CC:DD:EE:FF"}, {}, "unavailable", "execution_node_unavailable",
       "stable_identity", false},
      {"mac, ready", "mac", true, {.MAC = "AA:BB:CC:DD:EE:FF"}, {}, "ready", "", "stable_identity", true},
  };
  // Each case gets a fresh fake whose kind alone picks the ipv4 or mac rules.
  for (const Case& c : cases) {
    FakeProvider p;
    p.kind = c.kind;
    rateLimitTarget t = c.target;
    t.Route = c.local ? FakeResolver().route : Remote();
    // The observation time is the fake clock's start, so reports compare without depending on real
    // time.
    RateLimitEnforcement r = buildRateLimitEnforcement(p, t, c.obs, tl::testing::FakeClock::kStart);
    EXPECT_EQ(r.state, c.state) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
    EXPECT_EQ(r.addressState, c.address_state) << c.name;
    EXPECT_EQ(r.canApply, c.can_apply) << c.name;
    EXPECT_EQ(r.executionNode, c.local ? "local" : "remote") << c.name;
  }
}

TEST(RateLimitEnforcement, IPv6OffloadAndTheReportsKeys) {
  FakeProvider eqos;
  rateLimitTarget t{.MAC = "AA:BB:CC:DD:EE:FF", .CurrentIPv4 = "192.168.1.20", .ReservedIP = "192.168.1.20",
                    .HasIPv6 = true, .Route = FakeResolver().route};
  // The fake's defaults make it eqos with no IPv6 support. A target with IPv6 therefore gets
  // ipv6State "unsupported" and the warning ipv6_not_limited, and an offload of "risk" adds
  // flow_offload_may_bypass_limit. An empty reason is left out of the JSON.
  RateLimitEnforcement r = buildRateLimitEnforcement(eqos, t, {.Offload = "risk"}, tl::testing::FakeClock::kStart);
  EXPECT_EQ(json::Encode(json::ToValue(r)).value(),
            R"({"provider":"eqos","executionNode":"local","targetId":"self","gateway":"192.168.1.1","state":"ready",)"
            R"("configured":false,"loaded":false,"verified":false,"canApply":true,"addressState":"stable",)"
            R"("ipv4":"192.168.1.20","ipv6State":"unsupported","offloadState":"risk",)"
            R"("warnings":["ipv6_not_limited","flow_offload_may_bypass_limit"],"observedAt":"2026-01-01T00:00:00Z"})");
  FakeProvider bandix;
  bandix.name = "bandix", bandix.kind = "mac", bandix.ipv6 = true;
  // A provider that limits IPv6 reports "covered" for a target with IPv6, and "not_present" once
  // the target has none.
  EXPECT_EQ(buildRateLimitEnforcement(bandix, t, {}, {}).ipv6State, "covered");
  t.HasIPv6 = false;
  EXPECT_EQ(buildRateLimitEnforcement(bandix, t, {}, {}).ipv6State, "not_present");
  // A "compatible" offload on a target without IPv6 leaves the warnings empty.
  EXPECT_TRUE(buildRateLimitEnforcement(bandix, t, {.Offload = "compatible"}, {}).warnings.empty());

  // The unavailable report has no target, gateway, address, warnings or time. Its addressState is
  // "missing" and its IPv6 and offload states are "unknown".
  EXPECT_EQ(json::Encode(json::ToValue(unavailableRateLimitEnforcement("route_unavailable"))).value(),
            R"({"provider":"none","executionNode":"unknown","state":"unavailable","reason":"route_unavailable",)"
            R"("configured":false,"loaded":false,"verified":false,"canApply":false,"addressState":"missing",)"
            R"("ipv6State":"unknown","offloadState":"unknown"})");
}

TEST(RateLimitModule, InspectThroughTheProviderInForce) {
  auto p = std::make_shared<FakeProvider>();
  p->obs = {.Policy = {.enabled = true, .upload_speed = 3, .download_speed = 4}, .Configured = true};
  auto routes = std::make_shared<FakeResolver>();
  tl::testing::FakeClock clock;
  // The module reads time only through the injected clock, which is what the report's observedAt
  // uses.
  auto m = NewRateLimitModule(p, routes, Clock([&] { return clock.Now(); }, {}));
  Context ctx = Context::Background();

  Result<RateLimitInspection> r = m->Inspect(ctx, {.CurrentIPv4 = "192.168.1.20", .ReservedIP = "192.168.1.20"});
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r->policy.enabled);
  EXPECT_EQ(r->policy.download_speed, 4);
  EXPECT_EQ(r->enforcement.state, "configured_not_loaded");
  // The module resolves the route first and hands the provider a target that already carries it.
  EXPECT_EQ(p->inspected.back().Route, routes->route);  // the provider sees the resolved route

  // A route failure is not an error of Inspect. It yields the route_unavailable report together
  // with a disabled default policy.
  routes->fail = true;
  r = m->Inspect(ctx, {});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->enforcement, unavailableRateLimitEnforcement("route_unavailable"));
  EXPECT_FALSE(r->policy.enabled);

  routes->fail = false;
  // A provider failure, unlike a route failure, is returned as the error of Inspect.
  p->inspect_err = "provider read failed";
  EXPECT_THAT(m->Inspect(ctx, {}), ErrorIs("provider read failed"));

  // A selection naming no registered provider; "" means eqos.
  m->SetSelection([](const Context&) { return " bandix\n"; });
  r = m->Inspect(ctx, {});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->enforcement, unavailableRateLimitEnforcement("provider_unavailable"));
  EXPECT_THAT(m->Apply(ctx, {}, {}), ErrorIs("rate limit provider is unavailable"));
  m->SetSelection([](const Context&) { return ""; });
  EXPECT_EQ(m->provider(ctx), p);
  // A module built without a provider hands back none, whatever the selection.
  EXPECT_EQ(NewRateLimitModule(nullptr, nullptr)->provider(ctx), nullptr);
}

TEST(RateLimitModule, ApplyRefusalsAndTheLiftThatNeverWaitsForARoute) {
  auto p = std::make_shared<FakeProvider>();
  auto routes = std::make_shared<FakeResolver>();
  auto m = NewRateLimitModule(p, routes);
  Context ctx = Context::Background();
  const DeviceSpeedPolicy on{.enabled = true, .upload_speed = 10, .download_speed = 50};
  const rateLimitTarget stable{.MAC = "AA:BB:CC:DD:EE:FF", .CurrentIPv4 = "192.168.1.20", .ReservedIP = "192.168.1.20"};

  // Enabling a limit on a remote route is refused with a policy error. It carries the code
  // execution_node_unavailable and a user-facing message that is matched verbatim.
  routes->route = Remote();
  Status s = m->Apply(ctx, stable, on);
  ASSERT_FALSE(s);
  ASSERT_NE(models::FindPolicyError(s.error()), nullptr);
  EXPECT_EQ(models::FindPolicyError(s.error())->code, "execution_node_unavailable");
  EXPECT_EQ(s.error().text(), "设备当前不通过本机上网，请在实际执行上网的网关上设置限速");

  routes->route = FakeResolver().route;
  // The current address .20 does not match the reserved .21, so enabling is refused with
  // address_reservation_required.
  s = m->Apply(ctx, {.CurrentIPv4 = "192.168.1.20", .ReservedIP = "192.168.1.21"}, on);
  ASSERT_FALSE(s);
  EXPECT_EQ(models::FindPolicyError(s.error())->code, "address_reservation_required");
  EXPECT_EQ(s.error().text(), "请先为设备预留当前 IPv4 地址，再启用限速");
  // Both refusals happen before the provider is called.
  EXPECT_TRUE(p->applied.empty());

  ASSERT_THAT(m->Apply(ctx, stable, on), IsOk());
  EXPECT_EQ(p->applied.back().first.Route, routes->route);
  // Lifting a limit on a remote route is never refused.
  routes->route = Remote();
  // A default policy is disabled, so it lifts the limit; lifting goes through even on a remote
  // route.
  ASSERT_THAT(m->Apply(ctx, stable, {}), IsOk());

  routes->fail = true;
  EXPECT_THAT(m->Apply(ctx, stable, on), ErrorIs("gateway policy is unavailable"));
  // Even when the route cannot be resolved, the lift proceeds. The provider gets a route holding
  // only the target ID "unknown".
  ASSERT_THAT(m->Apply(ctx, stable, {}), IsOk());
  EXPECT_EQ(p->applied.back().first.Route, (rateLimitRoute{.TargetID = "unknown"}));
}

// The gateway snapshot of a LAN on 192.168.1.1 handing out its own address,
// with a bypass tag on 192.168.1.2: a host on it, one whose tag names no
// target and one whose MAC is no MAC.
struct SnapshotStore final : gateway::gatewayPolicyStore {
  // The plan-applying methods do nothing; only ReadState matters to the resolver.
  Status Apply(const Context&, const gateway::gatewayPolicyExecutionPlan&) override { return Ok(); }
  Status ApplyTargetMutation(const Context&, const gateway::gatewayTargetMutationExecutionPlan&) override {
    return Ok();
  }
  Result<gateway::gatewayPolicySnapshot> ReadState(const Context&) override {
    if (fail) return Fail("reading config file failed");
    gateway::gatewayPolicySnapshot s;
    s.LAN = {.LanAddr = "192.168.1.1", .Nexthop = "192.168.1.254", .IsDefaultGateway = true};
    s.DHCP = dhcp::LanDhcpState{.DhcpOptions = {},
                                .DhcpIgnore = false,
                                .Tags = {{.TagName = "side", .TagTitle = "bypass", .AutoCreated = true,
                                          .Gateway = "192.168.1.2", .DhcpOption = {"3,192.168.1.2", "6,192.168.1.2"}}},
                                .Skavel = std::nullopt};
    // "laptop" has its MAC in lower case with dashes, to show that matching normalises MACs. "nas"
    // uses tag "gone", which no DHCP tag defines.
    s.Hosts = {{.SectionName = "odd", .MAC = "not-a-mac", .TagName = "side"},
               {.SectionName = "laptop", .MAC = "aa-bb-cc-00-00-05", .TagName = "side"},
               {.SectionName = "nas", .MAC = "AA:BB:CC:00:00:08", .TagName = "gone"}};
    return s;
  }
  bool fail = false;
};

// Resolution, case by case: laptop's dashed lower-case MAC matches the colon upper-case query and
// yields the bypass target with its opaque ID. A MAC with no host gets the local default route on
// the LAN address. A host whose tag names no target gets "unknown", not local, with no gateway. An
// invalid or empty MAC matches nothing, not even the host that stores the same invalid text, and
// falls to the default.
TEST(GatewayRouteResolver, RoutesFromTheDhcpHosts) {
  auto store = std::make_shared<SnapshotStore>();
  gateway::GatewayPolicyModule gw(nullptr, store, nullptr, journal::TaskTransactionJournal::NewMemory());
  gatewayRateLimitRouteResolver resolver(&gw);
  Context ctx = Context::Background();
  struct Case {
    const char* mac;
    rateLimitRoute want;
  } cases[] = {
      {"AA:BB:CC:00:00:05", {gateway::gatewayOpaqueID("bypass", "192.168.1.2"), "bypass", "192.168.1.2", false}},
      {"aa:bb:cc:00:00:07", {"default", "default", "192.168.1.1", true}},  // no host
      {"AA:BB:CC:00:00:08", {"unknown", "unknown", "", false}},            // its tag names no target
      {"not-a-mac", {"default", "default", "192.168.1.1", true}},          // matches no host, not even "odd"
      {"", {"default", "default", "192.168.1.1", true}},
  };
  for (const Case& c : cases) {
    Result<rateLimitRoute> r = resolver.Resolve(ctx, c.mac);
    ASSERT_THAT(r, IsOk()) << c.mac;
    EXPECT_EQ(*r, c.want) << c.mac;
  }
  // A store read failure is returned unchanged. A resolver with no gateway module fails with its
  // own fixed text.
  store->fail = true;
  EXPECT_THAT(resolver.Resolve(ctx, "AA:BB:CC:00:00:05"), ErrorIs("reading config file failed"));
  EXPECT_THAT(gatewayRateLimitRouteResolver(nullptr).Resolve(ctx, "AA:BB:CC:00:00:05"),
              ErrorIs("gateway policy is unavailable"));
}

// Both sides are trimmed, and a reserved address in IPv4-mapped IPv6 form is unwrapped to match. A
// current address in that form gives "". An empty or different reserved address, IPv6-only
// addresses, or nothing at all also give "".
TEST(StableRateLimitIPv4, Forms) {
  struct Case {
    const char* cur;
    const char* res;
    const char* want;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20", "192.168.1.20"}, {" 192.168.1.20 ", "192.168.1.20\n", "192.168.1.20"},
      {"192.168.1.20", "::ffff:192.168.1.20", "192.168.1.20"}, {"::ffff:192.168.1.20", "192.168.1.20", ""},
      {"192.168.1.20", "192.168.1.21", ""}, {"192.168.1.20", "", ""}, {"fd00::1", "fd00::1", ""}, {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stableRateLimitIPv4({.CurrentIPv4 = c.cur, .ReservedIP = c.res}), c.want) << c.cur << " " << c.res;
  }
}

// Only the exact names bandix, eqos and tessalune-native are accepted: "none", a different case,
// empty text or an embedded newline are refused. The accepted name is written with one trailing
// newline.
TEST(RateLimitProviderPreference, OneWholeNameOrNothing) {
  TempDir dir;
  const std::string path = dir.file("etc/tessalune/rate-limit-provider");
  ASSERT_THAT(writeRateLimitProviderPreference(path, "bandix"), IsOk());
  EXPECT_EQ(dir.Read("etc/tessalune/rate-limit-provider"), "bandix\n");
  for (const char* bad : {"none", "EQOS", "", "bandix\n"}) {
    EXPECT_THAT(writeRateLimitProviderPreference(path, bad), ErrorIs("unsupported rate limit provider")) << bad;
  }
  // A refused write leaves the earlier file untouched.
  EXPECT_EQ(dir.Read("etc/tessalune/rate-limit-provider"), "bandix\n");

  // Eight threads each write 20 times, alternating between two names. The file must end holding
  // one whole name, and the directory must hold no other file.
  std::vector<std::jthread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) EXPECT_THAT(writeRateLimitProviderPreference(path, i % 2 ? "eqos" : "tessalune-native"), IsOk());
    });
  }
  // Clearing the vector destroys the jthreads, which joins them all before the file is read.
  writers.clear();
  const std::string text = dir.Read("etc/tessalune/rate-limit-provider");
  EXPECT_TRUE(text == "eqos\n" || text == "tessalune-native\n") << text;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("etc/tessalune"))) {
    EXPECT_EQ(e.path().filename(), "rate-limit-provider");
  }
}

// ---- eqos ----

constexpr const char* kEqos = R"(
config eqos
	option enabled '1'

config device 'hand'
	option ip '192.168.1.21'
	option download '40'
	option upload '4'

config device
	option ip '192.168.1.20'

config device 'dup'
	option ip '192.168.1.21'
	option upload '1'
)";

struct EqosTest : ::testing::Test {
  // dir is declared before restrictions, whose initialiser reads dir.path(); SetUp then writes the
  // eqos config file fresh for each test.
  void SetUp() override { dir.Put("eqos", kEqos); }
  TempDir dir;
  std::shared_ptr<fakes::FakeDeviceRestrictions> restrictions =
      std::make_shared<fakes::FakeDeviceRestrictions>(dir.path());
};

// The current address .30 has no section, so the lookup uses the reserved .21. That address
// matches both 'hand' and the later 'dup', and the values read are hand's 40 and 4, not dup's
// upload of 1.
TEST_F(EqosTest, InspectFindsTheReservedAddressesSection) {
  eqosRateLimitProvider eqos(dir.path(), nullptr, restrictions);
  Result<rateLimitProviderObservation> obs =
      eqos.Inspect(Context::Background(), {.CurrentIPv4 = "192.168.1.30", .ReservedIP = "192.168.1.21"});
  ASSERT_THAT(obs, IsOk());
  EXPECT_TRUE(obs->Configured);
  EXPECT_EQ(obs->Policy.download_speed, 40);
  EXPECT_EQ(obs->Policy.upload_speed, 4);
  // With no runtime inspector, nothing is loaded and offload is "unknown".
  EXPECT_FALSE(obs->Loaded);
  EXPECT_EQ(obs->Offload, "unknown");

  TempDir empty;
  // With no eqos file to read, Inspect fails instead of reporting an empty observation.
  EXPECT_FALSE(eqosRateLimitProvider(empty.path(), nullptr).Inspect(Context::Background(), {.CurrentIPv4 = "1.2.3.4"}));
}

TEST_F(EqosTest, EnabledWritesTheStableAddressThenCommitsEqos) {
  eqosRateLimitProvider eqos(dir.path(), nullptr, restrictions);
  rateLimitTarget t{.MAC = "AA:BB:CC:DD:EE:FF", .DisplayName = "Tom's tv", .CurrentIPv4 = "192.168.1.20",
                    .ReservedIP = "192.168.1.20"};
  ASSERT_THAT(eqos.Apply(Context::Background(), t, {.enabled = true, .upload_speed = 10, .download_speed = 50}),
              IsOk());
  // The section is appended at the end with the stable address and speeds. The apostrophe in the
  // display name is written as a different character, so it cannot close the single-quoted value.
  EXPECT_THAT(dir.Read("eqos"), ::testing::EndsWith("config device 'tessalune_speed_552354592821'\n"
                                                     "\toption ip '192.168.1.20'\n\toption download '50'\n"
                                                     "\toption upload '10'\n\toption comment 'Tom\xE2\x80\x99s tv'\n\n"));
  // After the write, the restrictions fake records one reload that names eqos.
  EXPECT_THAT(restrictions->Applied(), ElementsAre(ElementsAre("eqos")));

  // Without a reservation there is no stable address, so Apply fails before writing or reloading.
  t.ReservedIP = "";
  EXPECT_THAT(eqos.Apply(Context::Background(), t, {.enabled = true, .upload_speed = 1, .download_speed = 1}),
              ErrorIs("rate limit IPv4 address is unavailable"));
  EXPECT_EQ(restrictions->Applied().size(), 1u);
}

TEST_F(EqosTest, DisabledRemovesEverySectionOfBothAddresses) {
  eqosRateLimitProvider eqos(dir.path(), nullptr, restrictions);
  // Both addresses are trimmed. Every device section for either one, whether named, unnamed or
  // duplicate, is removed, leaving only the global eqos section.
  ASSERT_THAT(eqos.Apply(Context::Background(), {.CurrentIPv4 = " 192.168.1.20", .ReservedIP = "192.168.1.21 "}, {}),
              IsOk());
  EXPECT_EQ(dir.Read("eqos"), "\nconfig eqos\n\toption enabled '1'\n\n");
  EXPECT_THAT(restrictions->Applied(), ElementsAre(ElementsAre("eqos")));
  // A MAC alone gives no address to remove, so a lift without an address fails.
  EXPECT_THAT(eqos.Apply(Context::Background(), {.MAC = "AA:BB:CC:DD:EE:FF"}, {}),
              ErrorIs("rate limit IPv4 address is unavailable"));
  TempDir empty;
  // The missing config file makes the write fail, and the reload count stays at one.
  EXPECT_FALSE(eqosRateLimitProvider(empty.path(), nullptr, restrictions)
                   .Apply(Context::Background(), {.CurrentIPv4 = "1.2.3.4"}, {}));
  EXPECT_EQ(restrictions->Applied().size(), 1u);  // nothing reloaded after a failed write
}

// The runtime answers over a replaced runner: eqos not running, a bare
// bridge, htb, ingress; and the loaded flag only with a rule.
TEST_F(EqosTest, LoadedAndVerifiedFollowTheQueuesAndTheRule) {
  int running = 0;
  std::string qdiscs;
  // The faked init script succeeds only while running is 0, which stands for eqos running. Every
  // other program gets the qdisc text set for the case.
  auto run = [&](const Context&, const std::string& program, const std::vector<std::string>&) {
    if (program == "/etc/init.d/eqos") return RuntimeRunResult{"", running == 0 ? Ok() : Fail("exit status 1")};
    return RuntimeRunResult{qdiscs, Ok()};
  };
  // flow_offloading '1' in the firewall defaults makes every case below report offload "risk".
  dir.Put("firewall", "\nconfig defaults\n\toption flow_offloading '1'\n");
  eqosRateLimitProvider eqos(dir.path(), std::make_shared<systemRateLimitRuntimeInspector>(dir.path(), run),
                             restrictions);
  struct Case {
    int running;
    std::string qdiscs;
    std::string ip;
    bool loaded;
  } cases[] = {
      {0, "qdisc noqueue 0: root refcnt 2\n", "192.168.1.21", false},
      {0, "qdisc HTB 1: root refcnt 2 r2q 10 default 0x10\n", "192.168.1.21", true},
      {0, "qdisc ingress ffff: parent ffff:fff1\n", "192.168.1.21", true},
      {1, "qdisc htb 1: root\n", "192.168.1.21", false},
      {0, "qdisc htb 1: root\n", "192.168.1.99", false},  // no rule: nothing verified
  };
  for (const Case& c : cases) {
    running = c.running;
    qdiscs = c.qdiscs;
    Result<rateLimitProviderObservation> obs = eqos.Inspect(Context::Background(), {.CurrentIPv4 = c.ip});
    ASSERT_THAT(obs, IsOk());
    EXPECT_EQ(obs->Loaded, c.loaded) << c.qdiscs;
    // In every case verified follows loaded exactly.
    EXPECT_EQ(obs->Verified, c.loaded) << c.qdiscs;
    EXPECT_EQ(obs->Offload, "risk");
  }
}

TEST(RuntimeInspector, OffloadFromTheFirewallDefaults) {
  struct Case {
    const char* firewall;  // nullptr: no file
    const char* want;
  } cases[] = {
      {"\nconfig defaults\n\toption flow_offloading '1'\n", "risk"},
      {"\nconfig defaults\n\toption flow_offloading_hw '1'\n", "risk"},
      {"\nconfig defaults\n\toption flow_offloading '0'\n", "compatible"},
      {"\nconfig defaults\n\toption flow_offloading ' 1'\n", "compatible"},
      {"\nconfig zone\n\toption name 'lan'\n", "compatible"},
      {nullptr, "unknown"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.firewall) dir.Put("firewall", c.firewall);
    Result<std::string> got = systemRateLimitRuntimeInspector(dir.path()).Offload(Context::Background());
    EXPECT_EQ(got.value_or("unknown"), c.want) << (c.firewall ? c.firewall : "no file");
    EXPECT_EQ(got.has_value(), c.firewall != nullptr);
  }
}

}  // namespace
}  // namespace tl::ratelimit
