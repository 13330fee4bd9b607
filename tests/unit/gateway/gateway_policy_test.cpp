/*
 * Tests for GatewayPolicyModule, which plans and applies device assignments, lists targets with
 * reference counts and lists a target's references. It also plans and applies target creation,
 * update and deletion. A fake store returns a fixed snapshot or a chosen error and records each
 * plan it receives, and a fake inventory supplies devices. A JSON group store in a temporary
 * directory supplies group, global and device policies, and an in-memory journal records mutations
 * by idempotency key. Refusals come back as successful replies carrying an error code, while read
 * failures fail the call itself.
 */
#include "gateway/gateway_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "core/text.h"
#include "fakes/devices/fake_inventory.h"
#include "journal/staged_apply.h"
#include "json/json.h"
#include "net/address.h"
#include "policystore/device_group_store.h"

namespace tl::gateway {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tl::testing::ErrorIs;
using tl::testing::IsOk;
using tl::testing::TempDir;

// Same LAN layout as the catalogue tests; the /24 prefix built from the LAN address decides what
// counts as inside the LAN.
constexpr const char* kPolicyLan = "192.168.1.1";
constexpr const char* kPolicyHop = "192.168.1.254";
// Ids of the stored tags below, derived as the index derives them: the bypass by gateway alone,
// custom ones by "title|gateway".
const std::string kBypass = gatewayOpaqueID("bypass", "192.168.1.2");
const std::string kOffice = gatewayOpaqueID("custom", "Office|192.168.1.3");
// Outside the LAN prefix.
const std::string kFar = gatewayOpaqueID("custom", "Far|10.9.9.9");
// Listed in UnreachableGateways.
const std::string kDown = gatewayOpaqueID("custom", "Down|192.168.1.8");
// Carries option 42, so it is unsupported.
const std::string kOdd = gatewayOpaqueID("custom", "Odd|192.168.1.4");

// MACs of the inventory's devices; their ids are "mac:" + MAC.
constexpr const char* kLaptop = "AA:BB:CC:00:00:05";  // host on the bypass
constexpr const char* kPhone = "AA:BB:CC:00:00:06";   // host on the bypass, known by a boot identity
constexpr const char* kTv = "AA:BB:CC:00:00:07";      // no host: "default"
constexpr const char* kNas = "AA:BB:CC:00:00:08";     // host whose tag names no target
// Device ids use the MAC as the inventory spells it, uppercase with colons.
std::string Id(const char* mac) { return std::string("mac:") + mac; }

// Builds a tag with Gateway set directly and no stored identity, so ids come from the title rules;
// unless options are given they are 3 and 6 pointing at the gateway.
dhcp::DhcpTagRecord Tag(std::string name, std::string title, std::string gateway,
                        std::vector<std::string> options = {}) {
  if (options.empty()) options = {"3," + gateway, "6," + gateway};
  return {.TagName = std::move(name), .TagTitle = std::move(title), .AutoCreated = true, .Gateway = std::move(gateway),
          .DhcpOption = std::move(options), .TargetID = "", .TargetKind = ""};
}

// A LAN on 192.168.1.1/24 routing through 192.168.1.254, handing out its own
// address; a bypass, an office, a far-away, an unreachable and an
// odd-optioned target; four hosts.
gatewayPolicySnapshot PolicySnap() {
  gatewayPolicySnapshot s;
  s.LAN = {.LanAddr = kPolicyLan, .Nexthop = kPolicyHop, .IsDefaultGateway = true};
  s.DHCP = dhcp::LanDhcpState{.DhcpOptions = {},
                              .DhcpIgnore = false,
                              .Tags = {Tag("side", "bypass", "192.168.1.2"), Tag("office", "Office", "192.168.1.3"),
                                       Tag("far", "Far", "10.9.9.9"), Tag("down", "Down", "192.168.1.8"),
                                       Tag("odd", "Odd", "192.168.1.4", {"3,192.168.1.4", "42,x"})},
                              .Skavel = std::nullopt};
  // Host MACs vary in spelling or match no device: the laptop's dashed lowercase MAC still
  // matches, "stray" has no inventory device, and "nas" has a tag naming no target.
  s.Hosts = {{.SectionName = "laptop", .MAC = "aa-bb-cc-00-00-05", .TagName = "side"},
             {.SectionName = "phone", .MAC = kPhone, .TagName = "side"},
             {.SectionName = "stray", .MAC = "AA:BB:CC:00:00:99", .TagName = "side"},
             {.SectionName = "nas", .MAC = kNas, .TagName = "gone"}};
  // Built from the LAN address with a /24 length; validation and assignment check gateways against
  // this list.
  s.Prefixes = {*devices::MakeIPPrefix(*net::ParseIPAddress(kPolicyLan), 24)};
  s.UnreachableGateways = {"192.168.1.8"};
  s.Version = "v1";
  return s;
}

// Scope defaults to "persistent", the value References reports for such a host; the phone is given
// "boot".
devices::DeviceInventoryItem Device(const char* mac, std::string scope = "persistent") {
  devices::DeviceInventoryItem d;
  d.device_id = Id(mac);
  d.mac = mac;
  d.identity.scope = std::move(scope);
  return d;
}

// Records every plan it receives and returns the configured status. ReadState counts calls so a
// replay can be shown to skip reading, and read_error makes every read fail.
class FakeGatewayPolicyStore : public gatewayPolicyStore {
 public:
  Status Apply(const Context&, const gatewayPolicyExecutionPlan& plan) override {
    applied.push_back(plan);
    return apply_result;
  }
  Status ApplyTargetMutation(const Context&, const gatewayTargetMutationExecutionPlan& plan) override {
    mutations.push_back(plan);
    return mutation_result;
  }
  Result<gatewayPolicySnapshot> ReadState(const Context&) override {
    ++reads;
    if (read_error) return Fail(*read_error);
    return snap;
  }
  gatewayPolicySnapshot snap = PolicySnap();
  std::optional<Error> read_error;
  Status apply_result = Ok();
  Status mutation_result = Ok();
  std::vector<gatewayPolicyExecutionPlan> applied;
  std::vector<gatewayTargetMutationExecutionPlan> mutations;
  int reads = 0;
};

// The error the store returns when the configuration moved on under its lock; the module turns it
// into the conflict refusal asking to plan again.
Error ConfigChanged() {
  return Error(std::string(kGatewayConfigChanged)).With(std::make_shared<GatewayConfigChangedDetail>());
}

struct Fixture {
  Fixture() {
    // The TV has no host, and the extra device without a MAC exercises the persistent-MAC check.
    inventory->devices = {Device(kLaptop), Device(kPhone, "boot"), Device(kTv), Device(kNas)};
    devices::DeviceInventoryItem no_mac;
    no_mac.device_id = "duid:0001:1";
    inventory->devices.push_back(no_mac);
  }
  // The group document; "{}" parts are filled in.
  void Groups(const std::string& global, const std::string& groups, const std::string& device_policies) {
    // Writes a schemaVersion 1 document from raw JSON parts; fixtures that never call this have no
    // group file.
    dir.Put("groups.json", R"({"schemaVersion":1,"globalPolicy":)" + global + R"(,"groups":)" + groups +
                               R"(,"devicePolicies":)" + device_policies + "}");
  }
  // Encodes any reply part to JSON text so tests can pin keys and their order.
  std::string Encoded(const auto& v) { return *json::Encode(json::ToValue(v)); }

  Context ctx = Context::Background();
  TempDir dir;
  std::shared_ptr<FakeGatewayPolicyStore> store = std::make_shared<FakeGatewayPolicyStore>();
  std::shared_ptr<testing::FakeInventory> inventory = std::make_shared<testing::FakeInventory>();
  policystore::JsonDeviceGroupStore groups{dir.file("groups.json")};
  std::shared_ptr<journal::TaskTransactionJournal> journal = journal::TaskTransactionJournal::NewMemory();
  // Declared after the store, inventory, group store and journal, so those are built before the
  // module and destroyed after it; the group store is passed by address.
  GatewayPolicyModule module{inventory, store, &groups, journal};
};

// Maps each target id to its referenceCount in a list reply.
std::map<std::string, int64_t> Counts(const GatewayTargetListResult& r) {
  std::map<std::string, int64_t> out;
  for (const GatewayTarget& t : r.targets) out[t.id] = t.referenceCount;
  return out;
}

// Cases are arranged so each trips one check after passing the earlier ones, showing the order.
// The order is: targetId present, target found (before the action is checked), action valid, DHCP
// state present, IPv4 serving on, deviceId present, and a persistent MAC device found. After these
// come the target's options, LAN subnet and reachability; delete_target checks built-ins and
// references instead.
TEST(GatewayPolicy, AssignmentRefusalsInOrder) {
  struct Case {
    const char* name;
    GatewayAssignmentRequest req;
    std::function<void(Fixture&)> setup;
    const char* code;
    const char* message;
    bool echoes_device;
  };
  const std::vector<Case> cases = {
      {"no target", {"assign", Id(kTv), "", ""}, nullptr, "validation_failed", "targetId is required", false},
      {"unknown action and target", {"frobnicate", Id(kTv), "nope", ""}, nullptr, "not_found",
       "gateway target was not found", false},
      {"unknown action", {"frobnicate", Id(kTv), "self", ""}, nullptr, "validation_failed",
       "action must be assign or delete_target", false},
      {"no DHCP state", {"assign", Id(kTv), "self", ""}, [](Fixture& f) { f.store->snap.DHCP.reset(); },
       "dhcp_authority_unavailable", "local DHCPv4 authority is required to assign an internet path", false},
      {"unknown target before DHCP", {"assign", "", "nope", ""}, [](Fixture& f) { f.store->snap.DHCP->DhcpIgnore = true; },
       "not_found", "gateway target was not found", false},
      {"DHCPv4 off before the device", {"assign", "", "self", ""},
       [](Fixture& f) { f.store->snap.DHCP->DhcpIgnore = true; }, "dhcp_authority_unavailable",
       "local DHCPv4 authority is required to assign an internet path", false},
      {"no device id", {"assign", "", "self", ""}, nullptr, "validation_failed", "deviceId is required", false},
      {"unknown device", {"assign", "mac:00:00:00:00:00:01", kDown, ""}, nullptr, "not_found",
       "a persistent MAC device is required", true},
      {"device without MAC", {"assign", "duid:0001:1", "self", ""}, nullptr, "not_found",
       "a persistent MAC device is required", true},
      {"inventory failing", {"assign", Id(kTv), "self", ""},
       [](Fixture& f) { f.inventory->err = Error("inventory down"); }, "not_found",
       "a persistent MAC device is required", true},
      {"unsupported options", {"assign", Id(kTv), kOdd, ""}, nullptr, "validation_failed",
       "gateway target contains unsupported DHCP options", true},
      {"outside the LAN", {"assign", Id(kTv), kFar, ""}, nullptr, "gateway_outside_lan",
       "gateway target is outside the LAN subnet", true},
      {"unreachable", {"assign", Id(kTv), kDown, ""}, nullptr, "gateway_unreachable",
       "gateway did not answer neighbor discovery; confirm that it is powered on and connected to this LAN, then "
       "retry",
       true},
      {"delete a built-in", {"delete_target", Id(kTv), "upstream", ""}, nullptr, "validation_failed",
       "built-in gateway target cannot be deleted", false},
      {"delete a used target", {"delete_target", "", kBypass, ""}, nullptr, "conflict",
       "gateway target is still referenced by devices", false},
  };
  // A fresh Fixture per case keeps each setup from leaking into the next.
  for (const Case& c : cases) {
    Fixture f;
    if (c.setup) c.setup(f);
    auto reply = f.module.PlanAssignment(f.ctx, c.req);
    ASSERT_THAT(reply, IsOk()) << c.name;
    const GatewayAssignmentPlan& p = *reply->result;
    ASSERT_TRUE(p.error) << c.name;
    EXPECT_EQ(p.error->code, c.code) << c.name;
    EXPECT_EQ(p.error->message, c.message) << c.name;
    EXPECT_FALSE(p.canApply) << c.name;
    // deviceId is echoed only once the device has been looked up; earlier refusals and
    // delete_target leave it empty.
    EXPECT_EQ(p.deviceId, c.echoes_device ? c.req.deviceId : "") << c.name;
    EXPECT_EQ(p.version, "v1") << c.name;
    EXPECT_EQ(p.rollbackPoint, "v1") << c.name;
  }
  // The refusal is a reply, never written; the keys of an early refusal.
  Fixture f;
  // ApplyAssignment returns the refused plan and repeats its error at the top level, with changed
  // false and effectState "unverifiable"; the empty deviceId and currentTargetId are left out of
  // the JSON.
  auto reply = f.module.ApplyAssignment(f.ctx, {"assign", "", "nope", ""});
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(f.Encoded(*reply),
            R"({"result":{"plan":{"action":"assign","targetId":"nope","version":"v1","rollbackPoint":"v1",)"
            R"("changes":[],"affectedDevices":[],"requiresRenewal":false,"canApply":false,)"
            R"("error":{"code":"not_found","message":"gateway target was not found"}},"changed":false,)"
            R"("effectState":"unverifiable","error":{"code":"not_found","message":"gateway target was not found"}}})");
  EXPECT_THAT(f.store->applied, IsEmpty());
}

TEST(GatewayPolicy, AssignmentPlansAndApplies) {
  Fixture f;
  // A device without a host is on "default"; "self" hands out the same
  // address while the LAN hands out its own: no change, nothing written.
  auto same = f.module.ApplyAssignment(f.ctx, {"assign", Id(kTv), "self", ""});
  ASSERT_THAT(same, IsOk());
  // The TV has no host, so its current target is "default".
  EXPECT_EQ(same->result->plan->currentTargetId, "default");
  EXPECT_TRUE(same->result->plan->canApply);
  // "self" and "default" hand out the same gateway here, so the plan has no changes and the store
  // is never called, yet effectState is "active".
  EXPECT_THAT(*same->result->plan->changes, IsEmpty());
  EXPECT_FALSE(same->result->changed);
  EXPECT_EQ(same->result->effectState, "active");
  EXPECT_FALSE(same->result->error);
  EXPECT_THAT(f.store->applied, IsEmpty());

  // A host tag that names no target is "unknown": any valid target changes.
  auto plan = f.module.PlanAssignment(f.ctx, {"assign", Id(kNas), "self", ""});
  ASSERT_THAT(plan, IsOk());
  // The plan for the NAS: current target "unknown", one assignment change, the device as the only
  // affected device, and requiresRenewal set.
  EXPECT_EQ(f.Encoded(*plan->result),
            R"({"action":"assign","deviceId":"mac:AA:BB:CC:00:00:08","targetId":"self","currentTargetId":"unknown",)"
            R"("version":"v1","rollbackPoint":"v1","changes":[{"kind":"assignment","description":"change the device )"
            R"(internet path"}],"affectedDevices":["mac:AA:BB:CC:00:00:08"],"requiresRenewal":true,"canApply":true})");

  // Stale version: conflict, nothing written; an empty one skips the check.
  auto stale = f.module.ApplyAssignment(f.ctx, {"assign", Id(kTv), kBypass, "v0"});
  ASSERT_THAT(stale, IsOk());
  // An expectedVersion other than the snapshot's "v1" is refused before the store sees a plan.
  EXPECT_EQ(stale->result->error, journal::Refusal("conflict", "gateway configuration changed; plan again"));
  EXPECT_EQ(stale->result->effectState, "unverifiable");
  EXPECT_THAT(f.store->applied, IsEmpty());

  // The store found the file moved on under its lock: the same conflict.
  f.store->apply_result = Fail(ConfigChanged());
  auto moved = f.module.ApplyAssignment(f.ctx, {"assign", Id(kTv), kBypass, "v1"});
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(moved->result->error, journal::Refusal("conflict", "gateway configuration changed; plan again"));
  EXPECT_FALSE(moved->result->changed);

  // Any other store failure passes through as apply_failed with the store's own message.
  f.store->apply_result = Fail("dnsmasq preflight failed: invalid DHCP route title");
  auto failed = f.module.ApplyAssignment(f.ctx, {"assign", Id(kTv), kBypass, ""});
  ASSERT_THAT(failed, IsOk());
  EXPECT_EQ(failed->result->error,
            journal::Refusal("apply_failed", "dnsmasq preflight failed: invalid DHCP route title"));
  EXPECT_EQ(failed->result->effectState, "unverifiable");

  f.store->apply_result = Ok();
  f.store->applied.clear();
  // With a matching expectedVersion and a succeeding store, changed is true and effectState is
  // "pending_renewal".
  auto done = f.module.ApplyAssignment(f.ctx, {"assign", Id(kTv), kBypass, "v1"});
  ASSERT_THAT(done, IsOk());
  EXPECT_TRUE(done->result->changed);
  EXPECT_EQ(done->result->effectState, "pending_renewal");
  ASSERT_EQ(f.store->applied.size(), 1u);
  // The plan carries the MAC as the inventory spells it, the chosen target and the snapshot it was
  // planned from.
  EXPECT_EQ(f.store->applied[0].MAC, kTv);
  EXPECT_EQ(f.store->applied[0].Target->Public.id, kBypass);
  EXPECT_EQ(f.store->applied[0].State.Version, "v1");

  // Read failures are the call's error.
  f.store->read_error = Error("ubus down");
  // A snapshot read failure is the call's error, not a refusal inside the reply.
  EXPECT_THAT(f.module.ApplyAssignment(f.ctx, {"assign", Id(kTv), "self", ""}), ErrorIs("ubus down"));
  // A module without a store answers every call with an error.
  GatewayPolicyModule no_store(f.inventory, nullptr, nullptr, nullptr);
  EXPECT_THAT(no_store.PlanAssignment(f.ctx, {"assign", Id(kTv), "self", ""}),
              ErrorIs("gateway policy module is unavailable"));
}

// Nothing in the base fixture uses the office target, so delete_target proceeds; each use set up
// below blocks it.
TEST(GatewayPolicy, DeleteTargetCountsEveryUse) {
  Fixture f;
  // Nothing uses the office target: deleted through the assignment path.
  auto unused = f.module.ApplyAssignment(f.ctx, {"delete_target", "ignored", kOffice, ""});
  ASSERT_THAT(unused, IsOk());
  EXPECT_EQ(unused->result->plan->deviceId, "");
  EXPECT_TRUE(unused->result->changed);
  EXPECT_EQ(unused->result->effectState, "active");
  EXPECT_EQ((*unused->result->plan->changes)[0].kind, "delete_target");

  // A group policy, the global policy, a device policy or the LAN's own
  // gateway option each keep it.
  const std::string office = "\"" + kOffice + "\"";
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
  };
  const std::vector<Case> uses = {
      {"group", [&](Fixture& g) {
         // A group policy counts even with no members.
         g.Groups("null", R"([{"id":"kids","name":"Kids","priority":1,"policy":{"targetId":)" + office + "}}]", "{}");
       }},
      {"global", [&](Fixture& g) { g.Groups(R"({"targetId":)" + office + "}", "[]", "{}"); }},
      {"device policy", [&](Fixture& g) { g.Groups("null", "[]", R"({"mac:x":{"targetId":)" + office + "}}"); }},
      {"LAN default", [](Fixture& g) { g.store->snap.DHCP->DhcpOptions = {"3,192.168.1.3", "6,192.168.1.3"}; }},
  };
  for (const Case& c : uses) {
    Fixture g;
    c.setup(g);
    auto reply = g.module.ApplyAssignment(g.ctx, {"delete_target", "", kOffice, ""});
    ASSERT_THAT(reply, IsOk()) << c.name;
    EXPECT_EQ(reply->result->error, journal::Refusal("conflict", "gateway target is still referenced by devices"))
        << c.name;
    EXPECT_THAT(g.store->applied, IsEmpty()) << c.name;
  }
  // A group document that cannot be read is no silent zero.
  Fixture broken;
  broken.dir.Put("groups.json", "{not json");
  EXPECT_THAT(broken.module.PlanAssignment(broken.ctx, {"delete_target", "", kOffice, ""}),
              ErrorIs("invalid device group file"));
}

TEST(GatewayPolicy, ListTargetsCountsEveryReference) {
  Fixture f;
  f.store->snap.DHCP->DhcpOptions = {"3,192.168.1.2", "6,192.168.1.2"};  // the bypass is the LAN default
  // Global policy on the office; group "a" with two members on the bypass; group "b" on an id that
  // does not exist; device policies for m1 on the bypass and m3 on "self".
  f.Groups(R"({"targetId":")" + kOffice + R"("})",
           R"([{"id":"a","name":"A","priority":2,"members":["mac:m1","mac:m2"],"policy":{"targetId":")" + kBypass +
               R"("}},{"id":"b","name":"B","priority":1,"policy":{"targetId":"custom:000000000000"}}])",
           R"({"mac:m1":{"targetId":")" + kBypass + R"("},"mac:m3":{"targetId":"self"}})");
  auto list = f.module.ListTargets(f.ctx);
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(list->result->version, "v1");
  EXPECT_EQ(list->result->health, "ready");
  std::map<std::string, int64_t> counts = Counts(*list->result);
  // Three hosts, the LAN default, one group (not per member), one device policy.
  EXPECT_EQ(counts[kBypass], 6);
  EXPECT_EQ(counts[kOffice], 1);
  EXPECT_EQ(counts["self"], 1);
  // The TV has neither host nor policy, so nothing counts toward "default".
  EXPECT_EQ(counts["default"], 0);
  // A group naming an unknown id creates no target.
  EXPECT_FALSE(counts.contains("custom:000000000000"));
  EXPECT_EQ(list->result->targets.front().id, "default");  // catalogue order

  // Only the group counts drop when the document cannot be read.
  f.dir.Put("groups.json", R"({"schemaVersion":2,"groups":[],"devicePolicies":{}})");
  auto without = f.module.ListTargets(f.ctx);
  ASSERT_THAT(without, IsOk());
  counts = Counts(*without->result);
  // 4 = the three hosts + the LAN default; References, by contrast, fails with "unsupported device
  // group file".
  EXPECT_EQ(counts[kBypass], 4);
  EXPECT_EQ(counts[kOffice], 0);
  // References need the document.
  EXPECT_THAT(f.module.References(f.ctx, kBypass), ErrorIs("unsupported device group file"));
}

// References gives one entry per use: hosts with the inventory's scope, a device policy, a group
// once regardless of members, the global policy, the LAN default, and "orphaned" for a host
// without an inventory device.
TEST(GatewayPolicy, ReferencesListEveryUseSortedByDevice) {
  Fixture f;
  f.store->snap.DHCP->DhcpOptions = {"3,192.168.1.2", "6,192.168.1.2"};
  f.Groups(R"({"targetId":")" + kBypass + R"("})",
           R"([{"id":"a","name":"A","priority":2,"members":["mac:m1"],"policy":{"targetId":")" + kBypass + R"("}}])",
           R"({"mac:AA:BB:CC:00:00:00":{"targetId":")" + kBypass + R"("}})");
  auto refs = f.module.References(f.ctx, kBypass);
  ASSERT_THAT(refs, IsOk());
  std::vector<std::string> encoded;
  for (const auto& r : refs->result->references) encoded.push_back(f.Encoded(r));
  // Entries without a device id come first, in no fixed order among them.
  ASSERT_EQ(encoded.size(), 7u);
  std::vector<std::string> first(encoded.begin(), encoded.begin() + 4);
  EXPECT_THAT(first, ::testing::UnorderedElementsAre(R"({"scope":"orphaned"})", R"({"scope":"global_policy"})",
                                                     R"({"groupId":"a","scope":"group"})",
                                                     R"({"scope":"lan_default"})"));
  // Entries with a device id follow, sorted by it; the device policy's MAC sorts before the
  // hosts'.
  EXPECT_THAT(std::vector<std::string>(encoded.begin() + 4, encoded.end()),
              ElementsAre(R"({"deviceId":"mac:AA:BB:CC:00:00:00","scope":"device_policy"})",
                          R"({"deviceId":"mac:AA:BB:CC:00:00:05","scope":"persistent"})",
                          R"({"deviceId":"mac:AA:BB:CC:00:00:06","scope":"boot"})"));

  // An unknown id is an empty list; a failing inventory leaves hosts orphaned.
  auto unknown = f.module.References(f.ctx, "nope");
  ASSERT_THAT(unknown, IsOk());
  EXPECT_EQ(f.Encoded(*unknown), R"({"result":{"targetId":"nope","references":[]}})");
  // When the inventory fails, all three bypass hosts become "orphaned" instead of the call
  // failing.
  f.inventory->err = Error("inventory down");
  auto orphaned = f.module.References(f.ctx, kBypass);
  ASSERT_THAT(orphaned, IsOk());
  EXPECT_EQ(std::count_if(orphaned->result->references.begin(), orphaned->result->references.end(),
                          [](const auto& r) { return r.scope == "orphaned"; }),
            3);
}

// validateGatewayTargetInput trims name, kind and gateway, then checks them in that order. The
// name needs 1 to 64 characters with no control character, and the kind must be exactly "bypass"
// or "custom". The gateway must be a plain IPv4 address inside a LAN prefix, so IPv4-mapped IPv6
// is refused here although gatewayInPrefixes accepts it.
TEST(GatewayPolicy, TargetInputValidation) {
  const std::vector<devices::IPPrefix> lan = PolicySnap().Prefixes;
  std::string han64;
  // 64 characters of three UTF-8 bytes each, 192 bytes in all, are accepted: the limit counts
  // characters, not bytes.
  for (int i = 0; i < 64; ++i) han64 += "网";
  struct Case {
    std::string name, kind, gateway;
    const char* refusal;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {han64, "custom", "192.168.1.9", ""},
      {han64 + "网", "custom", "192.168.1.9", "route name must contain 1 to 64 visible characters"},
      {"a\nb", "custom", "192.168.1.9", "route name must contain 1 to 64 visible characters"},
      {"  ", "custom", "192.168.1.9", "route name must contain 1 to 64 visible characters"},
      {std::string("a\0b", 3), "custom", "192.168.1.9", "route name must contain 1 to 64 visible characters"},
      {" here's ", " bypass ", " 192.168.1.9 ", ""},
      // Any control character inside: the name is written as a DHCP tag title.
      {"tab\there", "custom", "192.168.1.9", "route name must contain 1 to 64 visible characters"},
      {"a\rb", "custom", "192.168.1.9", "route name must contain 1 to 64 visible characters"},
      {"clear\x1b[2J", "custom", "192.168.1.9", "route name must contain 1 to 64 visible characters"},
      {"del\x7f", "custom", "192.168.1.9", "route name must contain 1 to 64 visible characters"},
      {"x", "Custom", "192.168.1.9", "route kind must be bypass or custom"},
      {"\n", "Custom", "nope", "route name must contain 1 to 64 visible characters"},  // name first
      {"x", "custom", "::ffff:192.168.1.9", "gateway must be an IPv4 address in the selected LAN"},
      {"x", "custom", "10.0.0.1", "gateway must be an IPv4 address in the selected LAN"},
      {"x", "custom", "fd00::1", "gateway must be an IPv4 address in the selected LAN"},
  };
  for (const Case& c : cases) {
    auto got = validateGatewayTargetInput(c.name, c.kind, c.gateway, lan);
    // An empty refusal string marks an accepted case.
    if (*c.refusal == '\0') {
      ASSERT_TRUE(got.has_value()) << c.name;
      // The accepted name is the trimmed input.
      EXPECT_EQ(got->name, std::string(TrimSpace(c.name)));
      EXPECT_EQ(got->gateway, "192.168.1.9");
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), journal::Refusal("validation_failed", c.refusal)) << c.name;
    }
  }
}

// Planning a create: the id comes from the trimmed name and gateway, the tag name from
// tessaluneGatewayTag of that id, and the target must be written since nothing is stored.
TEST(GatewayPolicy, TargetCreateAndUpdatePlans) {
  Fixture f;
  GatewayTargetMutationRequest create{.action = "create", .name = " Lab ", .kind = "custom", .gateway = "192.168.1.20"};
  // planTargetMutation returns the internal plan with Public, Target and Replacement;
  // PlanTargetMutation wraps the public plan in a reply.
  auto plan = f.module.planTargetMutation(f.ctx, &create);
  ASSERT_THAT(plan, IsOk());
  const std::string lab = gatewayOpaqueID("custom", "Lab|192.168.1.20");
  EXPECT_EQ(f.Encoded(*plan->Public),
            R"({"action":"create","target":{"id":")" + lab +
                R"(","name":"Lab","kind":"custom","gateway":"192.168.1.20","dns":["192.168.1.20"],"supported":true,)"
                R"("referenceCount":0,"desiredState":"available","effectState":"unverified","version":"v1"},)"
                R"("referenceSummary":{"devices":0,"groups":0,"globalPolicy":0,"lanDefault":0},"affectedDevices":[],)"
                R"("version":"v1","rollbackPoint":"v1","canApply":true})");
  EXPECT_EQ(plan->Target->TagName, tessaluneGatewayTag(lab));
  EXPECT_EQ(plan->Target->TagTitle, "Lab");
  EXPECT_THAT(plan->Target->Options, ElementsAre("3,192.168.1.20", "6,192.168.1.20"));
  EXPECT_TRUE(plan->Target->Materialize);
  EXPECT_FALSE(plan->Target->Stored);

  struct Case {
    GatewayTargetMutationRequest req;
    const char* code;
    const char* message;
  };
  // The action is case-sensitive, and creating with a targetId is refused. A create whose name and
  // gateway match the stored office yields the same id and is a conflict.
  const std::vector<Case> refusals = {
      {{.action = "Create"}, "validation_failed", "action must be create, update or delete"},
      {{.action = "create", .targetId = "x", .name = "Lab", .kind = "custom", .gateway = "192.168.1.20"},
       "validation_failed", "targetId must be empty when creating a route"},
      {{.action = "create", .name = "Office", .kind = "custom", .gateway = "192.168.1.3"}, "conflict",
       "an equivalent gateway target already exists"},
      // Validation comes before the id lookup.
      {{.action = "update", .targetId = "nope", .name = "", .kind = "custom", .gateway = "192.168.1.3"},
       "validation_failed", "route name must contain 1 to 64 visible characters"},
      {{.action = "update", .targetId = "nope", .name = "X", .kind = "custom", .gateway = "192.168.1.3"}, "not_found",
       "gateway target was not found"},
      {{.action = "update", .targetId = "upstream", .name = "X", .kind = "custom", .gateway = "192.168.1.3"},
       "validation_failed", "built-in gateway target cannot be edited"},
  };
  for (const Case& c : refusals) {
    auto got = f.module.PlanTargetMutation(f.ctx, &c.req);
    ASSERT_THAT(got, IsOk()) << c.message;
    EXPECT_EQ(got->result->error, journal::Refusal(c.code, c.message));
    EXPECT_FALSE(got->result->canApply);
  }
  // A null request gives a validation refusal.
  auto none = f.module.PlanTargetMutation(f.ctx, nullptr);
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(none->result->error, journal::Refusal("validation_failed", "request is required"));

  // The same name with another gateway is a second target.
  GatewayTargetMutationRequest other{.action = "create", .name = "Office", .kind = "custom", .gateway = "192.168.1.30"};
  // Another gateway changes the id key, so there is no conflict.
  EXPECT_TRUE(f.module.PlanTargetMutation(f.ctx, &other)->result->canApply);

  // An update keeps the id and the tag, also when the kind changes.
  GatewayTargetMutationRequest update{
      .action = "update", .targetId = kOffice, .name = "Office 2", .kind = "bypass", .gateway = "192.168.1.31"};
  // An update keeps the stored id and tag name even when kind and gateway change, and marks the
  // target Stored.
  auto updated = f.module.planTargetMutation(f.ctx, &update);
  ASSERT_THAT(updated, IsOk());
  EXPECT_EQ(updated->Public->target->id, kOffice);
  EXPECT_EQ(updated->Public->target->kind, "bypass");
  EXPECT_EQ(updated->Target->TagName, "office");
  EXPECT_TRUE(updated->Target->Stored);
  // Updates carry an empty reference summary.
  EXPECT_EQ(updated->Public->referenceSummary, GatewayReferenceSummary{});
}

TEST(GatewayPolicy, TargetDeletePlanSummarisesReferences) {
  Fixture f;
  // The laptop is bound by its host and by a device policy: counted once.
  f.Groups(R"({"targetId":")" + kBypass + R"("})",
           R"([{"id":"kids","name":"Kids","priority":1,"members":["mac:k1","mac:k2"],"policy":{"targetId":")" +
               kBypass + R"("}}])",
           R"({"mac:AA:BB:CC:00:00:05":{"targetId":")" + kBypass + R"("},"mac:solo":{"targetId":")" + kBypass +
               R"("}})");
  // An option 3 naming the bypass gateway makes it the LAN default, giving lanDefault 1.
  f.store->snap.DHCP->DhcpOptions = {"3,192.168.1.2"};
  GatewayTargetMutationRequest del{.action = "delete", .targetId = kBypass};
  auto plan = f.module.planTargetMutation(f.ctx, &del);
  ASSERT_THAT(plan, IsOk());
  const GatewayTargetMutationPlan& p = *plan->Public;
  EXPECT_EQ(p.referenceSummary, (GatewayReferenceSummary{.devices = 4, .groups = 1, .globalPolicy = 1, .lanDefault = 1}));
  // affectedDevices merges the inventory devices of hosts, group members and device-policy ids,
  // sorted and without repeats; the stray host, having no inventory device, is absent.
  EXPECT_THAT(*p.affectedDevices, ElementsAre("mac:AA:BB:CC:00:00:05", "mac:AA:BB:CC:00:00:06", "mac:k1", "mac:k2",
                                              "mac:solo"));
  EXPECT_EQ(p.target->referenceCount, 3);
  // With references and no replacement named, deletion is refused until one is chosen.
  EXPECT_EQ(p.error, journal::Refusal("replacement_required", "select a replacement for devices using this route"));
  // The plan records the group document's version as read.
  EXPECT_EQ(plan->GroupVersion, f.groups.Read(f.ctx)->version);

  struct Case {
    GatewayTargetMutationRequest req;
    const char* error;  // "" when it can apply
  };
  // A replacement must exist, be supported and differ from the deleted target, though it may be
  // unreachable. It is checked even when the deleted target has no references, as the office cases
  // show.
  const std::vector<Case> cases = {
      {{.action = "delete", .targetId = kBypass, .replacementTargetId = "upstream"}, ""},
      {{.action = "delete", .targetId = kBypass, .replacementTargetId = kDown}, ""},  // unreachable qualifies
      {{.action = "delete", .targetId = kBypass, .replacementTargetId = kBypass}, "replacement gateway target is unavailable"},
      {{.action = "delete", .targetId = kBypass, .replacementTargetId = kOdd}, "replacement gateway target is unavailable"},
      {{.action = "delete", .targetId = kBypass, .replacementTargetId = "nope"}, "replacement gateway target is unavailable"},
      {{.action = "delete", .targetId = kOffice, .replacementTargetId = "nope"}, "replacement gateway target is unavailable"},
      {{.action = "delete", .targetId = kOffice}, ""},
      {{.action = "delete", .targetId = "self"}, "built-in gateway target cannot be deleted"},
      {{.action = "delete", .targetId = "nope"}, "gateway target was not found"},
  };
  for (const Case& c : cases) {
    auto got = f.module.planTargetMutation(f.ctx, &c.req);
    ASSERT_THAT(got, IsOk()) << c.req.targetId << " " << c.req.replacementTargetId;
    const auto& gp = *got->Public;
    EXPECT_EQ(gp.error ? gp.error->message : "", c.error) << c.req.targetId << " " << c.req.replacementTargetId;
    // canApply holds exactly when there is no error.
    EXPECT_EQ(gp.canApply, *c.error == '\0');
    if (gp.canApply && !c.req.replacementTargetId.empty()) {
      EXPECT_EQ(got->Replacement->Public.id, c.req.replacementTargetId);
    }
  }
}

// ApplyTargetMutation runs each change through the journal: Begin with the idempotency key, plan,
// apply through the store, then record the stage and status reached.
TEST(GatewayPolicy, TargetApplyUnderTheJournal) {
  Fixture f;
  // Calls Begin again with another payload to read back what the journal holds for a key; gives an
  // empty transaction if Begin fails.
  auto stored = [&](const std::string& key) {
    models::TaskTransaction tx;
    auto begun = f.journal->Begin(f.ctx, journal::kTaskGatewayTarget, key, "probe");
    return begun ? begun->transaction : tx;
  };
  GatewayTargetMutationRequest create{
      .action = "create", .name = "Lab", .kind = "custom", .gateway = "192.168.1.20", .idempotencyKey = "k1"};
  // A fresh key is planned, applied and recorded as committed at the verify stage.
  auto first = f.module.ApplyTargetMutation(f.ctx, &create);
  ASSERT_THAT(first, IsOk());
  EXPECT_TRUE(first->result->changed);
  EXPECT_FALSE(first->result->error);
  EXPECT_EQ(first->result->transaction->stage, "verify");
  EXPECT_EQ(first->result->transaction->status, "committed");
  ASSERT_EQ(f.store->mutations.size(), 1u);

  // The same request again: the stored outcome, nothing read or written.
  const int reads = f.store->reads;
  // The same key and request are answered from the journal without reading the snapshot or calling
  // the store.
  auto again = f.module.ApplyTargetMutation(f.ctx, &create);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(f.store->reads, reads);
  EXPECT_EQ(f.store->mutations.size(), 1u);
  // The replayed plan holds only what the journal stored: the target keeps id, name, kind and
  // gateway while dns, version and state fields are empty, and changed is false with replayed set.
  EXPECT_EQ(f.Encoded(*again->result),
            R"({"plan":{"action":"create","target":{"id":")" + gatewayOpaqueID("custom", "Lab|192.168.1.20") +
                R"(","name":"Lab","kind":"custom","gateway":"192.168.1.20","supported":false,"referenceCount":0,)"
                R"("desiredState":"","effectState":"","version":""},"referenceSummary":{"devices":0,"groups":0,)"
                R"("globalPolicy":0,"lanDefault":0},"affectedDevices":[],"version":"","rollbackPoint":"","canApply":true},)"
                R"("changed":false,"transaction":{"task":"gateway_target","idempotencyKey":"k1","stage":"verify",)"
                R"("status":"committed","replayed":true}})");

  // The key with another change: conflict with the short plan.
  GatewayTargetMutationRequest other = create;
  other.gateway = "192.168.1.21";
  // Reusing a key for another change is a conflict; the plan carries only the action, with
  // affectedDevices null.
  auto conflict = f.module.ApplyTargetMutation(f.ctx, &other);
  ASSERT_THAT(conflict, IsOk());
  EXPECT_EQ(conflict->result->error, journal::Refusal("conflict", "idempotency key was already used for a different change"));
  EXPECT_EQ(f.Encoded(*conflict->result->plan),
            R"({"action":"create","referenceSummary":{"devices":0,"groups":0,"globalPolicy":0,"lanDefault":0},)"
            R"("affectedDevices":null,"version":"","rollbackPoint":"","canApply":false})");

  // A store failure rolls back; its retry reports the failure, not success.
  f.store->mutation_result = Fail("reload dnsmasq: exit status 1");
  create.idempotencyKey = "k2";
  create.gateway = "192.168.1.22";
  // A store failure is recorded at stage "rollback" with status "rolled_back" and recovery
  // "retry".
  auto failed = f.module.ApplyTargetMutation(f.ctx, &create);
  ASSERT_THAT(failed, IsOk());
  EXPECT_EQ(failed->result->error, journal::Refusal("apply_failed", "reload dnsmasq: exit status 1"));
  EXPECT_EQ(*failed->result->transaction, (models::TaskTransaction{.task = "gateway_target", .idempotency_key = "k2",
                                                                    .stage = "rollback", .status = "rolled_back",
                                                                    .replayed = false, .recovery_action = "retry"}));
  // Retrying the same key replays the rolled-back record instead of trying again, and the plan
  // shows the target id from that request.
  auto retry = f.module.ApplyTargetMutation(f.ctx, &create);
  ASSERT_THAT(retry, IsOk());
  EXPECT_EQ(retry->result->error, journal::Refusal("rolled_back", "previous transaction requires review"));
  EXPECT_FALSE(retry->result->changed);
  EXPECT_TRUE(retry->result->transaction->replayed);
  EXPECT_EQ(retry->result->plan->target->id, gatewayOpaqueID("custom", "Lab|192.168.1.22"));

  // Refusals, a stale version and a moved file are rejected, each recorded.
  f.store->mutation_result = Fail(ConfigChanged());
  struct Case {
    GatewayTargetMutationRequest req;
    const char* code;
    const char* recovery;
  };
  // k3 is refused in planning, k4 by its stale version, k5 by the store's ConfigChanged and k7 by
  // a control character in the name. Each is recorded as rejected at validate, and only the
  // conflicts get "reload_and_plan".
  const std::vector<Case> cases = {
      {{.action = "delete", .targetId = "self", .idempotencyKey = "k3"}, "validation_failed", ""},
      {{.action = "delete", .targetId = kOffice, .expectedVersion = "v0", .idempotencyKey = "k4"}, "conflict",
       "reload_and_plan"},
      {{.action = "delete", .targetId = kOffice, .expectedVersion = "v1", .idempotencyKey = "k5"}, "conflict",
       "reload_and_plan"},
      {{.action = "create", .name = "Lab\x1b[2J", .kind = "custom", .gateway = "192.168.1.23", .idempotencyKey = "k7"},
       "validation_failed", ""},
  };
  for (const Case& c : cases) {
    auto got = f.module.ApplyTargetMutation(f.ctx, &c.req);
    ASSERT_THAT(got, IsOk()) << c.req.idempotencyKey;
    EXPECT_EQ(got->result->error->code, c.code) << c.req.idempotencyKey;
    EXPECT_EQ(got->result->transaction->stage, "validate");
    EXPECT_EQ(got->result->transaction->status, "rejected");
    EXPECT_EQ(got->result->transaction->recovery_action, c.recovery);
    EXPECT_EQ(stored(c.req.idempotencyKey).status, "rejected") << c.req.idempotencyKey;
  }
  // 3 = k1, k2 and k5; the other requests stopped before the store.
  EXPECT_EQ(f.store->mutations.size(), 3u);  // k2 and k5 reached the store

  // A planning failure after Begin never leaves the task in progress.
  f.store->read_error = Error("ubus down");
  // A read failure after Begin fails the call and leaves the record failed at the plan stage with
  // recovery "retry", never in progress.
  GatewayTargetMutationRequest unread{.action = "delete", .targetId = kOffice, .idempotencyKey = "k6"};
  EXPECT_THAT(f.module.ApplyTargetMutation(f.ctx, &unread), ErrorIs("ubus down"));
  models::TaskTransaction left = stored("k6");
  EXPECT_EQ(left.stage, "plan");
  EXPECT_EQ(left.status, "failed");
  EXPECT_EQ(left.recovery_action, "retry");
  f.store->read_error.reset();
  auto replay = f.module.ApplyTargetMutation(f.ctx, &unread);
  ASSERT_THAT(replay, IsOk());
  // Once reads work again, the same key replays that failure instead of planning again.
  EXPECT_EQ(replay->result->error, journal::Refusal("failed", "previous transaction requires review"));

  // Untracked: no key, still the last stage; Begin refused: short plan.
  f.store->mutation_result = Ok();
  GatewayTargetMutationRequest untracked{.action = "delete", .targetId = kOffice};
  // Without a key the change still runs and is reported committed at verify, with no key or
  // replayed flag in the JSON.
  auto loose = f.module.ApplyTargetMutation(f.ctx, &untracked);
  ASSERT_THAT(loose, IsOk());
  EXPECT_EQ(f.Encoded(*loose->result->transaction), R"({"task":"gateway_target","stage":"verify","status":"committed"})");
  GatewayTargetMutationRequest long_key{.action = "delete", .targetId = kOffice, .idempotencyKey = std::string(129, 'k')};
  // Begin refuses a 129-character key, so the reply carries transaction_unavailable and no
  // transaction.
  auto refused = f.module.ApplyTargetMutation(f.ctx, &long_key);
  ASSERT_THAT(refused, IsOk());
  EXPECT_EQ(refused->result->error, journal::Refusal("transaction_unavailable", "could not create transaction record"));
  EXPECT_FALSE(refused->result->transaction);
  // A null request is refused with an empty action and no transaction.
  auto no_request = f.module.ApplyTargetMutation(f.ctx, nullptr);
  ASSERT_THAT(no_request, IsOk());
  EXPECT_EQ(f.Encoded(*no_request->result),
            R"({"plan":{"action":"","referenceSummary":{"devices":0,"groups":0,"globalPolicy":0,"lanDefault":0},)"
            R"("affectedDevices":null,"version":"","rollbackPoint":"","canApply":false},"changed":false,)"
            R"("error":{"code":"validation_failed","message":"request is required"}})");
}

}  // namespace
}  // namespace tl::gateway
