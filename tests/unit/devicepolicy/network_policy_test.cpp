// The device network policy module over doubles: a device policy module on a
// scripted store, a gateway module on a scripted DHCP snapshot, a writer that
// records, and the effect module in memory.
#include "devicepolicy/network_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicepolicy/device_policy.h"
#include "fakes/devices/fake_inventory.h"
#include "gateway/gateway_policy.h"
#include "net/address.h"

namespace tl::devicepolicy {
namespace {

// kLaptop is the MAC the inventory entry and the scripted store carry; kOther owns the competing
// reservations in the plan test and appears nowhere in the inventory.
constexpr const char* kLaptop = "AA:BB:CC:00:00:05";
constexpr const char* kOther = "AA:BB:CC:00:00:09";
// "mac:" followed by the upper-case MAC, i.e. "mac:AA:BB:CC:00:00:05"; Get, Request and Stored all
// key on exactly this string.
const std::string kId = std::string("mac:") + kLaptop;

// The device's stored policy; Get fails from call `fail_from` on (counted
// from 1), as a read after the write that goes wrong.
class ScriptedDevicePolicies final : public devicePolicyStore {
 public:
  // Accepts any policy and keeps nothing: what Get returns comes only from `stored`, so an apply
  // through this store never changes a later read.
  Status Apply(const Context&, const models::DevicePolicyApplyRequest&, const models::DevicePolicy&) override {
    return Ok();
  }
  // Any call fails, so a test that reached a backup through this store would see an error.
  Result<std::shared_ptr<const devicePolicyBackup>> Backup(const Context&, std::string_view,
                                                           std::span<const models::DevicePolicy>) override {
    return Fail("not used");
  }
  // The counter is bumped before the id test, so every call counts, an unknown id included; with
  // fail_from = 2, call 1 passes and calls 2, 3, and so on fail.
  Result<models::DevicePolicy> Get(const Context&, std::string_view id) override {
    if (++gets >= fail_from) return Fail("inventory went away");
    if (id != kId) return Fail("device was not found");
    // The policy carries whatever `stored` holds at the time of the call, so a test can change or
    // clear it between calls.
    return models::DevicePolicy{.device_id = kId, .mac = kLaptop, .static_policy = stored};
  }
  // Answers the rules the plan test sets, which its address-conflict cases depend on; left empty,
  // no reservation competes.
  Result<DevicePolicyRulesResult> ListRules(const Context&) override { return DevicePolicyRulesResult{.static_rules = rules}; }
  Status Restore(const Context&, const devicePolicyBackup*) override { return Ok(); }

  // Engaged but empty by default, so the device starts with a static policy that sets nothing.
  std::optional<models::DeviceStaticPolicy> stored = models::DeviceStaticPolicy{};
  std::vector<dhcp::LANStaticAssigned> rules;
  int gets = 0;
  // 1 << 30 = 1073741824 calls, far more than any test makes, so by default Get never fails.
  int fail_from = 1 << 30;
};

class ScriptedGateway final : public gateway::gatewayPolicyStore {
 public:
  // Both writes succeed without touching `snap`; what the module sees of the gateway comes only
  // from ReadState.
  Status Apply(const Context&, const gateway::gatewayPolicyExecutionPlan&) override { return Ok(); }
  Status ApplyTargetMutation(const Context&, const gateway::gatewayTargetMutationExecutionPlan&) override {
    return Ok();
  }
  // Answers `snap` as it stands at the call, so a test that edits snap.Version between calls
  // changes what the next plan or apply reads.
  Result<gateway::gatewayPolicySnapshot> ReadState(const Context&) override { return snap; }

  // A LAN on 192.168.1.1/24 through 192.168.1.254; a bypass target, the
  // laptop on it.
  gateway::gatewayPolicySnapshot snap = [] {
    // Built once per fixture by an immediately invoked lambda, so each test starts from the same
    // snapshot.
    gateway::gatewayPolicySnapshot s;
    // The LAN itself is the default gateway; the bypass target is its own tag with its own gateway
    // 192.168.1.2.
    s.LAN = {.LanAddr = "192.168.1.1", .Nexthop = "192.168.1.254", .IsDefaultGateway = true};
    s.DHCP = dhcp::LanDhcpState{.DhcpOptions = {},
                                .DhcpIgnore = false,
                                .Tags = {{.TagName = "side",
                                          .TagTitle = "bypass",
                                          .AutoCreated = true,
                                          .Gateway = "192.168.1.2",
                                          .DhcpOption = {"3,192.168.1.2", "6,192.168.1.2"}}},
                                .Skavel = std::nullopt};
    // The host's MAC is kLaptop in lower case with dashes; the plan test expects its current
    // target to be the bypass one, so the module matches MACs across spellings.
    s.Hosts = {{.SectionName = "laptop", .MAC = "aa-bb-cc-00-00-05", .TagName = "side"}};
    s.Prefixes = {*devices::MakeIPPrefix(*net::ParseIPAddress("192.168.1.1"), 24)};
    // Plans report this version, and a request's expected_version is compared with it; the retry
    // test bumps it to "v2" to make "v1" stale.
    s.Version = "v1";
    return s;
  }();
};

// Records each change; queues it inside a batch as the real one does.
class RecordingWriter final : public deviceNetworkPolicyWriter {
 public:
  // Every call is recorded before `result` is looked at, so failed applies show up in `changes`
  // too.
  Status Apply(const Context& ctx, const groupBatchNetworkChange& change) override {
    changes.push_back(change);
    if (!result) return result;
    // Only a successful change is queued, and only when the context carries a batch; the batch
    // test counts on a failed apply adding nothing.
    if (groupBatchAccumulator* batch = groupBatchFrom(ctx)) batch->network.push_back(change);
    return result;
  }
  std::vector<groupBatchNetworkChange> changes;
  // The status each Apply answers; tests set a failure here to drive the staged outcomes.
  Status result = Ok();
};

class NetworkPolicyTest : public ::testing::Test {
 protected:
  // The fixture's shared pointers are the objects the module is built on, so tests that edit
  // devices_, gateway_ or writer_, or read effects_, act on the module's own collaborators.
  NetworkPolicyTest() {
    auto inventory = std::make_shared<tl::testing::FakeInventory>();
    devices::DeviceInventoryItem laptop;
    laptop.device_id = kId;
    laptop.mac = kLaptop;
    // The laptop is the only device in the inventory, with a persistent identity scope.
    laptop.identity.scope = "persistent";
    inventory->devices.push_back(laptop);
    // The gateway module gets its own memory journal, apart from journal_, which the network
    // policy module uses.
    auto gw = std::make_shared<gateway::GatewayPolicyModule>(inventory, gateway_, nullptr,
                                                             journal::NewMemoryTaskTransactionJournal());
    module_ = std::make_unique<DeviceNetworkPolicyModule>(
        inventory, std::make_shared<DevicePolicyModule>(devices_), gw, writer_,
        std::make_shared<PolicyEffectModule>(effects_, std::make_shared<dnsmasqLeaseObserver>("/nonexistent")),
        journal_);
  }

  // Builds a request for kId with expected_version empty; tests that need the version check set it
  // afterwards, and key defaults to empty.
  DeviceNetworkPolicyApplyRequest Request(std::string target, DeviceAddressPolicy reservation, std::string key = "") {
    return {.device_id = kId,
            .idempotency_key = std::move(key),
            .static_policy = std::move(reservation),
            .target_id = std::move(target),
            .expected_version = ""};
  }
  // value() assumes the read succeeds; the result is nullopt when no effect has been recorded for
  // kId.
  std::optional<PolicyEffect> Stored() { return effects_->Read(ctx_, kId).value().effect; }

  Context ctx_ = Context::Background();
  std::shared_ptr<ScriptedDevicePolicies> devices_ = std::make_shared<ScriptedDevicePolicies>();
  std::shared_ptr<ScriptedGateway> gateway_ = std::make_shared<ScriptedGateway>();
  std::shared_ptr<RecordingWriter> writer_ = std::make_shared<RecordingWriter>();
  std::shared_ptr<memoryPolicyEffectStore> effects_ = std::make_shared<memoryPolicyEffectStore>();
  std::shared_ptr<journal::TaskTransactionJournal> journal_ = journal::NewMemoryTaskTransactionJournal();
  std::unique_ptr<DeviceNetworkPolicyModule> module_;
};

TEST_F(NetworkPolicyTest, PlanListsWhatAnApplyWouldChange) {
  // Exactly the laptop's own reservation as it appears in rules[0].
  const DeviceAddressPolicy bound{.enabled = true, .assigned_ip = "192.168.1.20", .bind_ip = true};
  devices_->rules = {{.assignedIP = "192.168.1.20", .assignedMac = "aa:bb:cc:00:00:05", .bindIP = true},
                     {.assignedIP = "192.168.1.30", .assignedMac = kOther, .bindIP = false},
                     {.assignedIP = " 192.168.1.40 ", .assignedMac = kOther, .bindIP = true}};
  struct Case {
    std::string name;
    DeviceNetworkPolicyApplyRequest req;
    std::vector<std::string> changes;  // kinds
    std::string error;                 // "code: message"
  };
  // The first case targets the bypass path already in force and asks for nothing, so no change
  // kinds are listed; the later cases all ask for the default target.
  const std::vector<Case> cases = {
      {"nothing to change", Request(gateway::gatewayOpaqueID("bypass", "192.168.1.2"), {}), {}, ""},
      {"the device's own reservation is no conflict; an unbound one neither",
       Request("default", bound), {"address", "internet_path"}, ""},
      {"an unbound address of another device", Request("default", {.enabled = true, .assigned_ip = "192.168.1.30", .bind_ip = true}),
       {"address", "internet_path"}, ""},
      {"a bound address of another device", Request("default", {.enabled = true, .assigned_ip = "192.168.1.40", .bind_ip = true}),
       {}, "address_conflict: IPv4 address is already reserved for another device"},
      {"the normaliser's refusal", Request("default", {.enabled = true, .bind_ip = true}), {},
       "validation_failed: an IPv4 address is required when MAC binding is enabled"},
      {"a stale version", [&] {
         // "v0" against the snapshot's "v1" makes the request stale.
         DeviceNetworkPolicyApplyRequest r = Request("default", {});
         r.expected_version = "v0";
         return r;
       }(), {}, "conflict: network configuration changed; plan again"},
      {"an unknown target", Request("custom:000000000000", {}), {}, "not_found: gateway target was not found"},
  };
  // Each plan call itself succeeds; refusals come back inside the plan, never as a failed Result.
  for (const Case& c : cases) {
    Result<DeviceNetworkPolicyPlanResponse> got = module_->Plan(ctx_, &c.req);
    ASSERT_TRUE(got) << c.name;
    const DeviceNetworkPolicyPlanResult& plan = *got->result;
    std::vector<std::string> kinds;
    for (const PolicyPlanChange& ch : plan.changes) kinds.push_back(ch.kind);
    EXPECT_EQ(kinds, c.changes) << c.name;
    // Formats the refusal as "code: message", or "" when there is none, to compare with the case.
    EXPECT_EQ(plan.error ? plan.error->code + ": " + plan.error->message : "", c.error) << c.name;
    // A plan can be applied exactly when it has no error; renewal and a dnsmasq reload are
    // required exactly when something changes.
    EXPECT_EQ(plan.can_apply, c.error.empty()) << c.name;
    EXPECT_EQ(plan.requires_renewal, !c.changes.empty()) << c.name;
    EXPECT_EQ(plan.reload_services, c.changes.empty() ? std::vector<std::string>{} : std::vector<std::string>{"dnsmasq"});
    // Version and current target come from the snapshot even in refused plans.
    EXPECT_EQ(plan.version, "v1") << c.name;
    EXPECT_EQ(plan.current.target_id, gateway::gatewayOpaqueID("bypass", "192.168.1.2")) << c.name;
  }

  DeviceNetworkPolicyApplyRequest incomplete = Request("default", {});
  // With static_policy cleared, a required field is missing.
  incomplete.static_policy.reset();
  EXPECT_EQ(module_->Plan(ctx_, &incomplete)->result->error->message, "deviceId, static and targetId are required");
  // A refusal for missing fields also leaves device_id empty in the result.
  EXPECT_EQ(module_->Plan(ctx_, &incomplete)->result->device_id, "");
}

TEST_F(NetworkPolicyTest, AnApplyWritesRecordsAndCommits) {
  // The padded address and hostname test trimming and case; key "k1" makes the apply journaled
  // under that key.
  DeviceNetworkPolicyApplyRequest req =
      Request("default", {.enabled = true, .assigned_ip = " 192.168.1.20 ", .bind_ip = true, .hostname = " Laptop "}, "k1");
  Result<DeviceNetworkPolicyResponse> got = module_->Apply(ctx_, &req);
  ASSERT_TRUE(got);
  const DeviceNetworkPolicyResult& r = *got->result;
  EXPECT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.changed);
  // A committed apply ends at the verify stage.
  EXPECT_EQ(r.transaction->stage, "verify");
  EXPECT_EQ(r.transaction->status, "committed");
  ASSERT_EQ(writer_->changes.size(), 1u);
  // The writer gets the address trimmed, the hostname trimmed and lower-cased (" Laptop " becomes
  // "laptop"), and no tag, since the default target has none.
  const dhcp::StaticAssignmentWriteInput& in = writer_->changes[0].input;
  EXPECT_EQ(in.AssignedMAC, kLaptop);
  EXPECT_EQ(in.AssignedIP, "192.168.1.20");
  EXPECT_EQ(in.Hostname, "laptop");
  EXPECT_EQ(in.TagName, "");
  EXPECT_EQ(writer_->changes[0].route.Target->Public.id, "default");
  // Outside a batch the change reaches the writer with no effect attached; the module records the
  // effect itself.
  EXPECT_FALSE(writer_->changes[0].effect);
  // The effect of the change as requested, over the re-read version.
  std::optional<PolicyEffect> e = Stored();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->applied->state, "server_applied");
  EXPECT_EQ(e->applied->config_version, "v1");
  EXPECT_EQ(e->desired->static_policy.assigned_ip, " 192.168.1.20 ");
}

// The change is in force once the writer succeeded: a read that then fails
// still answers a committed success.
TEST_F(NetworkPolicyTest, AFailedReadAfterTheWriteStillCommits) {
  // The second Get fails, so the effect has no version to be recorded with.
  devices_->fail_from = 2;  // the check reads once; the read-back fails
  DeviceNetworkPolicyApplyRequest req = Request("default", {.enabled = true, .hostname = "pc"}, "k2");
  Result<DeviceNetworkPolicyResponse> got = module_->Apply(ctx_, &req);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->result->changed);
  EXPECT_FALSE(got->result->error);
  // No policy in the result, because the read-back failed.
  EXPECT_FALSE(got->result->policy);
  EXPECT_EQ(got->result->transaction->status, "committed");
  EXPECT_EQ(writer_->changes.size(), 1u);
  EXPECT_FALSE(Stored());  // no version to record it with
}

TEST_F(NetworkPolicyTest, WriterFailuresBecomeTheirJournalOutcome) {
  struct Case {
    Status failure;
    std::string stage, status, action;
  };
  // The first three carry a staged error whose stage and status come through as given; a plain
  // Fail("unstaged") without one becomes stage "rollback" with status "rolled_back". Only
  // "recovery_required" asks for restore_task_snapshot; the others ask for a retry.
  const std::vector<Case> cases = {
      {Fail(NewNetworkPolicyApplyError("validate", "failed", Error("dnsmasq preflight failed: bad"))), "validate",
       "failed", "retry"},
      {Fail(NewNetworkPolicyApplyError("verify", "rolled_back", Error("reload dnsmasq: down"))), "verify",
       "rolled_back", "retry"},
      {Fail(NewNetworkPolicyApplyError("recover", "recovery_required", Error("x; rollback failed: y"))), "recover",
       "recovery_required", "restore_task_snapshot"},
      {Fail("unstaged"), "rollback", "rolled_back", "retry"},
  };
  int n = 0;
  for (const Case& c : cases) {
    writer_->result = c.failure;
    // A distinct key per case ("f1", "f2", and so on) keeps later cases from replaying earlier
    // ones.
    DeviceNetworkPolicyApplyRequest req = Request("default", {.enabled = true, .hostname = "pc"}, "f" + std::to_string(++n));
    Result<DeviceNetworkPolicyResponse> got = module_->Apply(ctx_, &req);
    ASSERT_TRUE(got);
    const DeviceNetworkPolicyResult& r = *got->result;
    ASSERT_TRUE(r.error);
    // The result's error code is the staged status, and its message is the failure's full text.
    EXPECT_EQ(r.error->code, c.status);
    EXPECT_EQ(r.error->message, c.failure.error().text());
    EXPECT_EQ(r.transaction->stage, c.stage);
    EXPECT_EQ(r.transaction->recovery_action, c.action);
    // The read-back still works here, so the result carries the policy.
    EXPECT_TRUE(r.policy);
    std::optional<PolicyEffect> e = Stored();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->applied->state, "apply_failed");
    // The applied part keeps the bypass target still in force, while desired holds the requested
    // "default".
    EXPECT_EQ(e->applied->target_id, gateway::gatewayOpaqueID("bypass", "192.168.1.2"));  // the target in force
    EXPECT_EQ(e->desired->target_id, "default");
  }
}

// A retry of a committed change with its original, now stale version: the
// replay, nothing written again. Another body under the key: a conflict.
TEST_F(NetworkPolicyTest, ARetryReplaysBeforeTheVersionTest) {
  // Same key "k3" and same body on both calls; "v1" matches the snapshot the first time.
  DeviceNetworkPolicyApplyRequest req = Request("default", {.enabled = true, .hostname = "pc"}, "k3");
  req.expected_version = "v1";
  ASSERT_TRUE(module_->Apply(ctx_, &req)->result->changed);
  // From here the request's "v1" is stale.
  gateway_->snap.Version = "v2";
  // Same key and body: answered from the journal as a replay, ahead of the version test, and the
  // writer is not called again.
  Result<DeviceNetworkPolicyResponse> again = module_->Apply(ctx_, &req);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->result->error) << again->result->error->message;
  EXPECT_TRUE(again->result->transaction->replayed);
  EXPECT_EQ(writer_->changes.size(), 1u);

  // A different body under the same key with a stale version is rejected on the version first;
  // once expected_version is cleared, the key mismatch is what remains.
  req.static_policy->hostname = "other";
  Result<DeviceNetworkPolicyResponse> other = module_->Apply(ctx_, &req);
  EXPECT_EQ(other->result->error->message, "network configuration changed; reload and try again");
  EXPECT_EQ(other->result->transaction->status, "rejected");
  req.expected_version.clear();
  other = module_->Apply(ctx_, &req);
  EXPECT_EQ(other->result->error->message, "idempotency key was already used for a different change");
}

// Inside a group batch nothing is recorded: the queued change carries what
// the batch needs to record it after its commit.
TEST_F(NetworkPolicyTest, ABatchQueuesTheEffectInsteadOfRecordingIt) {
  auto acc = newGroupBatchAccumulator(1);
  // The accumulator travels in the context under groupBatchContextKey, where the writer and module
  // look for it.
  Context batch = Context::WithValue<groupBatchContextKey>(ctx_, acc);
  DeviceNetworkPolicyApplyRequest req = Request("default", {.enabled = true, .hostname = "pc"});
  // The first apply succeeds and is queued by RecordingWriter.
  ASSERT_TRUE(module_->Apply(batch, &req)->result->changed);
  // The second apply fails at validate, so RecordingWriter queues nothing for it.
  writer_->result = Fail(NewNetworkPolicyApplyError("validate", "failed", Error("bad")));
  EXPECT_TRUE(module_->Apply(batch, &req)->result->error);
  // Inside the batch no effect is written to the store, even for the change that succeeded.
  EXPECT_FALSE(Stored());
  ASSERT_EQ(acc->network.size(), 1u);
  // The module attached the effect before the writer queued the change, since RecordingWriter
  // pushes the change as received.
  ASSERT_TRUE(acc->network[0].effect);
  const groupBatchNetworkEffect& e = *acc->network[0].effect;
  EXPECT_EQ(e.device_id, kId);
  EXPECT_EQ(e.target_id, "default");
  // The effect keeps the target in force (bypass) and the snapshot version "v1" next to the
  // requested target, for the batch to record after its commit.
  EXPECT_EQ(e.current_target_id, gateway::gatewayOpaqueID("bypass", "192.168.1.2"));
  EXPECT_EQ(e.version, "v1");
  EXPECT_EQ(e.static_policy->hostname, "pc");
}

}  // namespace
}  // namespace tl::devicepolicy
