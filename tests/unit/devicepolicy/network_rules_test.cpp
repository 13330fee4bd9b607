// The network rule list and its bulk delete: ids and versions, the list the
// store reads over fake modules, the module's plan and apply over a fake
// store, and the store's own snapshot, restore and dhcp deleters on a
// temporary configuration directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "devicepolicy/network_rules.h"
#include "devicepolicy/network_rules_store.h"
#include "fakes/devices/fake_inventory.h"
#include "fakes/ports/fake_command_runner.h"
#include "fakes/ports/fake_uci_writer.h"
#include "gateway/gateway_policy.h"
#include "gateway/gateway_store.h"
#include "journal/task_journal.h"
#include "json/json.h"

namespace tl::devicepolicy {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tl::testing::ErrorIs;
using tl::testing::ErrText;
using tl::testing::FakeInventory;
using tl::testing::IsOk;
using tl::testing::TempDir;

// A background context shared by every test here; none cancels or changes it.
const Context kCtx = Context::Background();

// ---- ids and versions ----

// The expected values are sha256sum's output for the texts named.
TEST(NetworkRuleIDs, GoldenIdsAndTheEmptyListVersion) {
  // printf 'static|AA:BB:CC:DD:EE:FF|192.168.1.10|phone' | sha256sum
  EXPECT_EQ(stableNetworkRuleID("static", {"AA:BB:CC:DD:EE:FF", "192.168.1.10", "phone"}), "static:c3420381d671");
  // printf 'route|AA:BB:CC:DD:EE:FF|self' | sha256sum
  EXPECT_EQ(stableNetworkRuleID("route", {"AA:BB:CC:DD:EE:FF", "self"}), "route:2190060e3473");
  // printf 'access|AA:BB:CC:DD:EE:FF|192.168.1.10' | sha256sum
  EXPECT_EQ(stableNetworkRuleID("access", {"AA:BB:CC:DD:EE:FF", "192.168.1.10"}), "access:6b249e28870a");
  // printf '[]' | sha256sum
  EXPECT_EQ(versionNetworkRules({}), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
  // Empty parts keep their separators: "static||" and "static|" differ.
  EXPECT_NE(stableNetworkRuleID("static", {"", ""}), stableNetworkRuleID("static", {""}));
}

// ---- reading ----

class OneGatewayStore final : public gateway::gatewayPolicyStore {
 public:
  // Both writes refuse; only ReadState is exercised, and `fail` turns it into an error.
  Status Apply(const Context&, const gateway::gatewayPolicyExecutionPlan&) override { return Fail("read only"); }
  Status ApplyTargetMutation(const Context&, const gateway::gatewayTargetMutationExecutionPlan&) override {
    return Fail("read only");
  }
  Result<gateway::gatewayPolicySnapshot> ReadState(const Context&) override {
    if (fail) return Fail("ubus call failed");
    return snap;
  }
  gateway::gatewayPolicySnapshot snap;
  bool fail = false;
};

// Each address is added as a current family-4 address, the form rules with IPs are matched
// against.
devices::DeviceInventoryItem Device(std::string id, std::string name, std::string mac,
                                    std::vector<std::string> addrs = {}) {
  devices::DeviceInventoryItem d;
  d.device_id = std::move(id);
  d.display_name = std::move(name);
  d.mac = std::move(mac);
  for (std::string& a : addrs) d.addresses.current.push_back({.family = 4, .address = std::move(a)});
  return d;
}

// A LAN at 192.168.1.1 whose DHCP knows a bypass gateway (tag "side",
// supported), an odd-optioned one (tag "odd", unsupported) and a tag that
// follows the default.
gateway::gatewayPolicySnapshot GatewaySnapshot() {
  // Only two tags are listed here; tests add Hosts and UnreachableGateways per case.
  gateway::gatewayPolicySnapshot s;
  s.LAN = {.LanAddr = "192.168.1.1", .Nexthop = "192.168.1.254", .IsDefaultGateway = true};
  s.DHCP = dhcp::LanDhcpState{
      .DhcpOptions = {},
      .DhcpIgnore = false,
      .Tags = {{.TagName = "side", .TagTitle = "bypass", .AutoCreated = true, .Gateway = "192.168.1.2",
                .DhcpOption = {"3,192.168.1.2", "6,192.168.1.2"}, .TargetID = "", .TargetKind = ""},
               {.TagName = "odd", .TagTitle = "Odd", .AutoCreated = true, .Gateway = "192.168.1.4",
                .DhcpOption = {"3,192.168.1.4", "42,x"}, .TargetID = "", .TargetKind = ""}},
      .Skavel = std::nullopt};
  return s;
}

struct ReadFixture {
  ReadFixture() {
    // The gateway module is built with no inventory and its own memory journal; reads go through
    // gateway_store.
    gateway_store->snap = GatewaySnapshot();
    gateway = std::make_shared<gateway::GatewayPolicyModule>(nullptr, gateway_store, nullptr,
                                                             journal::NewMemoryTaskTransactionJournal());
  }
  // A new store on each call, so edits to inventory, lists or policy_err show up in the next Read;
  // the policy lambda captures `this`, so the fixture must outlive the store.
  std::shared_ptr<networkRulesStore> Store() {
    return NewSystemNetworkRulesStore({.inventory = inventory,
                                       .policy = [this](const Context&)
                                           -> Result<std::optional<networkRulesPolicyLists>> {
                                         // policy_err takes precedence over lists; an empty
                                         // `lists` answers "no result" rather than an error.
                                         if (policy_err) return Fail(*policy_err);
                                         return lists;
                                       },
                                       .gateway = gateway,
                                       .uci = std::make_shared<fakes::FakeUciWriter>(),
                                       .runner = std::make_shared<fakes::FakeCommandRunner>()});
  }
  std::shared_ptr<FakeInventory> inventory = std::make_shared<FakeInventory>();
  // Engaged and empty by default, so rules come only from what a test puts in.
  std::optional<networkRulesPolicyLists> lists = networkRulesPolicyLists{};
  std::optional<Error> policy_err;
  std::shared_ptr<OneGatewayStore> gateway_store = std::make_shared<OneGatewayStore>();
  std::shared_ptr<gateway::GatewayPolicyModule> gateway;
};

// On an encoding failure the error text is returned instead, so the comparison shows the failure.
std::string Encode(const std::vector<NetworkRule>& rules) {
  Result<std::string> text = json::Encode(json::ToValue(rules));
  return text ? *text : text.error().text();
}

// Linking by MAC, then by IP for limits and blocks; orphans last with the
// fixed name; a route keeps its issue; the sort and the bytes of the list.
TEST(NetworkRulesRead, LinksSortsAndEncodesTheRules) {
  // Zed is stored with a lower-case MAC, Amy with a dashed upper-case one; both still link to the
  // upper-case colon MACs in the lists.
  ReadFixture f;
  f.inventory->devices = {Device("mac:aa:bb:cc:dd:ee:01", "Zed", "aa:bb:cc:dd:ee:01", {"192.168.1.20"}),
                          Device("mac:aa:bb:cc:dd:ee:02", "Amy", "AA-BB-CC-DD-EE-02", {"192.168.1.30"})};
  // The second entry has only a MAC and yields no rule; the third's MAC matches nobody, so it
  // becomes an orphan.
  f.lists->Static = {{.assignedIP = "192.168.1.10", .assignedMac = "AA:BB:CC:DD:EE:01", .hostname = "phone"},
                     {.assignedMac = "AA:BB:CC:DD:EE:02"},  // neither address nor name: no rule
                     {.assignedMac = "AA:BB:CC:DD:EE:09", .hostname = "gone"}};
  // The limit's MAC matches nobody, its address matches Amy; the block's
  // MAC is Zed's.
  f.lists->Speed = {{.downloadSpeed = 50, .ip = "192.168.1.30", .mac = "AA:BB:CC:DD:EE:77", .networkAccess = true,
                     .uploadSpeed = 10},
                    {.ip = "192.168.1.20", .mac = "aa:bb:cc:dd:ee:01", .networkAccess = false}};
  // An unreachable bypass host nobody owns.
  f.gateway_store->snap.Hosts = {{.SectionName = "h1", .MAC = "AA:BB:CC:DD:EE:08", .TagName = "side"}};
  // The route's gateway is unreachable, but the host's MAC matches nobody: the row has status
  // "orphaned" and still carries issueCode gateway_unreachable.
  f.gateway_store->snap.UnreachableGateways = {"192.168.1.2"};

  Result<networkRulesSnapshot> snap = f.Store()->Read(kCtx);
  ASSERT_THAT(snap, IsOk());
  const std::string bypass = gateway::gatewayOpaqueID("bypass", "192.168.1.2");
  // The expected bytes fix the order: the three linked rules first, the two orphans last. Each id
  // uses the MAC in upper case with colons while the "mac" field keeps the stored spelling (the
  // access rule's id has "AA:BB:CC:DD:EE:01" and its mac "aa:bb:cc:dd:ee:01"), and the orphaned
  // static's id keeps an empty address part.
  const std::string want =
      std::string(R"([)") +
      R"({"id":")" + stableNetworkRuleID("speed", {"AA:BB:CC:DD:EE:77", "192.168.1.30"}) +
      R"(","kind":"speed","deviceId":"mac:aa:bb:cc:dd:ee:02","displayName":"Amy","mac":"AA:BB:CC:DD:EE:77",)"
      R"("ip":"192.168.1.30","status":"active","source":"device","summary":"上传 10 · 下载 50 Mbit/s","orphaned":false},)"
      R"({"id":")" + stableNetworkRuleID("access", {"AA:BB:CC:DD:EE:01", "192.168.1.20"}) +
      R"(","kind":"access","deviceId":"mac:aa:bb:cc:dd:ee:01","displayName":"Zed","mac":"aa:bb:cc:dd:ee:01",)"
      R"("ip":"192.168.1.20","status":"active","source":"device","summary":"禁止联网","orphaned":false},)"
      R"({"id":")" + stableNetworkRuleID("static", {"AA:BB:CC:DD:EE:01", "192.168.1.10", "phone"}) +
      R"(","kind":"static","deviceId":"mac:aa:bb:cc:dd:ee:01","displayName":"Zed",)"
      R"("mac":"AA:BB:CC:DD:EE:01","ip":"192.168.1.10","status":"active","source":"device",)"
      R"("summary":"192.168.1.10 · phone","orphaned":false},)"
      R"({"id":")" + stableNetworkRuleID("route", {"AA:BB:CC:DD:EE:08", bypass}) +
      R"(","kind":"route","displayName":"离线或未知设备","mac":"AA:BB:CC:DD:EE:08","status":"orphaned",)"
      R"("source":"device","summary":"旁路由 · 192.168.1.2","orphaned":true,"targetId":")" + bypass +
      R"(","issueCode":"gateway_unreachable","nextAction":"check_gateway_or_restore_default"},)"
      R"({"id":")" + stableNetworkRuleID("static", {"AA:BB:CC:DD:EE:09", "", "gone"}) +
      R"(","kind":"static","displayName":"离线或未知设备","mac":"AA:BB:CC:DD:EE:09","status":"orphaned",)"
      R"("source":"device","summary":"gone","orphaned":true}])";
  EXPECT_EQ(Encode(snap->Rules), want);
  // The version is the hash of the rules as listed, a 64-character hex digest.
  EXPECT_EQ(snap->Version, versionNetworkRules(snap->Rules));
  EXPECT_EQ(snap->Version.size(), 64u);

  // A display name moves the version, never an id.
  f.inventory->devices[1].display_name = "Amelia";
  // Renaming Amy changes the encoded list and so the version, while ids depend only on kind and
  // parts.
  Result<networkRulesSnapshot> renamed = f.Store()->Read(kCtx);
  ASSERT_THAT(renamed, IsOk());
  EXPECT_NE(renamed->Version, snap->Version);
  EXPECT_EQ(renamed->Rules[0].id, snap->Rules[0].id);
}

// Which route rule each host tag gives, over one catalogue.
TEST(NetworkRulesRead, RouteRowsByTarget) {
  const std::string bypass = gateway::gatewayOpaqueID("bypass", "192.168.1.2");
  // A tag without a supported target gets a custom id built from its title and gateway joined by
  // "|".
  const std::string odd = gateway::gatewayOpaqueID("custom", "Odd|192.168.1.4");
  struct Case {
    const char* name;
    std::string tag;
    std::set<std::string> unreachable;
    bool rule;
    std::string target, summary, status, issue, next;
  } cases[] = {
      {"default host", "", {}, false, "", "", "", "", ""},
      {"unknown tag", "nowhere", {}, true, "unknown", "未知路线", "unsupported", "gateway_target_missing",
       "restore_default_or_choose"},
      {"supported", "side", {}, true, bypass, "旁路由 · 192.168.1.2", "active", "", ""},
      {"unsupported", "odd", {}, true, odd, "Odd · 192.168.1.4", "unsupported", "gateway_target_unsupported",
       "restore_default_or_edit"},
      {"unreachable wins over unsupported", "odd", {"192.168.1.4"}, true, odd, "Odd · 192.168.1.4", "unreachable",
       "gateway_unreachable", "check_gateway_or_restore_default"},
  };
  // A new fixture per case, with one host of Zed's MAC on the case's tag.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadFixture f;
    f.inventory->devices = {Device("mac:aa:bb:cc:dd:ee:01", "Zed", "aa:bb:cc:dd:ee:01")};
    f.gateway_store->snap.Hosts = {{.SectionName = "h", .MAC = "aa:bb:cc:dd:ee:01", .TagName = c.tag}};
    // The "unreachable wins" case makes the odd tag's gateway unreachable; the expected row then
    // reports unreachable, not unsupported.
    f.gateway_store->snap.UnreachableGateways = c.unreachable;
    Result<networkRulesSnapshot> snap = f.Store()->Read(kCtx);
    ASSERT_THAT(snap, IsOk());
    if (!c.rule) {
      EXPECT_THAT(snap->Rules, IsEmpty());
      continue;
    }
    ASSERT_EQ(snap->Rules.size(), 1u);
    const NetworkRule& r = snap->Rules[0];
    EXPECT_EQ(r.id, stableNetworkRuleID("route", {"AA:BB:CC:DD:EE:01", c.target}));
    EXPECT_EQ(r.targetId, c.target);
    EXPECT_EQ(r.summary, c.summary);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.issueCode, c.issue);
    EXPECT_EQ(r.nextAction, c.next);
    EXPECT_EQ(r.mac, "aa:bb:cc:dd:ee:01") << "the host's MAC as stored";
    EXPECT_EQ(r.ip, "");
    EXPECT_EQ(r.deviceId, "mac:aa:bb:cc:dd:ee:01");
  }
}

// What fails the read and what is silently dropped.
TEST(NetworkRulesRead, SourcesThatFailOrAreMissing) {
  {
    // An error from the policy source fails the whole read with that text.
    ReadFixture f;
    f.policy_err = Error("static list unavailable");
    EXPECT_THAT(f.Store()->Read(kCtx), ErrorIs("static list unavailable"));
  }
  {
    // No policy module at all.
    EXPECT_THAT(NewSystemNetworkRulesStore({})->Read(kCtx), ErrorIs("device policy module is unavailable"));
  }
  {
    // No result from the policy module, no gateway state, no inventory: an
    // empty list, no error.
    ReadFixture f;
    // The policy source answers nothing, the gateway read fails, and the inventory errs: the host
    // set on the snapshot is never seen, and the list is empty with the empty-list version.
    f.lists.reset();
    f.gateway_store->fail = true;
    f.gateway_store->snap.Hosts = {{.SectionName = "h", .MAC = "aa:bb:cc:dd:ee:01", .TagName = "side"}};
    f.inventory->err = Error("inventory unavailable");
    Result<networkRulesSnapshot> snap = f.Store()->Read(kCtx);
    ASSERT_THAT(snap, IsOk());
    EXPECT_THAT(snap->Rules, IsEmpty());
    EXPECT_EQ(snap->Version, versionNetworkRules({}));
  }
  {
    // A failing inventory orphans every rule.
    ReadFixture f;
    // A failing inventory does not fail the read; the rule stays but is orphaned, and with no
    // hostname its summary is only the address.
    f.inventory->err = Error("inventory unavailable");
    f.lists->Static = {{.assignedIP = "192.168.1.10", .assignedMac = "AA:BB:CC:DD:EE:01"}};
    Result<networkRulesSnapshot> snap = f.Store()->Read(kCtx);
    ASSERT_THAT(snap, IsOk());
    ASSERT_EQ(snap->Rules.size(), 1u);
    EXPECT_TRUE(snap->Rules[0].orphaned);
    EXPECT_EQ(snap->Rules[0].summary, "192.168.1.10");
  }
}

// ---- the module over a fake store ----

class FakeRulesStore final : public networkRulesStore {
 public:
  // Sets `locked`; the returned lock clears it when released, so the flag shows whether a caller
  // still holds it.
  ports::PackageLock Lock() override {
    locked = true;
    return ports::PackageLock([this] { locked = false; });
  }
  // Every apply is recorded, failing ones included, and must run under the lock.
  Status Apply(const Context&, const std::vector<NetworkRule>& rules) override {
    EXPECT_TRUE(locked) << "deletes only under the packages' lock";
    applied.push_back(rules);
    if (apply_err) return Fail(*apply_err);
    return Ok();
  }
  // Records, for each read, whether the lock was held at that moment.
  Result<networkRulesSnapshot> Read(const Context&) override {
    reads_locked.push_back(locked);
    if (read_err) return Fail(*read_err);
    return networkRulesSnapshot{.Rules = rules, .Version = versionNetworkRules(rules)};
  }
  std::vector<NetworkRule> rules;
  std::optional<Error> read_err, apply_err;
  std::vector<std::vector<NetworkRule>> applied;
  bool locked = false;
  std::vector<bool> reads_locked;  // whether each Read ran under Lock
};

// A minimal active rule; tests give only kind and id, which is all the module looks at.
NetworkRule Rule(std::string kind, std::string id) {
  return {.id = std::move(id), .kind = std::move(kind), .status = "active", .summary = "x"};
}

// One rule of each kind, under fixed ids the tests name directly.
struct ModuleFixture {
  ModuleFixture() {
    store->rules = {Rule("static", "static:000000000001"), Rule("speed", "speed:000000000002"),
                    Rule("access", "access:000000000003"), Rule("route", "route:000000000004")};
  }
  std::shared_ptr<FakeRulesStore> store = std::make_shared<FakeRulesStore>();
  NetworkRulesModule module{store};
};

TEST(NetworkRulesModule, ListAndItsFailures) {
  ModuleFixture f;
  Result<NetworkRulesResponse> list = f.module.List(kCtx);
  ASSERT_THAT(list, IsOk());
  ASSERT_TRUE(list->result);
  EXPECT_EQ(list->result->rules.size(), 4u);
  EXPECT_EQ(list->result->version, versionNetworkRules(f.store->rules));
  f.store->read_err = Error("device policy module is unavailable");
  EXPECT_THAT(f.module.List(kCtx), ErrorIs("device policy module is unavailable"));
  // A module with no store refuses List outright.
  NetworkRulesModule none(nullptr);
  EXPECT_THAT(none.List(kCtx), ErrorIs("network rules module is unavailable"));
}

TEST(NetworkRulesModule, PlanRefusalsBoundsAndScopes) {
  ModuleFixture f;
  const std::string version = versionNetworkRules(f.store->rules);
  std::vector<std::string> many;
  // 129 distinct ids, "id1000" through "id1128", one over the 128 limit.
  for (int i = 0; i < 129; ++i) many.push_back("id" + std::to_string(1000 + i));
  // The first 128 of those plus " id1000 " and "id1001": 130 entries, but 128 after trimming and
  // de-duplication, so the count passes and the unknown ids fail the look-up.
  std::vector<std::string> dup128(many.begin(), many.begin() + 128);
  dup128.push_back(" id1000 ");
  dup128.push_back("id1001");
  struct Case {
    const char* name;
    std::optional<NetworkRulesBulkRequest> req;
    std::string code, message;
    std::vector<std::string> scope;
    int64_t affected;
  } cases[] = {
      {"no request", std::nullopt, "validation_failed", "only delete is supported", {}, 0},
      {"Delete", NetworkRulesBulkRequest{.action = "Delete", .ruleIds = {"static:000000000001"}}, "validation_failed",
       "only delete is supported", {}, 0},
      {"remove", NetworkRulesBulkRequest{.action = "remove"}, "validation_failed", "only delete is supported", {}, 0},
      {"all blank", NetworkRulesBulkRequest{.action = "delete", .ruleIds = {"", "  "}}, "validation_failed",
       "select between 1 and 128 rules", {}, 0},
      {"129 distinct", NetworkRulesBulkRequest{.action = "delete", .ruleIds = many}, "validation_failed",
       "select between 1 and 128 rules", {}, 0},
      // Counted after trimming and de-duplication, so it reaches the look-up.
      {"128 distinct with duplicates", NetworkRulesBulkRequest{.action = "delete", .ruleIds = dup128}, "conflict",
       "a selected rule no longer exists", {}, 0},
      {"one vanished", NetworkRulesBulkRequest{.action = "delete", .ruleIds = {"static:000000000001", "static:gone"}},
       "conflict", "a selected rule no longer exists", {}, 0},
      {"static and speed",
       NetworkRulesBulkRequest{.action = "delete", .ruleIds = {"speed:000000000002", " static:000000000001"}}, "", "",
       {"dhcp", "eqos", "firewall"}, 2},
      {"access", NetworkRulesBulkRequest{.action = "delete", .ruleIds = {"access:000000000003"}}, "", "",
       {"eqos", "firewall"}, 1},
      {"route twice", NetworkRulesBulkRequest{.action = "delete", .ruleIds = {"route:000000000004", "route:000000000004"}},
       "", "", {"dhcp"}, 1},
  };
  // A static and a speed rule give the sorted union {"dhcp","eqos","firewall"}; an access rule
  // gives eqos and firewall; a route gives dhcp alone. A twice-named route counts once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "no request" case passes a null pointer.
    Result<NetworkRulesBulkResponse> reply = f.module.Plan(kCtx, c.req ? &*c.req : nullptr);
    ASSERT_THAT(reply, IsOk());
    ASSERT_TRUE(reply->result && reply->result->plan);
    EXPECT_FALSE(reply->result->changed);
    EXPECT_FALSE(reply->result->error) << "a plan's refusal stands in the plan";
    const NetworkRulesBulkPlan& plan = *reply->result->plan;
    EXPECT_EQ(plan.action, "delete");
    EXPECT_EQ(plan.version, version);
    EXPECT_EQ(plan.rollbackScope, c.scope);
    EXPECT_EQ(plan.affectedCount, c.affected);
    EXPECT_EQ(plan.canApply, c.code.empty());
    EXPECT_EQ(plan.error ? plan.error->code : "", c.code);
    EXPECT_EQ(plan.error ? plan.error->message : "", c.message);
  }
  // The plan's bytes: every key but "error" always written.
  NetworkRulesBulkRequest remove{.action = "remove"};
  // A refused plan still writes canApply, an empty ruleIds list, affectedCount 0, the version and
  // an empty rollbackScope; only "error" appears or not with the refusal.
  Result<NetworkRulesBulkResponse> refused = f.module.Plan(kCtx, &remove);
  ASSERT_THAT(refused, IsOk());
  EXPECT_EQ(*json::Encode(json::ToValue(*refused)),
            R"({"result":{"plan":{"canApply":false,"action":"delete","ruleIds":[],"affectedCount":0,"version":")" +
                version +
                R"(","rollbackScope":[],"error":{"code":"validation_failed","message":"only delete is supported"}},)"
                R"("changed":false}})");
  EXPECT_THAT(f.store->applied, IsEmpty()) << "a plan never writes";
}

TEST(NetworkRulesModule, ApplyChecksAndOutcomes) {
  ModuleFixture f;
  const std::string version = versionNetworkRules(f.store->rules);
  NetworkRulesBulkRequest req{.action = "delete",
                              .ruleIds = {"static:000000000001", "access:000000000003"},
                              .expectedVersion = "stale"};
  // A stale version: the plan as it stands, still applicable, and the
  // conflict in the result.
  Result<NetworkRulesBulkResponse> stale = f.module.Apply(kCtx, &req);
  // A stale version does not fail the call: the plan is rebuilt and still applicable, the conflict
  // is in the result, and the store is not written.
  ASSERT_THAT(stale, IsOk());
  ASSERT_TRUE(stale->result && stale->result->plan);
  EXPECT_TRUE(stale->result->plan->canApply);
  EXPECT_FALSE(stale->result->plan->error);
  EXPECT_FALSE(stale->result->changed);
  EXPECT_EQ(stale->result->error,
            (models::DevicePolicyError{"conflict", "network rules changed; review the operation again"}));
  EXPECT_THAT(f.store->applied, IsEmpty());

  // A plan refusal stands in both places.
  NetworkRulesBulkRequest bad{.action = "delete"};
  // No rule ids: the plan's refusal is copied as the result's error.
  Result<NetworkRulesBulkResponse> refused = f.module.Apply(kCtx, &bad);
  ASSERT_THAT(refused, IsOk());
  EXPECT_EQ(refused->result->error, refused->result->plan->error);
  EXPECT_EQ(refused->result->error->message, "select between 1 and 128 rules");

  // The store's failure.
  req.expectedVersion = version;
  // With the version matching, the store's failure comes back as "apply_failed" with its text, and
  // changed stays false.
  f.store->apply_err = Error("gateway route rule no longer exists");
  Result<NetworkRulesBulkResponse> failed = f.module.Apply(kCtx, &req);
  ASSERT_THAT(failed, IsOk());
  EXPECT_FALSE(failed->result->changed);
  EXPECT_EQ(failed->result->error, (models::DevicePolicyError{"apply_failed", "gateway route rule no longer exists"}));

  // Success, without a version check when none is expected; the store gets
  // the rules in id order.
  f.store->apply_err.reset();
  // With no expected version the check is skipped; the store receives the rules in id order, so
  // "access:000000000003" comes before "static:000000000001", i.e. rules[2] then rules[0].
  f.store->applied.clear();
  req.expectedVersion.clear();
  Result<NetworkRulesBulkResponse> done = f.module.Apply(kCtx, &req);
  ASSERT_THAT(done, IsOk());
  EXPECT_TRUE(done->result->changed);
  EXPECT_FALSE(done->result->error);
  ASSERT_EQ(f.store->applied.size(), 1u);
  EXPECT_EQ(f.store->applied[0], (std::vector<NetworkRule>{f.store->rules[2], f.store->rules[0]}));
  // The version was checked on a read under the lock the deletes ran under.
  EXPECT_THAT(f.store->reads_locked, Each(true));
  // The lock was released after the apply.
  EXPECT_FALSE(f.store->locked);

  // A read failure fails the call.
  f.store->read_err = Error("static list unavailable");
  // A failing read fails the call itself rather than landing in the result.
  EXPECT_THAT(f.module.Apply(kCtx, &req), ErrorIs("static list unavailable"));
}

// ---- the store's apply on a temporary directory ----

constexpr const char* kDhcp =
    "\nconfig host 'h1'\n"
    "\toption mac 'aa:bb:cc:dd:ee:01'\n"
    "\toption ip '192.168.1.10'\n"
    "\toption name 'phone'\n"
    "\toption enabled '1'\n"
    "\toption tag 'side'\n"
    "\toption tag_title 'bypass'\n"
    "\nconfig host\n"
    "\toption mac 'AA-BB-CC-DD-EE-01'\n"
    "\toption ip '192.168.1.11'\n"
    "\nconfig host 'h3'\n"
    "\toption mac 'aa:bb:cc:dd:ee:03'\n"
    "\toption ip '192.168.1.13'\n";

struct ApplyFixture {
  // dhcp gets mode 0640 so the restore test can see it come back; there is no eqos file, and only
  // dnsmasq has an init script.
  ApplyFixture() {
    dir.Put("etc/config/dhcp", kDhcp);
    ::chmod(dir.file("etc/config/dhcp").c_str(), 0640);
    dir.Put("etc/config/firewall", "\nconfig defaults\n");
    dir.Put("etc/config/tessalune-access.nft", "");
    dir.Put("etc/init.d/dnsmasq", "#!/bin/sh\n");
  }
  // A single dnsmasq check with no wait; tests override steps to inject failures.
  std::shared_ptr<networkRulesStore> Store(NetworkRulesStoreSteps steps = {}) {
    return NewSystemNetworkRulesStore({.uci = uci,
                                       .runner = runner,
                                       .dir = dir.file("etc/config"),
                                       .root = dir.path(),
                                       .dnsmasq = {.attempts = 1, .interval = std::chrono::milliseconds(0)},
                                       .steps = std::move(steps)});
  }
  TempDir dir;
  std::shared_ptr<fakes::FakeUciWriter> uci = std::make_shared<fakes::FakeUciWriter>();
  std::shared_ptr<fakes::FakeCommandRunner> runner = std::make_shared<fakes::FakeCommandRunner>();
};

// The store finds hosts by MAC, so the id "static:x" matters to no deleter.
NetworkRule StaticRule(std::string mac) {
  NetworkRule r = Rule("static", "static:x");
  r.mac = std::move(mac);
  return r;
}

// Every matching host loses the reservation, its tag stays; a route delete
// is the reverse; both reload and check dnsmasq under the three locks.
TEST(NetworkRulesStoreApply, DhcpDeletersKeepTheOtherHalf) {
  ApplyFixture f;
  {
    std::shared_ptr<networkRulesStore> store = f.Store();
    // The lock is held for the apply, as the module does, and released at the end of the block.
    ports::PackageLock held = store->Lock();  // as the module holds it
    // Deleting the static rule for "AA:BB:CC:DD:EE:01" matches h1 and the anonymous
    // "AA-BB-CC-DD-EE-01" section, removing their ip and name but keeping h1's tag.
    ASSERT_THAT(store->Apply(kCtx, {StaticRule("AA:BB:CC:DD:EE:01")}), IsOk());
  }
  std::string after = f.dir.Read("etc/config/dhcp");
  EXPECT_EQ(after.find("192.168.1.10"), std::string::npos);
  EXPECT_EQ(after.find("192.168.1.11"), std::string::npos) << "every matching section, not only the first";
  EXPECT_EQ(after.find("'phone'"), std::string::npos);
  EXPECT_NE(after.find("option tag 'side'"), std::string::npos);
  EXPECT_NE(after.find("192.168.1.13"), std::string::npos);
  EXPECT_THAT(f.runner->Calls(), ElementsAre("/etc/init.d/dnsmasq reload", "/etc/init.d/dnsmasq running"));
  // The three packages are locked in order dhcp, eqos, firewall and unlocked in reverse.
  EXPECT_THAT(f.uci->Events(), ElementsAre("lock dhcp", "lock eqos", "lock firewall", "unlock firewall",
                                           "unlock eqos", "unlock dhcp"));

  NetworkRule route = Rule("route", "route:x");
  route.mac = "aa:bb:cc:dd:ee:03";
  // The appended lines land in h3, the last section of kDhcp, giving it the "side" tag too.
  f.dir.Put("etc/config/dhcp", std::string(kDhcp) + "\toption tag 'side'\n\toption tag_title 'bypass'\n");
  ASSERT_THAT(f.Store()->Apply(kCtx, {route}), IsOk());
  after = f.dir.Read("etc/config/dhcp");
  EXPECT_NE(after.find("192.168.1.13"), std::string::npos) << "the reservation stays";
  // The route delete removes h3's tag and title but keeps its reservation, so only h1's tag line
  // remains.
  EXPECT_EQ(after.find("option tag 'side'"), after.rfind("option tag 'side'")) << "only h1's tag is left";

  // Nothing to match, or a MAC that does not normalise.
  EXPECT_EQ(ErrText(clearNetworkRuleStaticAt(f.dir.file("etc/config"), "AA:BB:CC:DD:EE:99")),
            "address reservation rule no longer exists");
  EXPECT_EQ(ErrText(clearNetworkRuleRouteAt(f.dir.file("etc/config"), "not a mac")),
            "gateway route rule no longer exists");
}

// A step that fails puts every file back as it was, with its mode, and
// removes the files the apply created; the reload follows.
TEST(NetworkRulesStoreApply, AFailureRestoresEveryFile) {
  ApplyFixture f;
  const std::string dhcp_before = f.dir.Read("etc/config/dhcp");
  NetworkRulesStoreSteps steps;
  // The deleter creates eqos and overwrites firewall before failing, so the restore has a new file
  // to remove and a changed file to put back.
  steps.speed_access_deleter = [&](const Context&, const NetworkRule&) -> Status {
    f.dir.Put("etc/config/eqos", "\nconfig device\n");  // did not exist before
    f.dir.Put("etc/config/firewall", "torn");
    return Fail("uci commit eqos: exit status 1");
  };
  NetworkRule speed = Rule("speed", "speed:x");
  // The static delete succeeds first; the speed delete then fails, so the dhcp change must be
  // undone as well.
  Status s = f.Store(steps)->Apply(kCtx, {StaticRule("AA:BB:CC:DD:EE:01"), speed});
  EXPECT_EQ(ErrText(s), "uci commit eqos: exit status 1");
  EXPECT_EQ(f.dir.Read("etc/config/dhcp"), dhcp_before) << "the first rule's delete is undone too";
  EXPECT_EQ(f.dir.Mode("etc/config/dhcp"), 0640u);
  EXPECT_EQ(f.dir.Read("etc/config/firewall"), "\nconfig defaults\n");
  EXPECT_FALSE(f.dir.Exists("etc/config/eqos"));
  // A file that existed before and was left alone stays.
  EXPECT_TRUE(f.dir.Exists("etc/config/tessalune-access.nft"));
  // The deleter's reload and check, then the restore's reload (only
  // dnsmasq's script is installed here); no temporary file is left.
  EXPECT_THAT(f.runner->Calls(), ElementsAre("/etc/init.d/dnsmasq reload", "/etc/init.d/dnsmasq running",
                                             "/etc/init.d/dnsmasq reload"));
  // No file in the directory may start with ".tessalune-network-rules-"; rfind(prefix, 0) == 0 is
  // a starts-with test.
  for (const auto& e : std::filesystem::directory_iterator(f.dir.file("etc/config"))) {
    EXPECT_NE(e.path().filename().string().rfind(".tessalune-network-rules-", 0), 0u) << e.path();
  }

  // A failing restore joins both texts; an unknown kind fails at once.
  f.runner->Answer("/etc/init.d/dnsmasq reload", {.out = " bad config \n", .status = Fail("exit status 1")});
  // "firewall" is no rule kind, so the apply fails at once; the restore's dnsmasq reload then
  // fails, and the error joins both, with the script's output trimmed.
  s = f.Store()->Apply(kCtx, {Rule("firewall", "firewall:x")});
  EXPECT_EQ(ErrText(s),
            "unsupported network rule kind; rollback failed: /etc/init.d/dnsmasq: bad config: exit status 1");
}

TEST(NetworkRulesStoreApply, ASnapshotFailureWritesNothing) {
  ApplyFixture f;
  bool deleted = false;
  NetworkRulesStoreSteps steps;
  // The snapshot fails before any deleter runs, and its error is returned as it stands.
  steps.snapshot = [](const std::vector<std::string>&) -> Result<std::vector<networkRulesFileSnapshot>> {
    return Fail("stat /etc/config/eqos: Permission denied");
  };
  steps.static_deleter = [&](const Context&, const NetworkRule&) -> Status {
    deleted = true;
    return Ok();
  };
  EXPECT_EQ(ErrText(f.Store(steps)->Apply(kCtx, {StaticRule("AA:BB:CC:DD:EE:01")})),
            "stat /etc/config/eqos: Permission denied");
  EXPECT_FALSE(deleted);
  // The snapshot lists the four files in order, missing ones included.
  Result<std::vector<networkRulesFileSnapshot>> snaps =
      snapshotNetworkRuleFiles(networkRuleFilePaths(f.dir.file("etc/config")));
  // The paths are listed in a fixed order: dhcp first with its 0640 mode, the missing eqos second
  // as not existing, and the access nft file last.
  ASSERT_THAT(snaps, IsOk());
  ASSERT_EQ(snaps->size(), 4u);
  EXPECT_EQ((*snaps)[0].Path, f.dir.file("etc/config/dhcp"));
  EXPECT_EQ((*snaps)[0].Mode, 0640u);
  EXPECT_FALSE((*snaps)[1].Exists);
  EXPECT_EQ((*snaps)[3].Path, f.dir.file("etc/config/tessalune-access.nft"));
}

}  // namespace
}  // namespace tl::devicepolicy
