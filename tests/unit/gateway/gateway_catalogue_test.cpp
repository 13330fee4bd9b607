/*
 * Unit tests for the gateway catalogue, which turns a policy snapshot into the internet paths a
 * LAN device can be given. They check how a title and gateway address become an identity, and
 * which DHCP options a target accepts. They also check how buildGatewayTargetIndex merges built-in
 * entries, automatic entries and stored DHCP tags into an id-to-descriptor map plus a tag-to-id
 * map. Later tests pass that index to addGatewayHostReferences, gatewayDeviceTarget,
 * gatewayTargetEffectiveGateway and gatewayTargetIsLanDefault, always with the same snapshot it
 * was built from. Small helpers build snapshots and read the index back.
 */
#include "gateway/gateway_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace tl::gateway {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// LAN address and next hop passed to every identity call; a gateway equal to kLan or kHop is what
// turns a "bypass" or "skavel" title into the "self" or "upstream" built-in.
constexpr const char* kLan = "192.168.1.1";
constexpr const char* kHop = "192.168.1.254";

dhcp::DhcpTagRecord Tag(std::string name, std::string title, std::vector<std::string> options) {
  dhcp::DhcpTagRecord t{.TagName = std::move(name), .TagTitle = std::move(title), .DhcpOption = std::move(options)};
  std::sort(t.DhcpOption.begin(), t.DhcpOption.end());
  for (const std::string& o : t.DhcpOption) {
    // Requires the prefix "3," at position 0 and no further comma from index 2; if several
    // single-value options 3 exist, the last one in sorted order wins.
    if (o.rfind("3,", 0) == 0 && o.find(',', 2) == std::string::npos) t.Gateway = o.substr(2);
  }
  return t;
}

// A LAN on 192.168.1.1 that holds the default route via 192.168.1.254, with
// the given stored tags and LAN options.
gatewayPolicySnapshot Snap(std::vector<dhcp::DhcpTagRecord> tags = {}, std::vector<std::string> lan_options = {}) {
  gatewayPolicySnapshot s;
  s.LAN = {.LanAddr = kLan, .Nexthop = kHop, .IsDefaultGateway = true};
  s.DHCP = dhcp::LanDhcpState{.DhcpOptions = std::move(lan_options), .Tags = std::move(tags)};
  // Every public record copies this version, and the policy tests expect it back as both version
  // and rollbackPoint.
  s.Version = "v1";
  return s;
}

// A missing id records a non-fatal failure naming the id and returns a static empty descriptor, so
// the rest of the test still runs instead of dereferencing end().
const gatewayTargetDescriptor& At(const GatewayTargetIndex& idx, const std::string& id) {
  static const gatewayTargetDescriptor none;
  auto it = idx.targets.find(id);
  EXPECT_NE(it, idx.targets.end()) << id;
  return it == idx.targets.end() ? none : it->second;
}

// Ids in catalogue order as gatewayTargetsInOrder yields them, so ElementsAre checks the order as
// well as the set.
std::vector<std::string> Ids(const GatewayTargetIndex& idx) {
  std::vector<std::string> out;
  for (const GatewayTarget& t : gatewayTargetsInOrder(idx)) out.push_back(t.id);
  return out;
}

// Pins exact ids and tag names; the stored records and policy tests below use these literal
// strings, so any change in how ids are derived shows up here first.
TEST(GatewayCatalogue, GoldenIdsAndTags) {
  EXPECT_EQ(gatewayOpaqueID("custom", "Office|192.168.1.2"), "custom:0dd717b12d3a");
  EXPECT_EQ(tessaluneGatewayTag("custom:0dd717b12d3a"), "ts_route_290eb3f04a31");
  EXPECT_EQ(gatewayTargetIdentity("Office", "192.168.1.2", kLan, kHop).id, "custom:0dd717b12d3a");
  // A "bypass" title keys on the gateway alone, under kind "bypass".
  EXPECT_EQ(gatewayTargetIdentity("bypass", "192.168.1.2", kLan, kHop).id, "bypass:26702f5a55cf");
}

// Cases follow the order the rules are tried: a "default" title wins even on the LAN address;
// "bypass" on the LAN address is "self"; "skavel" on the next hop is "upstream", elsewhere
// "floating". Titles match case-sensitively, so "Default" is custom; a custom name is trimmed for
// display while the id key keeps the raw title, and a blank title falls back to the built-in
// custom name.
TEST(GatewayCatalogue, IdentityRulesFirstMatchWins) {
  struct Case {
    const char* title;
    const char* gateway;
    GatewayTargetIdentity want;
  };
  const std::vector<Case> cases = {
      {"default", kLan, {"default", "default", "跟随网络默认"}},  // title beats the LAN address
      {"bypass", kLan, {"self", "self", "本机路由"}},
      {"skavel", kHop, {"upstream", "upstream", "上级路由"}},
      {"skavel", "192.168.1.5", {gatewayOpaqueID("floating", "192.168.1.5"), "floating", "浮动网关"}},
      {"bypass", "192.168.1.6", {gatewayOpaqueID("bypass", "192.168.1.6"), "bypass", "旁路由"}},
      {"Default", "192.168.1.7", {gatewayOpaqueID("custom", "Default|192.168.1.7"), "custom", "Default"}},
      {" Office ", "192.168.1.2", {gatewayOpaqueID("custom", " Office |192.168.1.2"), "custom", "Office"}},
      {" \t", "192.168.1.2", {gatewayOpaqueID("custom", " \t|192.168.1.2"), "custom", "自定义网关"}},
  };
  for (const Case& c : cases) {
    GatewayTargetIdentity got = gatewayTargetIdentity(c.title, c.gateway, kLan, kHop);
    EXPECT_EQ(got.id, c.want.id) << c.title;
    EXPECT_EQ(got.kind, c.want.kind) << c.title;
    EXPECT_EQ(got.name, c.want.name) << c.title;
  }
  // Without a gateway neither router address matches, even an empty one.
  EXPECT_EQ(gatewayTargetIdentity("x", "", "", "").kind, "custom");
}

TEST(GatewayCatalogue, AcceptedOptions) {
  struct Case {
    std::vector<std::string> options;
    const char* gateway;
    bool supported;
    std::vector<std::string> reasons;
    std::vector<std::string> dns;
  };
  const std::vector<Case> cases = {
      {{"3,10.0.0.2", "6, 10.0.0.9 ", "6,10.0.0.2", "6,10.0.0.9", "6,"}, "10.0.0.2", true, {}, {"10.0.0.2", "10.0.0.9"}},
      {{"3,a,b"}, "x", false, {"unsupported_dhcp_option"}, {}},
      {{"42,x", "6,1.1.1.1"}, "", false, {"gateway_missing", "unsupported_dhcp_option"}, {"1.1.1.1"}},
      {{" 3,1.1.1.1"}, "1.1.1.1", false, {"unsupported_dhcp_option"}, {}},
      {{"3,not-an-address"}, "not-an-address", true, {}, {}},  // option 3 is not parsed here
  };
  // Failures are labelled by the first option; every case has at least one.
  for (const Case& c : cases) {
    GatewayTargetOptionCheck got = gatewayTargetOptions(c.options, c.gateway);
    EXPECT_EQ(got.supported, c.supported) << c.options.front();
    EXPECT_EQ(got.reasons, c.reasons) << c.options.front();
    EXPECT_EQ(got.dns, c.dns) << c.options.front();
  }
}

// Without DHCP state only built-ins exist, in the order default, self, upstream, and no tag maps
// to anything.
TEST(GatewayCatalogue, WithoutDhcpStateOnlyBuiltIns) {
  gatewayPolicySnapshot s = Snap();
  s.DHCP.reset();
  GatewayTargetIndex idx = buildGatewayTargetIndex(s);
  EXPECT_THAT(Ids(idx), ElementsAre("default", "self", "upstream"));
  EXPECT_THAT(idx.tags, IsEmpty());
  const gatewayTargetDescriptor& def = At(idx, "default");
  EXPECT_EQ(def.TagName, "");
  EXPECT_EQ(def.TagTitle, "default");
  // "default" has no tag of its own, so there is nothing to write and nothing stored.
  EXPECT_FALSE(def.Materialize || def.Stored);
  const gatewayTargetDescriptor& self = At(idx, "self");
  EXPECT_EQ(self.TagName, "t_auto_c0a80101");
  EXPECT_EQ(self.TagTitle, "self");
  // Both options point at the LAN address, and Materialize is set because no stored tag holds them
  // yet; Public.dns stays empty here although Options carry option 6.
  EXPECT_THAT(self.Options, ElementsAre("3,192.168.1.1", "6,192.168.1.1"));
  EXPECT_THAT(self.Public.dns, IsEmpty());
  EXPECT_TRUE(self.Materialize);
  EXPECT_FALSE(self.Stored);
  EXPECT_EQ(At(idx, "upstream").TagName, "t_auto_c0a801fe");
  // With no LAN option 3 naming another gateway, "default" resolves to the LAN address; an unknown
  // id resolves to "".
  EXPECT_EQ(gatewayTargetEffectiveGateway("default", idx, s), kLan);
  EXPECT_EQ(gatewayTargetEffectiveGateway("nope", idx, s), "");

  // A next hop equal to the LAN address, or none, gives no "upstream"; no
  // LAN address gives no "self".
  s.LAN = {.LanAddr = kLan, .Nexthop = kLan, .IsDefaultGateway = true};
  EXPECT_THAT(Ids(buildGatewayTargetIndex(s)), ElementsAre("default", "self"));
  s.LAN = {};
  EXPECT_THAT(Ids(buildGatewayTargetIndex(s)), ElementsAre("default"));
}

// Pins the JSON keys and their order. The built-in "default" has no gateway or dns keys, and
// referenceCount stays 0 because no host references were added.
TEST(GatewayCatalogue, PublicRecordEncoding) {
  GatewayTargetIndex idx = buildGatewayTargetIndex(Snap({Tag("office", "Office", {"3,192.168.1.2", "6,192.168.1.2"})}));
  EXPECT_EQ(json::Encode(At(idx, "custom:0dd717b12d3a").Public),
            R"({"id":"custom:0dd717b12d3a","name":"Office","kind":"custom","gateway":"192.168.1.2",)"
            R"("dns":["192.168.1.2"],"supported":true,"referenceCount":0,"desiredState":"available",)"
            R"("effectState":"unverified","version":"v1"})");
  EXPECT_EQ(json::Encode(At(idx, "default").Public),
            R"({"id":"default","name":"跟随网络默认","kind":"default","supported":true,"referenceCount":0,)"
            R"("desiredState":"available","effectState":"unverified","version":"v1"})");
}

// Three stored tags: one titled "default", one with an extra option 42 on an unreachable gateway,
// and one without option 3.
TEST(GatewayCatalogue, StoredTagsBecomeTargets) {
  gatewayPolicySnapshot s = Snap({
      Tag("home_default", "default", {"3,192.168.1.9", "6,192.168.1.9"}),
      Tag("printer", "Print", {"3,192.168.1.2", "6,192.168.1.2", "42,x"}),
      Tag("nogw", "No gateway", {"6,192.168.1.3"}),
  });
  // Listed gateways gain the reason gateway_unreachable and effectState "unreachable".
  s.UnreachableGateways = {"192.168.1.2"};
  GatewayTargetIndex idx = buildGatewayTargetIndex(s);

  // A stored tag titled "default" is mapped to the built-in default target instead of becoming a
  // target of its own.
  EXPECT_EQ(idx.tags.at("home_default"), "default");

  const gatewayTargetDescriptor& print = At(idx, gatewayOpaqueID("custom", "Print|192.168.1.2"));
  EXPECT_FALSE(print.Public.supported);
  EXPECT_THAT(print.Public.reasons, ElementsAre("gateway_unreachable", "unsupported_dhcp_option"));
  EXPECT_EQ(print.Public.effectState, "unreachable");
  // Options are kept in string order, which puts "42,x" between the 3 and 6 entries.
  EXPECT_THAT(print.Options, ElementsAre("3,192.168.1.2", "42,x", "6,192.168.1.2"));
  EXPECT_THAT(print.Public.dns, ElementsAre("192.168.1.2"));
  EXPECT_TRUE(print.Stored);
  EXPECT_FALSE(print.Materialize);  // an unsupported stored tag is left as it is

  // Without option 3 the gateway is empty, so the custom id key is "No gateway|" with nothing
  // after the bar.
  const gatewayTargetDescriptor& nogw = At(idx, gatewayOpaqueID("custom", "No gateway|"));
  EXPECT_THAT(nogw.Public.reasons, ElementsAre("gateway_missing"));
  EXPECT_EQ(nogw.Public.gateway, "");

  // Unreachable but usable stays supported.
  s = Snap({Tag("office", "Office", {"3,192.168.1.2", "6,192.168.1.2"})});
  s.UnreachableGateways = {"192.168.1.2"};
  // With only the reachability problem, supported stays true and gateway_unreachable is the only
  // reason.
  idx = buildGatewayTargetIndex(s);
  const gatewayTargetDescriptor& office = At(idx, "custom:0dd717b12d3a");
  EXPECT_TRUE(office.Public.supported);
  EXPECT_THAT(office.Public.reasons, ElementsAre("gateway_unreachable"));
}

// TargetID and TargetKind on a stored record replace the title-based identity when the kind is
// custom or bypass. Here the tag name is the one tessaluneGatewayTag gives for that id, so the
// record keeps its id although its title now reads "default".
TEST(GatewayCatalogue, StoredIdentityAndTakeOver) {
  dhcp::DhcpTagRecord moved = Tag("ts_route_290eb3f04a31", "default", {"3,192.168.1.8", "6,192.168.1.8"});
  moved.TargetID = "custom:0dd717b12d3a";
  moved.TargetKind = "custom";
  dhcp::DhcpTagRecord bogus = Tag("odd", "bypass", {"3,192.168.1.6", "6,192.168.1.6"});
  bogus.TargetID = "self";
  bogus.TargetKind = "self";  // not a kind a mutation writes: ignored
  dhcp::DhcpTagRecord by = Tag("mybypass", " Lab ", {"3,192.168.1.7", "6,192.168.1.7"});
  by.TargetID = "bypass:123456789abc";
  by.TargetKind = "bypass";
  // Each record is copied in after its edits, so the stored TargetID and TargetKind values reach
  // the snapshot.
  GatewayTargetIndex idx = buildGatewayTargetIndex(Snap({moved, bogus, by}));

  // The stored identity is applied before the "default" test.
  const gatewayTargetDescriptor& m = At(idx, "custom:0dd717b12d3a");
  EXPECT_EQ(m.Public.name, "default");
  EXPECT_EQ(m.Public.gateway, "192.168.1.8");
  EXPECT_EQ(idx.tags.at("ts_route_290eb3f04a31"), "custom:0dd717b12d3a");
  EXPECT_EQ(idx.tags.at("odd"), gatewayOpaqueID("bypass", "192.168.1.6"));
  EXPECT_EQ(At(idx, "bypass:123456789abc").Public.name, "Lab");  // never "旁路由"

  // Two tags of one bypass gateway make one target; the automatic one from
  // the floating gateway comes first, the stored one takes the tag over.
  gatewayPolicySnapshot s = Snap({Tag("side", "bypass", {"6,192.168.1.6", "3,192.168.1.6"})});
  // Enabling this state adds automatic entries for SetIP, a floating target, and for CheckIP,
  // which here is the same gateway as the stored "side" tag.
  s.DHCP->Skavel = dhcp::SkavelSnapshot{.Enabled = true, .SetIP = "192.168.1.5", .CheckIP = "192.168.1.6"};
  idx = buildGatewayTargetIndex(s);
  const std::string bypass = gatewayOpaqueID("bypass", "192.168.1.6");
  EXPECT_THAT(idx.tags, ::testing::Contains(Pair("t_auto_c0a80106", bypass)));
  EXPECT_THAT(idx.tags, ::testing::Contains(Pair("side", bypass)));
  // The merged target takes the stored tag's name and is marked Stored, while both tag names still
  // map to it.
  EXPECT_EQ(At(idx, bypass).TagName, "side");
  EXPECT_TRUE(At(idx, bypass).Stored);
  EXPECT_FALSE(At(idx, bypass).Materialize);  // same options, other order
  EXPECT_EQ(At(idx, gatewayOpaqueID("floating", "192.168.1.5")).TagName, "t_auto_c0a80105");
  // Catalogue order: bypass before floating.
  EXPECT_THAT(Ids(idx), ElementsAre("default", "self", "upstream", bypass, gatewayOpaqueID("floating", "192.168.1.5")));
}

// Materialize is set only when the stored options, trimmed and deduplicated, differ as a set from
// the wanted options 3 and 6; the descriptor always shows the wanted list.
TEST(GatewayCatalogue, MaterializeOnlyWhenTheStoredOptionsDiffer) {
  struct Case {
    std::vector<std::string> stored;
    bool materialize;
  };
  // Same set in another order; option 6 missing, so the tag must be rewritten; a duplicate with a
  // trailing space that collapses onto the first option 6.
  const std::vector<Case> cases = {
      {{"6,192.168.1.2", "3,192.168.1.2"}, false},
      {{"3,192.168.1.2"}, true},
      {{"3,192.168.1.2", "6,192.168.1.2", "6,192.168.1.2 "}, false},  // trimmed and unique
  };
  for (const Case& c : cases) {
    GatewayTargetIndex idx = buildGatewayTargetIndex(Snap({Tag("office", "Office", c.stored)}));
    const gatewayTargetDescriptor& d = At(idx, "custom:0dd717b12d3a");
    EXPECT_EQ(d.Materialize, c.materialize) << c.stored.size();
    EXPECT_THAT(d.Options, ElementsAre("3,192.168.1.2", "6,192.168.1.2"));
    EXPECT_THAT(d.Public.dns, ElementsAre("192.168.1.2"));
  }

  // A stored section named like an automatic tag is compared with the
  // automatic entry's options, never its own: nothing to correct.
  GatewayTargetIndex idx = buildGatewayTargetIndex(Snap({Tag("t_auto_c0a80101", "", {"3,10.9.9.9"})}));
  // The section name equals the LAN address's automatic tag, which maps to "default" while no LAN
  // option 3 names another gateway, so its own option 3 never matters.
  EXPECT_EQ(idx.tags.at("t_auto_c0a80101"), "default");
}

TEST(GatewayCatalogue, LanAddressTagIsDefaultUnlessAnotherGatewayServes) {
  // DHCP on, LAN holds the default route, no option 3: the LAN address's
  // automatic tag is titled "default", so its hosts follow "default".
  gatewayPolicySnapshot s = Snap();
  // Hosts cover a tag mapped to "default", no tag, a tag naming nothing, and the upstream
  // automatic tag.
  s.Hosts = {{"h1", "aa:bb:cc:00:00:01", "t_auto_c0a80101"},
             {"h2", "aa:bb:cc:00:00:02", ""},
             {"h3", "aa:bb:cc:00:00:03", "gone"},
             {"h4", "aa:bb:cc:00:00:04", "t_auto_c0a801fe"}};
  GatewayTargetIndex idx = buildGatewayTargetIndex(s);
  // Reference counts come only from this call; building the index leaves them at 0.
  addGatewayHostReferences(idx, s);
  // The MAC matches regardless of letter case and of dash or colon separators.
  EXPECT_EQ(gatewayDeviceTarget(idx, s, "AA-BB-CC-00-00-01"), "default");
  // A host whose tag names no target reports "unknown".
  EXPECT_EQ(gatewayDeviceTarget(idx, s, "aa:bb:cc:00:00:03"), "unknown");
  // A MAC with no host follows "default".
  EXPECT_EQ(gatewayDeviceTarget(idx, s, "aa:bb:cc:00:00:09"), "default");
  // Two: h1 through the LAN tag and h2 with no tag; h3's unknown tag counts toward nothing.
  EXPECT_EQ(At(idx, "default").Public.referenceCount, 2);
  EXPECT_EQ(At(idx, "self").Public.referenceCount, 0);
  EXPECT_EQ(At(idx, "upstream").Public.referenceCount, 1);

  // An option 3 naming another gateway: the LAN address becomes "myself",
  // which is "self", and "default" hands out that gateway.
  s.DHCP->DhcpOptions = {"3,192.168.1.1", "3,192.168.1.2", "6,192.168.1.2"};
  idx = buildGatewayTargetIndex(s);
  addGatewayHostReferences(idx, s);
  // With another gateway in option 3, the LAN address's tag maps to "self" and h1 counts there.
  EXPECT_EQ(gatewayDeviceTarget(idx, s, "aa:bb:cc:00:00:01"), "self");
  EXPECT_EQ(At(idx, "self").Public.referenceCount, 1);
  // "default" now resolves to the first option 3 other than the LAN address.
  EXPECT_EQ(gatewayTargetEffectiveGateway("default", idx, s), "192.168.1.2");

  // With IPv4 serving off the LAN address is "default" again, and so is the
  // effective gateway; the LAN-default test ignores the switch.
  s.DHCP->DhcpIgnore = true;
  s.DHCP->Tags = {Tag("side", "bypass", {"3,192.168.1.2", "6,192.168.1.2"})};
  idx = buildGatewayTargetIndex(s);
  EXPECT_EQ(gatewayDeviceTarget(idx, s, "aa:bb:cc:00:00:01"), "default");
  EXPECT_EQ(gatewayTargetEffectiveGateway("default", idx, s), kLan);
  const std::string bypass = gatewayOpaqueID("bypass", "192.168.1.2");
  EXPECT_TRUE(gatewayTargetIsLanDefault(&At(idx, bypass), s));
  EXPECT_FALSE(gatewayTargetsAreEquivalent("default", bypass, idx, s));
  // Equivalence compares effective gateways: "default" now resolves to the LAN address, the same
  // as "self", and not to the bypass gateway.
  EXPECT_TRUE(gatewayTargetsAreEquivalent("self", "default", idx, s));
}

TEST(GatewayCatalogue, LanDefaultTest) {
  gatewayPolicySnapshot s = Snap({Tag("side", "bypass", {"3,192.168.1.2", "6,192.168.1.2"})},
                                 {"6,8.8.8.8", "3,192.168.1.1", "3,192.168.1.2", "3,192.168.1.3"});
  GatewayTargetIndex idx = buildGatewayTargetIndex(s);
  const std::string bypass = gatewayOpaqueID("bypass", "192.168.1.2");
  EXPECT_TRUE(gatewayTargetIsLanDefault(&At(idx, bypass), s));
  EXPECT_FALSE(gatewayTargetIsLanDefault(&At(idx, "self"), s));
  EXPECT_FALSE(gatewayTargetIsLanDefault(&At(idx, "default"), s));
  // A null descriptor gives false.
  EXPECT_FALSE(gatewayTargetIsLanDefault(nullptr, s));
  // The first option 3 other than the LAN address counts, in stored order.
  s.DHCP->DhcpOptions = {"3,192.168.1.3", "3,192.168.1.2"};
  EXPECT_FALSE(gatewayTargetIsLanDefault(&At(idx, bypass), s));
  s.DHCP.reset();
  EXPECT_FALSE(gatewayTargetIsLanDefault(&At(idx, bypass), s));
}

// gatewayInPrefixes parses the text exactly as given, so a leading space or an empty string fails;
// an IPv4-mapped IPv6 address is tested against the IPv4 prefix.
TEST(GatewayCatalogue, PrefixesAndSets) {
  std::vector<devices::IPPrefix> prefixes = {*devices::MakeIPPrefix(*net::ParseIPAddress("192.168.1.0"), 24),
                                             *devices::MakeIPPrefix(*net::ParseIPAddress("fd00::"), 64)};
  EXPECT_TRUE(gatewayInPrefixes("192.168.1.7", prefixes));
  EXPECT_TRUE(gatewayInPrefixes("::ffff:192.168.1.7", prefixes));
  EXPECT_TRUE(gatewayInPrefixes("fd00::5", prefixes));
  EXPECT_FALSE(gatewayInPrefixes("192.168.2.7", prefixes));
  EXPECT_FALSE(gatewayInPrefixes(" 192.168.1.7", prefixes));
  EXPECT_FALSE(gatewayInPrefixes("", prefixes));

  // sameStringSet trims, drops empty entries and ignores duplicates before comparing, so {" "}
  // equals {}.
  EXPECT_TRUE(sameStringSet({" a", "b", "", "a"}, {"b", "a "}));
  EXPECT_FALSE(sameStringSet({"a"}, {"a", "b"}));
  EXPECT_TRUE(sameStringSet({" "}, {}));
}

// Kinds rank default, bypass, floating, custom, then any other kind; ids break ties within a kind,
// so "bypass:1" precedes "bypass:2".
TEST(GatewayCatalogue, OrderByKindThenId) {
  std::vector<GatewayTarget> list = {{.id = "z", .kind = "other"},        {.id = "custom:1", .kind = "custom"},
                                     {.id = "floating:1", .kind = "floating"}, {.id = "bypass:2", .kind = "bypass"},
                                     {.id = "bypass:1", .kind = "bypass"},    {.id = "default", .kind = "default"}};
  std::sort(list.begin(), list.end(), gatewayTargetLess);
  std::vector<std::string> ids;
  for (const auto& t : list) ids.push_back(t.id);
  EXPECT_THAT(ids, ElementsAre("default", "bypass:1", "bypass:2", "floating:1", "custom:1", "z"));
}

}  // namespace
}  // namespace tl::gateway
