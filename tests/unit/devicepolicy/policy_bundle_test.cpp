/*
 * Tests the policy bundle module's export, dry-run planning and confirmed apply of device groups
 * and traffic quotas, using a real JSON group file and traffic insights file in a temporary
 * directory. The fixture builds a traffic insights module and a device group module over one
 * store, plus the bundle module over both, all driven by one fake clock. Device access and quotas
 * go through PortApplier onto a fake device policy port, and outcomes are recorded by a fake audit
 * recorder. The usual flow is to export, edit the bundle, plan it to get its checksum and group
 * version, then apply, and check files, port calls and audit events.
 */
#include "devicepolicy/policy_bundle.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "common/time_at.h"
#include "common/zone_scope.h"
#include "core/read_file.h"
#include "core/timefmt.h"
#include "fakes/core/fake_clock.h"
#include "fakes/ports/fake_audit_recorder.h"
#include "fakes/ports/fake_device_policy.h"
#include "json/record.h"

namespace tl::devicepolicy {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tl::testing::IsOk;
using tl::testing::TempDir;
using namespace std::chrono_literals;

// Device ids used as quota keys and group members; in kGroups only kB belongs to a group ("kids"),
// so kA starts with no group.
constexpr const char* kA = "mac:02:00:00:00:00:0a";
constexpr const char* kB = "mac:02:00:00:00:00:0b";
// The error message the bundle apply is expected to return when lifting a quota block through the
// device policy port fails.
constexpr const char* kRestoreFailed = "could not restore network access before disabling quota";

using tl::testing::At;

using FakeAudit = tl::fakes::FakeAuditRecorder;

// Puts a device's managed access through the device policy port and its
// managed quota through the insights, as the real applier does (both take
// their modules' own locks).
class PortApplier final : public groupPolicyApplier {
 public:
  PortApplier(std::shared_ptr<ports::DevicePolicyPort> policy) : policy_(std::move(policy)) {}
  // Managed access goes to the device policy port first, then managed quota goes to the insights
  // module. A failed Result, an empty result or an error inside it returns Fail at once, so a
  // refused access skips the quota step.
  Status Apply(const Context& ctx, const EffectiveGroupPolicy& p) override {
    // Linear search of the policy's managed aspect names; an aspect absent from p.managed is left
    // untouched.
    auto manages = [&](const char* aspect) { return std::ranges::find(p.managed, aspect) != p.managed.end(); };
    if (manages(kAspectAccess)) {
      models::DevicePolicyApplyRequest req{.device_id = p.device_id, .kind = "access",
                                           .access = models::DeviceAccessPolicy{.network_access = p.network_access}};
      auto r = policy_->Apply(ctx, req);
      if (!r || !r->result || r->result->error) return Fail("access refused");
    }
    // insights_ stays null until AttachTrafficInsights, and until then a managed quota aspect is
    // skipped without error.
    if (manages(kAspectQuota) && insights_) {
      traffic::TrafficQuotaRequest q{.device_id = p.device_id, .enabled = p.quota.enabled, .period = p.quota.period,
                                     .limit_bytes = p.quota.limit_bytes, .action = p.quota.action};
      auto r = insights_->SetQuota(ctx, q);
      if (!r || !r->result || r->result->error) return Fail("quota refused");
    }
    return Ok();
  }
  void AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule> insights) override {
    insights_ = std::move(insights);
  }

 private:
  std::shared_ptr<ports::DevicePolicyPort> policy_;
  std::shared_ptr<traffic::TrafficInsightsModule> insights_;
};

// A group store that is not the file store (reads go to the file store).
class OtherStore final : public policystore::DeviceGroupStore {
 public:
  // The inner store is not owned. Every call is forwarded, so reads and writes behave exactly as
  // the file store's. Only the type differs, and ApplyChecksInOrder relies on that to get the
  // "store is unavailable" refusal.
  explicit OtherStore(policystore::JsonDeviceGroupStore* inner) : inner_(inner) {}
  Result<policystore::DeviceGroupState> Mutate(const Context& ctx, const policystore::DeviceGroupMutationRequest& req,
                                               std::string_view v) override {
    return inner_->Mutate(ctx, req, v);
  }
  Result<policystore::DeviceGroupState> Read(const Context& ctx) override { return inner_->Read(ctx); }

 private:
  policystore::JsonDeviceGroupStore* inner_;
};

// Fails the writes of one file while `fail` is set (tests run as root, so
// file modes would not stop them).
struct FailingWriter {
  // Set and cleared by tests between applies; while true, every write through a closure from fn is
  // refused.
  std::atomic<bool> fail{false};
  // Counts refused writes, so a test can prove that a write was not attempted after an earlier
  // failure.
  std::atomic<int> failed{0};
  // The closure holds `this`, so the writer must outlive any store built with it; the fixture
  // declares both writers before the store and modules. While fail is false, writes go through
  // WriteFileAtomic unchanged.
  PersistFn fn(std::string text) {
    return [this, text](const std::string& path, std::string_view data) -> Status {
      if (fail) {
        ++failed;
        return Fail(text);
      }
      return WriteFileAtomic(path, data);
    };
  }
};

// A group with members and schedules, a device policy and a global policy.
constexpr const char* kGroups = R"({"schemaVersion":1,
  "globalPolicy":{"speed":{"enabled":true,"uploadSpeed":5,"downloadSpeed":20},"schedules":null},
  "groups":[{"id":"kids","name":"Kids","priority":5,"members":["mac:02:00:00:00:00:0b"],
             "policy":{"access":true,"schedules":[{"id":"night","enabled":true,"days":[0,6],"startMinute":1320,
                       "endMinute":420,"action":"block"}]}},
            {"id":"tv","name":"TV","priority":9,"members":null,"policy":{"schedules":[]}}],
  "devicePolicies":{"mac:02:00:00:00:00:0c":{"targetId":"self","schedules":null}}})";

// Each test starts from SetUp's modules over an empty directory; Build can rebuild them over
// another store, and the other members stay the same.
class PolicyBundleTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }

  // Dependents are released before what they hold (bundles, then groups, then insights), and the
  // three are then rebuilt in the reverse order. A null store means the fixture's file store.
  void Build(policystore::DeviceGroupStore* store = nullptr) {
    bundles_.reset();
    groups_.reset();
    insights_.reset();
    // The insights module writes through insights_writer_, which fails with "disk full", and uses
    // the fake device policy port and the fake clock.
    insights_ = std::make_shared<traffic::TrafficInsightsModule>(
        traffic::TrafficInsightsFileStore(insights_path_, insights_writer_.fn("disk full")),
        traffic::TrafficInsightsOptions{.policy = policy_, .clock = clock_.clock()});
    groups_ = std::make_shared<DeviceGroupModule>(store ? store : &store_, applier_,
                                                  DeviceGroupModuleOptions{.clock = clock_.clock()});
    // Attaching insights lets group policies that set quotas reach the insights module; the last
    // test checks that reconciliation.
    groups_->AttachTrafficInsights(insights_);
    bundles_ = std::make_unique<PolicyBundleModule>(groups_, insights_, audit_, clock_.clock());
  }

  void SeedGroups(std::string_view json_text) {
    policystore::DeviceGroupDocument doc;
    ASSERT_THAT(json::Decode(json_text, doc), IsOk());
    // Written through store_, so groups_writer_.fail must be false when seeding.
    ASSERT_THAT(store_.Replace(std::move(doc), ""), IsOk());
  }
  // The insights file as given, read on the module's first use.
  void SeedInsights(std::string_view quotas, std::string_view runtime) {
    // Braces are doubled for fmt. quotas and runtime are inserted raw as JSON objects, and the
    // other collections stay empty. The file is written directly, bypassing insights_writer_.
    ASSERT_THAT(WriteFileAtomic(insights_path_, fmt::format(R"({{"schemaVersion":1,"hourly":{{}},"daily":{{}},)"
                                                             R"("monthly":{{}},"baselines":{{}},"baselineSeen":{{}},)"
                                                             R"("quotas":{},"quotaRuntime":{}}})",
                                                             quotas, runtime)),
                IsOk());
  }
  // One enabled daily quota of 1000 bytes. Callers also use id as the map key, because
  // PlanningRefusals shows that a key different from deviceId is refused.
  static std::string Quota(const std::string& id, std::string_view action = "block") {
    return fmt::format(R"({{"deviceId":"{}","enabled":true,"period":"daily","limitBytes":1000,"action":"{}"}})", id,
                       action);
  }

  // On a failed export the EXPECT records the failure and a null Value is returned, so the test
  // body goes on.
  json::Value ExportJSON() {
    auto out = bundles_->Export(ctx_);
    EXPECT_THAT(out, IsOk());
    return out && out->result && out->result->bundle ? json::ToValue(*out->result->bundle) : json::Value();
  }
  // The body is dumped in the failure message so a bad request shows what was sent.
  static PolicyImportRequest Request(const json::Value& body) {
    PolicyImportRequest req;
    EXPECT_THAT(json::Read(body, req, ""), IsOk()) << body.dump();
    return req;
  }
  // On failure an empty result is returned, so tests see an absent plan and error instead of
  // crashing.
  PolicyBundleResult Plan(const json::Value& body) {
    PolicyImportRequest req = Request(body);
    auto out = bundles_->ImportPlan(ctx_, &req);
    EXPECT_THAT(out, IsOk());
    return out && out->result ? *out->result : PolicyBundleResult{};
  }
  // Same pattern as Plan, but through ImportApply, which writes only for a confirmed request.
  PolicyBundleResult Apply(const json::Value& body) {
    PolicyImportRequest req = Request(body);
    auto out = bundles_->ImportApply(ctx_, &req);
    EXPECT_THAT(out, IsOk());
    return out && out->result ? *out->result : PolicyBundleResult{};
  }
  // The confirmed request for a bundle, with the checksum and version of its
  // dry run.
  json::Value Confirmed(const json::Value& bundle) {
    PolicyBundleResult plan = Plan({{"bundle", bundle}});
    EXPECT_TRUE(plan.plan) << (plan.error ? plan.error->message : "");
    if (!plan.plan) return {};
    // These four fields are what apply checks: confirmed first, then the checksum, then the group
    // version.
    return {{"bundle", bundle},
            {"expectedGroupVersion", plan.plan->group_version},
            {"planChecksum", plan.plan->checksum},
            {"confirmed", true}};
  }
  // Produces "code: message", the exact form of the expected strings in the tests below.
  static std::string Error(const PolicyBundleResult& r) {
    return r.error ? r.error->code + ": " + r.error->message : "no error";
  }
  // "<missing>" lets a test assert that a file was never created.
  std::string GroupsFile() { return ReadFile(store_.path()).value_or("<missing>"); }
  std::string InsightsFile() { return ReadFile(insights_path_).value_or("<missing>"); }
  // Reads the module's in-memory document, not the file on disk.
  traffic::TrafficInsightsDocument InsightsDocument() {
    auto doc = insights_->DocumentCopy();
    EXPECT_THAT(doc, IsOk());
    return doc ? *doc : traffic::TrafficInsightsDocument{};
  }

  Context ctx_ = Context::Background();
  // Runs each test under the "UTC" zone, so exported stamps such as exportedAt read as Z times.
  tl::testing::ZoneScope zone_{"UTC"};
  TempDir dir_;
  FailingWriter groups_writer_;
  FailingWriter insights_writer_;
  // Declared after dir_ and groups_writer_, since it uses both at construction.
  policystore::JsonDeviceGroupStore store_{dir_.file("device-groups.json"), groups_writer_.fn("groups disk full")};
  std::string insights_path_ = dir_.file("traffic-insights.json");
  // This instant is the exportedAt stamp expected in the first test.
  tl::testing::FakeClock clock_{At("2026-01-05T08:00:01Z")};
  std::shared_ptr<fakes::FakeDevicePolicy> policy_ = std::make_shared<fakes::FakeDevicePolicy>();
  // The applier shares policy_, so tests can read policy_->applies and policy_->access to see what
  // imports pushed to devices.
  std::shared_ptr<PortApplier> applier_ = std::make_shared<PortApplier>(policy_);
  std::shared_ptr<FakeAudit> audit_ = std::make_shared<FakeAudit>();
  std::shared_ptr<traffic::TrafficInsightsModule> insights_;
  std::shared_ptr<DeviceGroupModule> groups_;
  std::unique_ptr<PolicyBundleModule> bundles_;
};

// Collections come out as [] and {} rather than null even with no files at all, and the export
// does not create the group file.
TEST_F(PolicyBundleTest, EmptyRouterExportsEmptyCollectionsNeverNull) {
  EXPECT_EQ(ExportJSON().dump(),
            R"({"schemaVersion":1,"scope":"device_groups_and_quotas","exportedAt":"2026-01-05T08:00:01Z",)"
            R"("groups":[],"devicePolicies":{},"quotas":{}})");
  EXPECT_EQ(GroupsFile(), "<missing>") << "an export writes nothing";
}

// An export imported unchanged: the plan shows the group version in force
// and the counts; the apply changes nothing at all.
TEST_F(PolicyBundleTest, RoundTripUnchangedWritesNothing) {
  SeedGroups(kGroups);
  // kA has one quota and a runtime entry marking it blocked, with access to restore afterwards.
  SeedInsights(fmt::format(R"({{"{}":{}}})", kA, Quota(kA)),
               fmt::format(R"({{"{}":{{"periodStart":"2026-01-05T00:00:00Z","blocked":true,"restoreAccess":true}}}})",
                           kA));
  json::Value bundle = ExportJSON();
  // Nulls in the stored groups survive export: the global schedules and the members of "tv" stay
  // null.
  EXPECT_EQ(bundle["globalPolicy"]["schedules"], nullptr);
  EXPECT_EQ(bundle["groups"][1]["members"], nullptr);
  EXPECT_EQ(bundle["quotas"][kA]["limitBytes"], 1000);

  PolicyBundleResult plan = Plan({{"bundle", bundle}});
  ASSERT_TRUE(plan.plan) << Error(plan);
  EXPECT_TRUE(plan.plan->can_apply);
  // The plan reports the version the store holds now, which Confirmed echoes back as
  // expectedGroupVersion.
  EXPECT_EQ(plan.plan->group_version, store_.Read(ctx_)->version);
  // Two groups ("kids", "tv"), one device policy (the 0c device) and one quota (kA).
  EXPECT_EQ(plan.plan->group_count, 2);
  EXPECT_EQ(plan.plan->device_policy_count, 1);
  EXPECT_EQ(plan.plan->quota_count, 1);
  EXPECT_THAT(plan.plan->warnings, ElementsAre(kPolicyImportWarning));
  // The checksum is 64 lowercase hex characters.
  EXPECT_EQ(plan.plan->checksum.size(), 64u);
  EXPECT_EQ(plan.plan->checksum.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string groups_before = GroupsFile();
  const std::string insights_before = InsightsFile();
  PolicyBundleResult done = Apply(Confirmed(bundle));
  ASSERT_FALSE(done.error) << Error(done);
  // With nothing changed, the serialized result omits "changed" entirely, and the returned plan
  // equals the dry run's.
  EXPECT_FALSE(json::ToValue(done).contains("changed"));
  EXPECT_EQ(done.plan, plan.plan);
  EXPECT_EQ(GroupsFile(), groups_before);
  EXPECT_EQ(InsightsFile(), insights_before);
  // An unchanged quota keeps its runtime, so the device stays blocked and no restore is pushed to
  // the port.
  EXPECT_TRUE(InsightsDocument().quota_runtime.at(kA).blocked) << "the quota runtime is kept";
  EXPECT_THAT(policy_->applies, IsEmpty()) << "nothing restored";
  EXPECT_THAT(audit_->events, IsEmpty());
}

// Each case edits a fresh copy of one exported bundle and plans it alone. It expects either a plan
// with no error, or the exact "code: message" with no plan.
TEST_F(PolicyBundleTest, PlanningRefusals) {
  SeedGroups(kGroups);
  const json::Value base = ExportJSON();
  // Copies base on every call, so the edits of one case never leak into another.
  auto with = [&](const std::function<void(json::Value&)>& edit) {
    json::Value b = base;
    edit(b);
    return json::Value{{"bundle", b}};
  };
  // n distinct valid quotas, each keyed by its own deviceId. The id comes from i, so i = 300 gives
  // 300/256 = 1 and 300%256 = 44, which is "mac:02:00:00:00:01:2c".
  auto quotas = [](int n) {
    json::Value q = json::Value::object();
    for (int i = 0; i < n; ++i) {
      std::string id = fmt::format("mac:02:00:00:00:{:02x}:{:02x}", i / 256, i % 256);
      q[id] = {{"deviceId", id}, {"enabled", true}, {"period", "weekly"}, {"limitBytes", 1}, {"action", "notify"}};
    }
    return q;
  };
  // Replaces the whole quota map with one record under key, which may differ from the record's
  // deviceId.
  auto bad_quota = [&](const std::string& key, json::Value q) {
    return with([=](json::Value& b) { b["quotas"] = {{key, q}}; });
  };
  json::Value good_quota = {{"deviceId", kA}, {"enabled", true}, {"period", "daily"}, {"limitBytes", 5},
                            {"action", "block"}};
  // good_quota with one field replaced, kept under kA's key so only that field can cause a
  // refusal.
  auto changed = [&](const char* key, json::Value v) {
    json::Value q = good_quota;
    q[key] = std::move(v);
    return bad_quota(kA, q);
  };
  struct Case {
    const char* name;
    json::Value body;
    std::string want;  // "code: message", or "" for a plan
  };
  const std::string collections = "validation_failed: bundle collections are required";
  const std::string incompatible = "incompatible_version: unsupported policy bundle version or scope";
  const std::string invalid_quota = "validation_failed: invalid quota record";
  // The limit sits at 512 quotas: 512 plans and 513 is refused. The scope check is case-sensitive.
  // A blank key and deviceId get their own message rather than the generic record error.
  std::vector<Case> cases = {
      {"no bundle", json::Value::object(), "validation_failed: bundle is required"},
      {"null bundle", {{"bundle", nullptr}}, "validation_failed: bundle is required"},
      {"schema 2", with([](json::Value& b) { b["schemaVersion"] = 2; }), incompatible},
      {"no schema", with([](json::Value& b) { b.erase("schemaVersion"); }), incompatible},
      {"scope case", with([](json::Value& b) { b["scope"] = "Device_groups_and_quotas"; }), incompatible},
      {"groups null", with([](json::Value& b) { b["groups"] = nullptr; }), collections},
      {"groups absent", with([](json::Value& b) { b.erase("groups"); }), collections},
      {"policies null", with([](json::Value& b) { b["devicePolicies"] = nullptr; }), collections},
      {"quotas absent", with([](json::Value& b) { b.erase("quotas"); }), collections},
      {"all empty",
       with([](json::Value& b) {
         // Empty collections pass where null or absent ones fail, and an absent globalPolicy is
         // accepted.
         b["groups"] = json::Value::array();
         b["devicePolicies"] = json::Value::object();
         b.erase("globalPolicy");
       }),
       ""},
      {"null group", with([](json::Value& b) { b["groups"].push_back(nullptr); }),
       "validation_failed: invalid device group record"},
      {"blank name", with([](json::Value& b) { b["groups"][0]["name"] = "  "; }),
       "validation_failed: group id and name are required"},
      {"duplicate group", with([](json::Value& b) { b["groups"].push_back(b["groups"][0]); }),
       "validation_failed: invalid device group record"},
      {"bad policy key", with([](json::Value& b) { b["devicePolicies"][" x"] = {{"schedules", nullptr}}; }),
       "validation_failed: invalid device policy record"},
      {"bad speed", with([](json::Value& b) { b["globalPolicy"]["speed"]["uploadSpeed"] = 0; }),
       "validation_failed: speed limits must be greater than zero"},
      {"512 quotas", with([&](json::Value& b) { b["quotas"] = quotas(512); }), ""},
      {"513 quotas", with([&](json::Value& b) { b["quotas"] = quotas(513); }),
       "capacity_exceeded: traffic quota limit reached"},
      // Counted before any quota is looked at.
      {"513 with a null one",
       with([&](json::Value& b) {
         // 512 valid records plus a null one make 513 entries.
         b["quotas"] = quotas(512);
         b["quotas"]["mac:02:00:00:00:ff:ff"] = nullptr;
       }),
       "capacity_exceeded: traffic quota limit reached"},
      {"null quota", bad_quota(kA, nullptr), invalid_quota},
      {"another device's key", bad_quota(kB, good_quota), invalid_quota},
      {"no device id", changed("deviceId", ""), invalid_quota},
      {"invalid key", bad_quota(" x", [&] {
         // The key matches deviceId here, so the refusal comes from the id's form and not from a
         // key mismatch.
         json::Value q = good_quota;
         q["deviceId"] = " x";
         return q;
       }()),
       "validation_failed: deviceId is required"},
      {"bad period", changed("period", "hourly"), "validation_failed: period must be daily, weekly or monthly"},
      {"zero limit", changed("limitBytes", 0), "validation_failed: limitBytes must be greater than zero"},
      {"bad action", changed("action", "drop"), "validation_failed: action must be notify or block"},
      {"disabled anything", changed("enabled", false), ""},
  };
  json::Value stale = with([](json::Value&) {});
  // Planning also checks a supplied version; this one does not match the seeded store's version,
  // so the plan is refused as a conflict.
  stale["expectedGroupVersion"] = "0000";
  cases.push_back({"stale version", stale, "conflict: device groups changed; export again before importing"});
  for (const Case& c : cases) {
    PolicyBundleResult r = Plan(c.body);
    if (c.want.empty()) {
      EXPECT_TRUE(r.plan && !r.error) << c.name << ": " << Error(r);
    } else {
      EXPECT_EQ(Error(r), c.want) << c.name;
      EXPECT_FALSE(r.plan) << c.name;
    }
  }
}

// Apply's own checks, in their order, after a plan that passes.
TEST_F(PolicyBundleTest, ApplyChecksInOrder) {
  SeedGroups(kGroups);
  json::Value bundle = ExportJSON();
  bundle["groups"][0]["name"] = "Children";
  const json::Value good = Confirmed(bundle);
  auto edited = [&](const char* key, json::Value v) {
    json::Value b = good;
    b[key] = std::move(v);
    return b;
  };
  const std::string confirm = "confirmation_required: apply requires a confirmed dry-run bundle";
  const std::string checksum = "conflict: bundle changed after dry-run; preview it again before applying";
  const std::string version = "conflict: device groups changed after dry-run; preview them again before applying";
  // Each edit breaks one field of the otherwise good confirmed request.
  EXPECT_EQ(Error(Apply(edited("confirmed", false))), confirm);
  // Unconfirmed comes first, whatever else is wrong.
  json::Value all_wrong = edited("confirmed", false);
  all_wrong["planChecksum"] = "";
  EXPECT_EQ(Error(Apply(all_wrong)), confirm);
  EXPECT_EQ(Error(Apply(edited("planChecksum", ""))), checksum);
  // A well-formed but wrong checksum is refused the same way as an empty one.
  EXPECT_EQ(Error(Apply(edited("planChecksum", std::string(64, 'a')))), checksum);
  // An empty version passes planning but not here.
  EXPECT_EQ(Error(Apply(edited("expectedGroupVersion", ""))), version);
  // Taken after the refused applies, so the next comparison shows that the store-type refusal also
  // writes nothing.
  const std::string before = GroupsFile();

  OtherStore other(&store_);
  // Modules rebuilt over a store that is not the file store, though it reads and writes the same
  // file.
  Build(&other);
  EXPECT_EQ(Error(Apply(good)), "unavailable: policy import store is unavailable");
  EXPECT_EQ(GroupsFile(), before);
  EXPECT_THAT(audit_->events, IsEmpty());
}

// Rebuilds objects with their keys inserted in reverse iteration order and keeps arrays in order,
// recursively. The ASSERT_NE in the test relies on json::Value dumping keys in insertion order.
json::Value Reordered(const json::Value& v) {
  if (v.is_object()) {
    json::Value out = json::Value::object();
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    std::reverse(keys.begin(), keys.end());
    for (const std::string& k : keys) out[k] = Reordered(v.at(k));
    return out;
  }
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& e : v) out.push_back(Reordered(e));
    return out;
  }
  return v;
}

// The checksum depends on content, not on the key order the client wrote;
// lists keep their order and count.
TEST_F(PolicyBundleTest, ChecksumIgnoresKeyOrderOnly) {
  SeedGroups(kGroups);
  SeedInsights(fmt::format(R"({{"{}":{},"{}":{}}})", kA, Quota(kA), kB, Quota(kB, "notify")), "{}");
  json::Value bundle = ExportJSON();
  const std::string sum = Plan({{"bundle", bundle}}).plan->checksum;
  json::Value reordered = Reordered(bundle);
  ASSERT_NE(reordered.dump(), bundle.dump());
  EXPECT_EQ(Plan({{"bundle", reordered}}).plan->checksum, sum);
  json::Value swapped = bundle;
  // Swapping the two groups keeps every key but changes list order, and that changes the checksum.
  std::swap(swapped["groups"][0], swapped["groups"][1]);
  EXPECT_NE(Plan({{"bundle", swapped}}).plan->checksum, sum);
  json::Value longer = bundle;
  longer["groups"][1]["members"] = {kA};
  EXPECT_NE(Plan({{"bundle", longer}}).plan->checksum, sum);
  json::Value restamped = bundle;
  // Only the export stamp differs, which shows that no field is left out of the checksum.
  restamped["exportedAt"] = "2020-01-01T00:00:00Z";
  EXPECT_NE(Plan({{"bundle", restamped}}).plan->checksum, sum) << "the stamp is part of the bytes";

  // A plan of one order confirms an apply of the other.
  json::Value req = Confirmed(reordered);
  req["bundle"] = longer;
  req["planChecksum"] = Plan({{"bundle", Reordered(longer)}}).plan->checksum;
  PolicyBundleResult done = Apply(req);
  // The apply goes through and reports a change, since one member was added to "tv".
  EXPECT_TRUE(done.changed) << Error(done);
}

// A failed quota save puts the group file back; a failed group write changes
// nothing; both failing says so.
TEST_F(PolicyBundleTest, FailedWritesChangeNothing) {
  SeedGroups(kGroups);
  SeedInsights(fmt::format(R"({{"{}":{}}})", kA, Quota(kA)),
               fmt::format(R"({{"{}":{{"periodStart":"2026-01-05T00:00:00Z","notified":true}}}})", kA));
  json::Value bundle = ExportJSON();
  // Dropping "kids" and all quotas makes both files change on apply.
  bundle["groups"].erase(0);
  bundle["quotas"] = json::Value::object();
  const json::Value req = Confirmed(bundle);
  const std::string groups_before = GroupsFile();
  const std::string version_before = store_.Read(ctx_)->version;
  // Copies of both stores' state before the failed applies, to prove they come out identical.
  const traffic::TrafficInsightsDocument insights_before = InsightsDocument();

  insights_writer_.fail = true;
  // The group write succeeds, the quota save fails, and the group file is put back with its
  // version unchanged.
  EXPECT_EQ(Error(Apply(req)), "apply_failed: disk full");
  EXPECT_EQ(GroupsFile(), groups_before);
  EXPECT_EQ(store_.Read(ctx_)->version, version_before);
  EXPECT_EQ(InsightsDocument(), insights_before);

  groups_writer_.fail = true;
  // With both writers failing, the group error is reported and the quota save is never attempted,
  // so the failed count stays at the 1 from the first apply.
  EXPECT_EQ(Error(Apply(req)), "apply_failed: groups disk full") << "the group write comes first";
  EXPECT_EQ(insights_writer_.failed, 1) << "no quota save after a failed group write";
  EXPECT_EQ(InsightsDocument(), insights_before);

  // Only the restore of the groups fails: the import's groups stay written.
  groups_writer_.fail = false;
  std::atomic<int> group_writes{0};
  // The first write (the import's groups) succeeds and every later one (the restore) fails, while
  // insights_writer_ still fails.
  policystore::JsonDeviceGroupStore flaky(store_.path(), [&](const std::string& path, std::string_view data) {
    if (++group_writes > 1) return Status(Fail("read-only"));
    return WriteFileAtomic(path, data);
  });
  Build(&flaky);
  // The result names both the save failure and the restore failure, and the insights document is
  // still unchanged.
  EXPECT_EQ(Error(Apply(req)), "rollback_failed: disk full; rollback failed: read-only");
  EXPECT_EQ(InsightsDocument(), insights_before);
  EXPECT_THAT(audit_->events, IsEmpty());
}

// A device blocked by its quota gets its stored access back before anything
// is written; when that fails the import stops there.
TEST_F(PolicyBundleTest, QuotaBlockIsLiftedBeforeTheImportWrites) {
  // No groups are seeded. kA is quota-blocked and kB was only notified, so only kA has access to
  // lift.
  SeedInsights(fmt::format(R"({{"{}":{}}})", kA, Quota(kA)),
               fmt::format(R"({{"{}":{{"periodStart":"2026-01-05T00:00:00Z","blocked":true}},)"
                           R"("{}":{{"periodStart":"2026-01-05T00:00:00Z","notified":true}}}})",
                           kA, kB));
  json::Value bundle = ExportJSON();
  bundle["quotas"] = json::Value::object();
  const json::Value req = Confirmed(bundle);

  // The port refuses, so the restore fails before any write: no group file, and kA's quota and
  // block stay.
  policy_->fail = true;
  EXPECT_EQ(Error(Apply(req)), std::string("apply_failed: ") + kRestoreFailed);
  EXPECT_EQ(GroupsFile(), "<missing>");
  EXPECT_TRUE(InsightsDocument().quota_runtime.at(kA).blocked);
  EXPECT_TRUE(InsightsDocument().quotas.count(kA));

  policy_->fail = false;
  policy_->applies.clear();
  // The same request applies once the port works again.
  PolicyBundleResult done = Apply(req);
  ASSERT_TRUE(done.changed) << Error(done);
  // The stored "restoreAccess" (false here: the device had no access before
  // its quota blocked it), for the blocked device only.
  EXPECT_THAT(policy_->applies, ElementsAre(std::pair<std::string, bool>(kA, false)));
  // Importing an empty quota map removes kA's quota and its runtime.
  EXPECT_THAT(InsightsDocument().quota_runtime, IsEmpty());
  EXPECT_THAT(InsightsDocument().quotas, IsEmpty());
}

// Blocked by its quota, then by a group: with the quota gone the device
// must still end blocked, though the quota restore opened it.
TEST_F(PolicyBundleTest, GroupBlockIsPutBackAfterTheQuotaRestore) {
  // kA is quota-blocked with access to restore on lift.
  SeedInsights(fmt::format(R"({{"{}":{}}})", kA, Quota(kA)),
               fmt::format(R"({{"{}":{{"periodStart":"2026-01-05T00:00:00Z","blocked":true,"restoreAccess":true}}}})",
                           kA));
  // The port shows kA without access, and group "g" then blocks it too.
  policy_->access[kA] = false;
  policystore::DeviceGroupMutationRequest block;
  ASSERT_THAT(json::Decode(fmt::format(R"({{"action":"upsert_group","group":{{"id":"g","name":"G",)"
                                       R"("members":["{}"],"policy":{{"access":false}}}}}})",
                                       kA),
                           block),
              IsOk());
  ASSERT_THAT(groups_->Mutate(ctx_, &block), IsOk());
  // Only the import's port calls are counted after this.
  policy_->applies.clear();

  json::Value bundle = ExportJSON();
  bundle["quotas"] = json::Value::object();
  PolicyBundleResult done = Apply(Confirmed(bundle));
  ASSERT_TRUE(done.changed) << Error(done);
  // First the quota restore opens kA, then the group block is pushed again, so the last call wins.
  EXPECT_THAT(policy_->applies,
              ElementsAre(std::pair<std::string, bool>(kA, true), std::pair<std::string, bool>(kA, false)));
  EXPECT_FALSE(policy_->access[kA]);
}

// A changed import records one event; a group policy that sets quotas is
// reconciled after the insights lock is free (a deadlock fails the bound).
TEST_F(PolicyBundleTest, ChangedImportAuditsOnceAndReconcilesQuotaPolicies) {
  // No seed: the import replaces an empty router.
  json::Value bundle = ExportJSON();
  // One group "q" whose policy gives member kB a monthly 7-byte notify quota.
  bundle["groups"] = json::Value::parse(fmt::format(
      R"([{{"id":"q","name":"Q","priority":1,"members":["{}"],)"
      R"("policy":{{"quota":{{"enabled":true,"period":"monthly","limitBytes":7,"action":"notify"}},"schedules":[]}}}}])",
      kB));
  // A direct quota for kA, alongside the one the group policy sets for kB.
  bundle["quotas"] = {{kA, json::Value::parse(Quota(kA, "notify"))}};
  const json::Value req = Confirmed(bundle);
  // Run on another thread so a deadlock can be bounded. std::abort is used because the future's
  // destructor would wait forever on a stuck task.
  auto done = std::async(std::launch::async, [&] { return Apply(req); });
  if (done.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the import did not finish: lock order";
    std::abort();
  }
  PolicyBundleResult r = done.get();
  ASSERT_TRUE(r.changed) << Error(r);
  // Exactly one event, ending with the plan checksum.
  EXPECT_THAT(audit_->events, ElementsAre("|policy_bundle|policy_changed|success|" + r.plan->checksum));
  traffic::TrafficInsightsDocument doc = InsightsDocument();
  EXPECT_EQ(doc.quotas.at(kA).action, "notify");
  // kB has no quota in the bundle, so its record can only come from reconciling group "q".
  EXPECT_EQ(doc.quotas.at(kB).limit_bytes, 7) << "set by the reconciliation";
  EXPECT_EQ(store_.Read(ctx_)->groups.at(0).id, "q");
}

}  // namespace
}  // namespace tl::devicepolicy
