/*
 * Exercises DevicePolicyModule over FakePolicyStore and a file-backed TaskTransactionJournal in a
 * temp dir. Apply validates the request, reads the current policy through the store, checks the
 * version and capability, then runs a staged change. The stages are Backup as the snapshot, the
 * store's Apply, a read-back through Get, and Restore when the write or the read-back fails. Each
 * key's record is read from journal.json to see the stage and status the module left. The tests
 * also pin devicePolicyVersion, replay by idempotency key, the JSON shape of Get and Plan replies,
 * and the absence of the package lock inside a group batch.
 */
#include "devicepolicy/device_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/temp_dir.h"
#include "core/read_file.h"
#include "devicepolicy/group_batch.h"
#include "journal/staged_apply.h"
#include "json/json.h"
#include "ports/package_lock.h"

namespace tl::devicepolicy {
namespace {

using models::DevicePolicy;
using models::DevicePolicyApplyRequest;
using models::DevicePolicyResponse;
using tl::testing::TempDir;

// A device id in mac: form; the fake store answers only for this exact string.
constexpr const char* kID = "mac:aa:bb:cc:dd:ee:01";

// A store whose answers the test sets; it counts what it was asked.
class FakePolicyStore final : public devicePolicyStore {
 public:
  // Counts every call. When apply_err is set it fails without changing anything; otherwise it
  // copies each kind the request carries onto the stored policy, so the read-back sees the change.
  Status Apply(const Context&, const DevicePolicyApplyRequest& req, const DevicePolicy&) override {
    ++applies;
    if (apply_err) return Fail(*apply_err);
    if (req.speed) policy.speed = req.speed;
    if (req.access) policy.access = req.access;
    if (req.static_policy) policy.static_policy = req.static_policy;
    return Ok();
  }
  // Returns a backup that records only the kind, enough for Restore to accept, unless backup_err
  // is set.
  Result<std::shared_ptr<const devicePolicyBackup>> Backup(const Context&, std::string_view kind,
                                                           std::span<const DevicePolicy>) override {
    ++backups;
    if (backup_err) return Fail(*backup_err);
    auto b = std::make_shared<systemDevicePolicyBackup>();
    b->Kind = std::string(kind);
    return std::shared_ptr<const devicePolicyBackup>(b);
  }
  // gets is incremented before the check, so fail_get_from = 2 lets the first read pass and fails
  // the read-back and every read after it. The id is compared exactly, so an untrimmed id is not
  // found.
  Result<DevicePolicy> Get(const Context&, std::string_view id) override {
    ++gets;
    if (fail_get_from && gets >= *fail_get_from) return Fail("store read failed");
    if (id != policy.device_id) return Fail("device was not found");
    return policy;
  }
  Result<DevicePolicyRulesResult> ListRules(const Context&) override {
    if (rules_err) return Fail(*rules_err);
    return rules;
  }
  Status Restore(const Context&, const devicePolicyBackup*) override {
    ++restores;
    if (restore_err) return Fail(*restore_err);
    return Ok();
  }

  // Starts with network access allowed, empty static and speed policies, and all three
  // capabilities available. Block therefore changes this policy by default.
  DevicePolicy policy{
      .device_id = kID,
      .mac = "AA:BB:CC:DD:EE:01",
      .current_ipv4 = "192.168.1.20",
      .static_policy = models::DeviceStaticPolicy{},
      .speed = models::DeviceSpeedPolicy{},
      .access = models::DeviceAccessPolicy{.network_access = true},
      .capabilities = {{"static", {.state = "available"}}, {"speed", {.state = "available"}},
                       {"access", {.state = "available"}}},
  };
  DevicePolicyRulesResult rules;
  // The count of the Get from which reads start to fail; unset means reads never fail.
  std::optional<int> fail_get_from;
  std::optional<std::string> apply_err, backup_err, restore_err, rules_err;
  int gets = 0, applies = 0, backups = 0, restores = 0;
};

// An access request that blocks the device, keyed "k1" unless told otherwise; an empty key means
// untracked.
DevicePolicyApplyRequest Block(std::string key = "k1") {
  return {.device_id = kID, .kind = "access", .idempotency_key = std::move(key),
          .access = models::DeviceAccessPolicy{.network_access = false}};
}

class ModuleTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::shared_ptr<journal::TaskTransactionJournal> journal_ =
      journal::TaskTransactionJournal::NewFile({.path = dir_.file("journal.json")});
  std::shared_ptr<FakePolicyStore> store_ = std::make_shared<FakePolicyStore>();
  // Shares store_ and journal_, so tests can change the fake's answers between calls to this
  // module.
  DevicePolicyModule module_{store_, journal_};
  std::string Text(const DevicePolicyResponse& r) { return json::Encode(json::ToValue(r)).value_or(""); }
  // The stored record of key under the task, as "stage/status".
  std::string Stored(std::string_view task, const std::string& key) {
    // Records are keyed by task, a NUL byte, then the idempotency key. A missing file or a missing
    // record both read as "none".
    auto text = ReadFile(dir_.file("journal.json"));
    if (!text) return "none";
    auto doc = json::Parse(*text);
    const json::Value& rec = (*doc)["records"][std::string(task) + std::string(1, '\0') + key];
    if (rec.is_null()) return "none";
    return rec["stage"].get<std::string>() + "/" + rec["status"].get<std::string>();
  }
};

// Pins the version of one fixed policy to a literal digest, so any change in what feeds the
// version shows up; a null policy gives an empty version.
TEST(DevicePolicyVersion, WorkedExample) {
  DevicePolicy p{.device_id = kID,
                 .display_name = "ignored",
                 .mac = "AA:BB:CC:DD:EE:01",
                 .current_ipv4 = "192.168.1.9",
                 .static_policy = models::DeviceStaticPolicy{},
                 .speed = models::DeviceSpeedPolicy{},
                 .access = models::DeviceAccessPolicy{.network_access = true}};
  EXPECT_EQ(devicePolicyVersion(&p), "c60683f321e698d3c9891be05fcd578b77e6535c12414dd6bd629045b662e848");
  EXPECT_EQ(devicePolicyVersion(nullptr), "");
}

// Every refusal and failure of the staged apply: its code and message, the
// transaction it carries and what the journal keeps.
TEST_F(ModuleTest, ApplyTable) {
  // Each row changes the default Block request or the fake store. It expects an error code and
  // message (empty for success), the reply's transaction stage and status, the record kept in the
  // journal, and the changed flag.
  struct Case {
    const char* name;
    std::function<void(FakePolicyStore&, DevicePolicyApplyRequest&)> setup;
    std::string code, message;
    std::string tx;      // "stage/status" of the reply's transaction, "" for none
    std::string stored;  // "stage/status" in the journal, "none" for no record
    bool changed = false;
  };
  const Case cases[] = {
      {"blank id", [](FakePolicyStore&, DevicePolicyApplyRequest& r) { r.device_id = " "; }, "validation_failed",
       "deviceId is required", "validate/rejected", "none"},
      {"no speed", [](FakePolicyStore&, DevicePolicyApplyRequest& r) { r.kind = "speed"; }, "validation_failed",
       "speed policy is required", "validate/rejected", "none"},
      {"zero limit",
       [](FakePolicyStore&, DevicePolicyApplyRequest& r) {
         r.kind = "speed";
         r.speed = models::DeviceSpeedPolicy{.enabled = true, .upload_speed = 0, .download_speed = 5};
       },
       "validation_failed", "upload and download limits must be greater than zero", "validate/rejected", "none"},
      {"no access", [](FakePolicyStore&, DevicePolicyApplyRequest& r) { r.access.reset(); }, "validation_failed",
       "access policy is required", "validate/rejected", "none"},
      {"no static", [](FakePolicyStore&, DevicePolicyApplyRequest& r) { r.kind = "static"; }, "validation_failed",
       "static policy is required", "validate/rejected", "none"},
      {"mapped IPv6",
       [](FakePolicyStore&, DevicePolicyApplyRequest& r) {
         r.kind = "static";
         r.static_policy = models::DeviceStaticPolicy{.enabled = true, .assigned_ip = "::ffff:192.168.1.5"};
       },
       "validation_failed", "a valid IPv4 address is required", "validate/rejected", "none"},
      {"blank host name",
       [](FakePolicyStore&, DevicePolicyApplyRequest& r) {
         r.kind = "static";
         r.static_policy =
             models::DeviceStaticPolicy{.enabled = true, .assigned_ip = " 192.168.1.5 ", .hostname = "  "};
       },
       "validation_failed", kMsgHostname, "validate/rejected", "none"},
      {"unknown kind", [](FakePolicyStore&, DevicePolicyApplyRequest& r) { r.kind = "dns"; }, "validation_failed",
       "unknown policy kind", "validate/rejected", "none"},
      {"untrimmed id", [](FakePolicyStore&, DevicePolicyApplyRequest& r) { r.device_id = std::string(" ") + kID; },
       "validation_failed", "device was not found", "validate/rejected", "none"},
      {"stale version", [](FakePolicyStore&, DevicePolicyApplyRequest& r) { r.expected_version = "old"; }, "conflict",
       "device restrictions changed; plan again", "validate/rejected", "none"},
      {"firewall missing",
       [](FakePolicyStore& s, DevicePolicyApplyRequest&) {
         s.policy.capabilities["access"] = {.state = "unsupported", .reason = "firewall_unavailable"};
       },
       "validation_failed", "firewall_unavailable", "validate/rejected", "none"},
      {"no capability", [](FakePolicyStore& s, DevicePolicyApplyRequest&) { s.policy.capabilities.erase("access"); },
       "validation_failed", "this policy is unavailable", "validate/rejected", "none"},
      {"speed not installed, disabling",
       [](FakePolicyStore& s, DevicePolicyApplyRequest& r) {
         r.kind = "speed";
         r.speed = models::DeviceSpeedPolicy{};
         s.policy.capabilities["speed"] = {.state = "not_installed", .reason = "限速组件未安装"};
       },
       "dependency_not_installed", "限速组件未安装", "validate/rejected", "none"},
      {"speed rules unreadable",
       [](FakePolicyStore& s, DevicePolicyApplyRequest& r) {
         r.kind = "speed";
         r.speed = models::DeviceSpeedPolicy{};
         s.policy.capabilities["speed"] = {.state = "error"};
       },
       "apply_failed", "this policy is unavailable", "validate/rejected", "none"},
      {"remote gateway",
       [](FakePolicyStore& s, DevicePolicyApplyRequest& r) {
         r.kind = "speed";
         r.speed = models::DeviceSpeedPolicy{.enabled = true, .upload_speed = 1, .download_speed = 1};
         s.policy.rate_limit = models::RateLimitEnforcement{.reason = "execution_node_unavailable"};
       },
       "execution_node_unavailable", "设备当前不通过本机上网，请在实际执行上网的网关上设置限速", "validate/rejected",
       "none"},
      {"no provider",
       [](FakePolicyStore& s, DevicePolicyApplyRequest& r) {
         r.kind = "speed";
         r.speed = models::DeviceSpeedPolicy{.enabled = true, .upload_speed = 1, .download_speed = 1};
         s.policy.rate_limit = models::RateLimitEnforcement{.reason = "provider_unavailable"};
       },
       "provider_unavailable", "当前无法安全应用设备限速", "validate/rejected", "none"},
      {"rule list unreadable",
       [](FakePolicyStore& s, DevicePolicyApplyRequest& r) {
         r.kind = "static";
         r.static_policy = models::DeviceStaticPolicy{.enabled = true, .assigned_ip = "192.168.1.5"};
         s.rules_err = "static list unavailable";
       },
       "apply_failed", "static list unavailable", "validate/rejected", "none"},
      {"address of another device",
       [](FakePolicyStore& s, DevicePolicyApplyRequest& r) {
         r.kind = "static";
         r.static_policy = models::DeviceStaticPolicy{.enabled = true, .assigned_ip = "192.168.1.5"};
         s.rules.static_rules = {{.assignedIP = "192.168.1.5", .assignedMac = "AA:BB:CC:DD:EE:02"}};
       },
       "conflict", "the IPv4 address is already assigned to another device", "validate/rejected", "none"},
      {"key too long", [](FakePolicyStore&, DevicePolicyApplyRequest& r) { r.idempotency_key = std::string(129, 'k'); },
       "transaction_unavailable", "could not create transaction record", "", "none"},
      {"snapshot fails", [](FakePolicyStore& s, DevicePolicyApplyRequest&) { s.backup_err = "disk"; }, "apply_failed",
       "could not create a rollback snapshot", "snapshot/failed", "snapshot/failed"},
      {"write fails, restored", [](FakePolicyStore& s, DevicePolicyApplyRequest&) { s.apply_err = "uci commit"; },
       "rolled_back", "policy apply failed; original configuration was restored", "rollback/rolled_back",
       "rollback/rolled_back"},
      {"write and restore fail",
       [](FakePolicyStore& s, DevicePolicyApplyRequest&) {
         s.apply_err = "uci commit";
         s.restore_err = "rename";
       },
       "recovery_required", "policy apply and rollback both failed", "recover/recovery_required",
       "recover/recovery_required"},
      {"read-back fails, restored", [](FakePolicyStore& s, DevicePolicyApplyRequest&) { s.fail_get_from = 2; },
       "rolled_back", "verification failed; original configuration was restored", "rollback/rolled_back",
       "rollback/rolled_back"},
      {"read-back and restore fail",
       [](FakePolicyStore& s, DevicePolicyApplyRequest&) {
         s.fail_get_from = 2;
         s.restore_err = "rename";
       },
       "recovery_required", "verification and rollback both failed", "recover/recovery_required",
       "recover/recovery_required"},
      {"nothing to change", [](FakePolicyStore&, DevicePolicyApplyRequest& r) { r.access->network_access = true; }, "", "",
       "verify/unchanged", "verify/unchanged"},
      // The zero speed beside an unavailable report was never observed: the
      // lift goes to the store (and the provider) all the same.
      {"lifting a limit no provider was asked about",
       [](FakePolicyStore& s, DevicePolicyApplyRequest& r) {
         r.kind = "speed";
         r.speed = models::DeviceSpeedPolicy{};
         s.policy.rate_limit = ratelimit::unavailableRateLimitEnforcement("provider_unavailable");
       },
       "", "", "verify/committed", "verify/committed", true},
      {"committed", nullptr, "", "", "verify/committed", "verify/committed", true},
  };
  // Each row gets its own key, key-1, key-2 and so on, so records in the shared journal never
  // collide.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row has a fresh store, while the journal is shared across all rows.
    auto store = std::make_shared<FakePolicyStore>();
    DevicePolicyModule module(store, journal_);
    DevicePolicyApplyRequest req = Block("key-" + std::to_string(++n));
    if (c.setup) c.setup(*store, req);
    Result<DevicePolicyResponse> r = module.Apply(Context::Background(), req);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->result);
    const std::string task(devicePolicyTask(req.kind));
    // On success the envelope reports 0 and the reply's policy carries the version of the store's
    // policy after the write.
    if (c.code.empty()) {
      EXPECT_FALSE(r->result->error);
      EXPECT_EQ(r->envelope.success, 0);
      ASSERT_TRUE(r->result->policy);
      EXPECT_EQ(r->result->policy->version, devicePolicyVersion(&store->policy));
      EXPECT_EQ(r->result->changed, c.changed);
    } else {
      ASSERT_TRUE(r->result->error) << Text(*r);
      EXPECT_EQ(r->result->error->code, c.code);
      EXPECT_EQ(r->result->error->message, c.message);
      EXPECT_EQ(r->envelope.success, -1);
      EXPECT_EQ(r->envelope.scope, "device_policy");
      EXPECT_EQ(r->envelope.error, c.message);
      EXPECT_FALSE(r->result->policy);
    }
    if (c.tx.empty()) {
      EXPECT_FALSE(r->result->transaction);
    } else {
      ASSERT_TRUE(r->result->transaction);
      EXPECT_EQ(r->result->transaction->stage + "/" + r->result->transaction->status, c.tx);
      EXPECT_EQ(r->result->transaction->task, task);
    }
    EXPECT_EQ(Stored(task, req.idempotency_key), c.stored);
    // A refusal before Begin writes nothing.
    if (c.stored == "none") {
      EXPECT_EQ(store->applies, 0);
    }
  }
}

// A committed change repeated with its key, body and the version it was
// planned on is a replay: nothing written, "replayed", "changed" left out.
TEST_F(ModuleTest, ReplayBeforeTheVersionTest) {
  DevicePolicyApplyRequest req = Block("retry-1");
  // The version is taken before the change. After the first commit it no longer matches, so the
  // replay only passes because the key is looked up before the version test.
  req.expected_version = devicePolicyVersion(&store_->policy);
  auto first = module_.Apply(Context::Background(), req);
  ASSERT_TRUE(first && first->result && first->result->changed) << (first ? Text(*first) : first.error().text());
  ASSERT_EQ(store_->applies, 1);

  auto again = module_.Apply(Context::Background(), req);
  ASSERT_TRUE(again && again->result);
  EXPECT_FALSE(again->result->error) << Text(*again);
  EXPECT_FALSE(again->result->changed);
  ASSERT_TRUE(again->result->transaction);
  EXPECT_TRUE(again->result->transaction->replayed);
  EXPECT_EQ(again->result->transaction->status, "committed");
  EXPECT_EQ(store_->applies, 1);
  // The replay took neither a snapshot nor a write.
  EXPECT_EQ(store_->backups, 1);

  // The same key with another body (and the current version).
  DevicePolicyApplyRequest other = req;
  other.access->network_access = true;
  // Same key, different body. The version is cleared so only the key can cause the refusal, and
  // the reply reports the committed record.
  other.expected_version.clear();
  auto conflict = module_.Apply(Context::Background(), other);
  ASSERT_TRUE(conflict && conflict->result && conflict->result->error);
  EXPECT_EQ(conflict->result->error->code, "conflict");
  EXPECT_EQ(conflict->result->error->message, "idempotency key was already used for a different change");
  ASSERT_TRUE(conflict->result->transaction);
  EXPECT_EQ(conflict->result->transaction->status, "committed");

  // Without a key the stale version is refused.
  DevicePolicyApplyRequest untracked = req;
  // Without a key nothing can be replayed, so the old version is refused.
  untracked.idempotency_key.clear();
  untracked.access->network_access = true;
  auto stale = module_.Apply(Context::Background(), untracked);
  ASSERT_TRUE(stale && stale->result && stale->result->error);
  EXPECT_EQ(stale->result->error->message, "device restrictions changed; plan again");
  EXPECT_EQ(store_->applies, 1);

  // A replay of a change that was rolled back asks for review.
  store_->apply_err = "boom";
  DevicePolicyApplyRequest failing = Block("retry-2");
  failing.access->network_access = true;
  // The stored policy is set to blocked, so the allow request is a real change that reaches the
  // failing Apply.
  store_->policy.access->network_access = false;
  auto failed = module_.Apply(Context::Background(), failing);
  ASSERT_TRUE(failed && failed->result && failed->result->error);
  EXPECT_EQ(failed->result->error->code, "rolled_back");
  // Repeating the rolled-back key does not write again, and the total of 2 applies confirms it:
  // one from the first commit and one from the failed attempt.
  auto review = module_.Apply(Context::Background(), failing);
  ASSERT_TRUE(review && review->result && review->result->error);
  EXPECT_EQ(review->result->error->code, "rolled_back");
  EXPECT_EQ(review->result->error->message, "previous transaction requires review");
  EXPECT_EQ(store_->applies, 2);
}

TEST_F(ModuleTest, GetTrimsAndRefusesAsReplies) {
  // Leading spaces and a trailing tab are both trimmed before the store is asked.
  auto r = module_.Get(Context::Background(), std::string(" ") + kID + "\t");
  ASSERT_TRUE(r);
  EXPECT_TRUE(Text(*r).starts_with(R"({"result":{"policy":{"deviceId":"mac:aa)")) << Text(*r);
  ASSERT_TRUE(r->result && r->result->policy);
  EXPECT_EQ(r->result->policy->version, devicePolicyVersion(&store_->policy));
  // A blank id produces the whole refusal reply with its envelope fields; this pins its exact
  // JSON.
  EXPECT_EQ(Text(*module_.Get(Context::Background(), "  ")),
            R"({"error":"deviceId is required","scope":"device_policy","success":-1,)"
            R"("result":{"error":{"code":"validation_failed","message":"deviceId is required"}}})");
  auto missing = module_.Get(Context::Background(), "mac:other");
  ASSERT_TRUE(missing && missing->result && missing->result->error);
  EXPECT_EQ(missing->result->error->message, "device was not found");
  // A Get refusal never carries a transaction.
  EXPECT_FALSE(missing->result->transaction);

  // With a null store every call fails as a Result instead of returning a reply.
  DevicePolicyModule none(nullptr, journal_);
  EXPECT_FALSE(none.Get(Context::Background(), kID));
  EXPECT_FALSE(none.ListRules(Context::Background()));
  EXPECT_FALSE(none.Apply(Context::Background(), Block()));
  // A ListRules failure in the store fails the module's ListRules as well.
  store_->rules_err = "static list unavailable";
  EXPECT_FALSE(module_.ListRules(Context::Background()));
}

TEST_F(ModuleTest, Plan) {
  auto plan = [&](DevicePolicyApplyRequest req) {
    auto r = module_.Plan(Context::Background(), req);
    EXPECT_TRUE(r && r->result);
    return json::Encode(json::ToValue(*r)).value_or("");
  };
  const std::string version = devicePolicyVersion(&store_->policy);
  // A plan for the untracked Block request. Version and rollbackPoint are both the current
  // version, and the access change lists firewall as the service to reload.
  EXPECT_EQ(plan(Block("")), R"({"result":{"deviceId":"mac:aa:bb:cc:dd:ee:01","kind":"access",)"
                             R"("currentAccess":{"networkAccess":true},"desiredAccess":{"networkAccess":false},)"
                             R"("changes":[{"kind":"access","description":"change device usage restriction"}],)"
                             R"("reloadServices":["firewall"],"recoveryAction":"restore_task_snapshot","version":")" +
                                 version + R"(","rollbackPoint":")" + version + R"(","canApply":true}})");
  // On a validation failure the plan leaves deviceId, kind, version and rollbackPoint empty, lists
  // no changes or services, and sets canApply to false.
  EXPECT_EQ(plan({.device_id = "", .kind = "speed"}),
            R"({"result":{"deviceId":"","kind":"","changes":[],"reloadServices":[],)"
            R"("recoveryAction":"restore_task_snapshot","version":"","rollbackPoint":"","canApply":false,)"
            R"("error":{"code":"validation_failed","message":"deviceId is required"}}})");
  // Unchanged speed: no change, still applicable; a non-eqos provider
  // reloads nothing.
  store_->policy.rate_limit = models::RateLimitEnforcement{.provider = "bandix", .canApply = true};
  // The requested speed is disabled, like the stored one, so the plan finds nothing to change
  // despite the negative upload value.
  auto speed = module_.Plan(Context::Background(), {.device_id = kID, .kind = "speed",
                                                    .speed = models::DeviceSpeedPolicy{.upload_speed = -1}});
  ASSERT_TRUE(speed && speed->result);
  EXPECT_TRUE(speed->result->changes.empty());
  EXPECT_TRUE(speed->result->reload_services.empty());
  EXPECT_TRUE(speed->result->can_apply);
  // Static passes its tests, then is refused with the version kept.
  auto reserve = module_.Plan(Context::Background(),
                              {.device_id = kID, .kind = "static",
                               .static_policy = models::DeviceStaticPolicy{.enabled = true, .assigned_ip = "192.168.1.5"}});
  // A static request passes the checks and is then refused by Plan. The reply keeps the version
  // and sets can_apply to false.
  ASSERT_TRUE(reserve && reserve->result && reserve->result->error);
  EXPECT_EQ(reserve->result->error->message, "address reservations are planned through DeviceNetworkPolicy");
  EXPECT_EQ(reserve->result->version, version);
  EXPECT_FALSE(reserve->result->can_apply);
  EXPECT_EQ(store_->applies, 0);
  // Plan never creates the journal file.
  EXPECT_FALSE(ReadFile(dir_.file("journal.json")));
}

// Inside a group batch the module runs unlocked, and "changed" reports the
// policy as read before the batch writes.
TEST_F(ModuleTest, BatchTakesNoLock) {
  // The accumulator in the context is what marks the Apply as part of a group batch.
  auto acc = newGroupBatchAccumulator(1);
  Context batch = Context::WithValue<groupBatchContextKey>(Context::Background(), acc);
  // The batch holds the package; taking it again here would deadlock.
  ports::PackageLock held = ports::LockPackage("firewall");
  auto r = module_.Apply(batch, Block(""));
  ASSERT_TRUE(r && r->result) << (r ? "" : r.error().text());
  // changed is true because it compares against the policy as read before the batch writes
  // anything.
  EXPECT_TRUE(r->result->changed);
}

}  // namespace
}  // namespace tl::devicepolicy
