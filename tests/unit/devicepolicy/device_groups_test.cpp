/*
 * Drives DeviceGroupModule against a JSON store in a temporary directory, a fake clock fixed at
 * 2026-03-04T10:15:42Z, a fake inventory and fake appliers that record what they are handed.
 * Mutations validate, write the document and reconcile at once; RunDue performs the scheduled
 * reconcile; List reads the document and reports the effective policies, the last batch and the
 * events. The tests check which devices are handed over and when, the batch and event bookkeeping,
 * the refusals that leave the file as it was, the capacity limits, and when the scheduler starts.
 */
#include "devicepolicy/device_groups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "common/time_at.h"
#include "common/zone_scope.h"
#include "core/timefmt.h"
#include "fakes/core/fake_clock.h"
#include "fakes/devices/fake_inventory.h"
#include "json/record.h"

namespace tl::devicepolicy {
namespace {

using policystore::DeviceGroupDocument;
using policystore::DeviceGroupMutationRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tl::testing::TempDir;
using tl::testing::ZoneScope;
using namespace std::chrono_literals;

using tl::testing::At;

// Records every policy it is handed; devices in `fail` are refused.
class FakeApplier : public groupPolicyApplier {
 public:
  // Records the policy and wakes WaitFor before judging it, so a refused device is still counted
  // as handed over.
  Status Apply(const Context&, const EffectiveGroupPolicy& p) override {
    std::lock_guard lk(mu_);
    applied_.push_back(p);
    cv_.notify_all();
    if (fail.contains(p.device_id)) return Fail("apply refused");
    return Ok();
  }
  // The policies handed over since the last call.
  std::vector<EffectiveGroupPolicy> Take() {
    std::lock_guard lk(mu_);
    return std::exchange(applied_, {});
  }
  // Ids in hand-over order, which lets tests assert both the devices applied and their order.
  std::vector<std::string> TakeIds() {
    std::vector<std::string> out;
    for (const auto& p : Take()) out.push_back(p.device_id);
    return out;
  }
  // True once at least n policies were recorded; false after 20s, so a scheduler that never ticks
  // fails the test rather than hanging it.
  bool WaitFor(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 20s, [&] { return applied_.size() >= n; });
  }
  // Set by a test before the module applies anything; Apply only reads it.
  std::set<std::string> fail;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<EffectiveGroupPolicy> applied_;
};

// Also offers the batch form; answers with every device applied and a
// status the module must replace.
class FakeBatchApplier : public FakeApplier, public groupPolicyBatchApplier {
 public:
  // Counts the size of each batch, so tests can tell how many batch calls were made and how large
  // each was.
  DeviceGroupBatchResult ApplyBatch(const Context&, const std::vector<EffectiveGroupPolicy>& policies,
                                    SysTime) override {
    batches.push_back(policies.size());
    // The reloads entry and the status text let tests tell which parts of the reply the module
    // keeps.
    DeviceGroupBatchResult r{.status = "from the applier", .planned = static_cast<int64_t>(policies.size())};
    r.reloads["firewall"] = 1;
    for (const auto& p : policies) {
      r.items.push_back({.device_id = p.device_id, .status = kItemApplied, .reason = "", .sources = p.sources});
      ++r.applied;
    }
    return r;
  }
  std::vector<size_t> batches;
};

class DeviceGroupsTest : public ::testing::Test {
 protected:
  // Every module in a test shares the fixture's store, clock and inventory; a second module sees
  // the same file but none of the first one's memory.
  std::unique_ptr<DeviceGroupModule> Module(std::shared_ptr<groupPolicyApplier> applier,
                                            std::chrono::nanoseconds tick = kDeviceGroupTickPeriod) {
    return std::make_unique<DeviceGroupModule>(
        &store_, std::move(applier),
        DeviceGroupModuleOptions{.clock = clock_.clock(), .tick_period = tick, .inventory = inventory_});
  }
  std::unique_ptr<DeviceGroupModule> Module() { return Module(applier_); }

  // The body must decode into a request, and the reply itself must succeed; a refusal arrives
  // inside result->error.
  DeviceGroupsResult Mutate(DeviceGroupModule& m, std::string_view body) {
    DeviceGroupMutationRequest req;
    EXPECT_THAT(json::Decode(body, req), tl::testing::IsOk()) << body;
    auto reply = m.Mutate(Context::Background(), &req);
    EXPECT_THAT(reply, tl::testing::IsOk());
    // After a failed expectation an empty result is returned so the test can go on and report
    // more.
    return reply && reply->result ? *reply->result : DeviceGroupsResult{};
  }
  DeviceGroupsResult List(DeviceGroupModule& m) {
    auto reply = m.List(Context::Background());
    EXPECT_THAT(reply, tl::testing::IsOk());
    return reply && reply->result ? *reply->result : DeviceGroupsResult{};
  }
  // Replaces the stored document directly, bypassing validation and reconciliation, so tests can
  // set up states beyond the mutation limits.
  void Seed(DeviceGroupDocument doc) { ASSERT_THAT(store_.Replace(std::move(doc), ""), tl::testing::IsOk()); }

  // Declared first, so the zone is set before any member starts; the later members also depend on
  // this order, since store_ is built from a path in dir_.
  ZoneScope zone_{"UTC"};
  TempDir dir_;
  policystore::JsonDeviceGroupStore store_{dir_.file("device-groups.json")};
  tl::testing::FakeClock clock_{At("2026-03-04T10:15:42Z")};
  std::shared_ptr<tl::testing::FakeInventory> inventory_ = std::make_shared<tl::testing::FakeInventory>();
  std::shared_ptr<FakeApplier> applier_ = std::make_shared<FakeApplier>();
};

// Listing with no file reports defaults and a version without writing a file or starting the
// scheduler.
TEST_F(DeviceGroupsTest, ListOnAMissingFileCreatesNothingAndStartsNothing) {
  auto m = Module();
  DeviceGroupsResult r = List(*m);
  // The version is taken from the reply itself, since only its presence in the output is checked
  // here.
  EXPECT_EQ(json::ToValue(r).dump(),
            R"({"globalPolicy":null,"groups":[],"devicePolicies":{},"effective":[],"events":null,"timezone":"UTC",)"
            R"("nextEvaluationAt":"2026-03-04T10:16:00Z","version":")" + r.version + R"("})");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("device-groups.json")));
  EXPECT_FALSE(m->SchedulerStarted());
  // The next whole minute, strictly after.
  clock_.Set(At("2026-03-04T10:16:00Z"));
  // At exactly 10:16:00 the next evaluation is 10:17:00, not the same minute.
  EXPECT_EQ(List(*m).next_evaluation_at, "2026-03-04T10:17:00Z");
}

TEST_F(DeviceGroupsTest, MutationReconcilesOnlyChangedDevices) {
  auto m = Module();
  // The id " kids " is stored trimmed, and the members d2, d1, d1 reduce to d1 and d2, applied in
  // sorted order.
  DeviceGroupsResult r = Mutate(
      *m, R"({"action":"upsert_group","group":{"id":" kids ","name":"Kids","priority":1,"members":["d2","d1","d1"],)"
          R"("policy":{"access":false}}})");
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(m->SchedulerStarted());
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].id, "kids") << "stored as normalised";
  std::vector<EffectiveGroupPolicy> applied = applier_->Take();
  // Two hand-overs for three listed members: the duplicate d1 is applied once.
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0].device_id, "d1");
  EXPECT_FALSE(applied[0].network_access);
  EXPECT_THAT(applied[0].managed, ElementsAre("access"));
  ASSERT_TRUE(r.last_batch);
  EXPECT_EQ(r.last_batch->status, kBatchAllSuccess);
  EXPECT_EQ(r.last_batch->planned, 2);
  EXPECT_EQ(r.last_batch->applied, 2);
  EXPECT_TRUE(r.last_batch->reloads.empty()) << "applied one by one";
  EXPECT_FALSE(r.events);

  // A scheduled run with nothing changed hands nothing over.
  m->RunDue(Context::Background(), clock_.Now());
  EXPECT_THAT(applier_->Take(), IsEmpty());
  r = List(*m);
  ASSERT_TRUE(r.last_batch);
  EXPECT_EQ(r.last_batch->status, kBatchUnchanged);
  EXPECT_EQ(r.last_batch->skipped, 2);
  EXPECT_EQ(r.last_batch->planned, 0);

  // A fresh module (a restart) applies every managed device once more.
  auto again = Module();
  // A new module remembers nothing of the first one's runs, so the unchanged document is applied
  // again to both devices.
  again->RunDue(Context::Background(), clock_.Now());
  EXPECT_THAT(applier_->TakeIds(), ElementsAre("d1", "d2"));
}

// A group that keeps its speed limit but stops blocking resets access.
TEST_F(DeviceGroupsTest, AspectsTheLayersStopManagingAreReset) {
  // Access and speed are both set first; the second upsert drops access only.
  auto m = Module();
  Mutate(*m, R"({"action":"upsert_group","group":{"id":"g","name":"G","members":["d1"],)"
             R"("policy":{"access":false,"speed":{"enabled":true,"uploadSpeed":2,"downloadSpeed":8}}}})");
  applier_->Take();
  Mutate(*m, R"({"action":"upsert_group","group":{"id":"g","name":"G","members":["d1"],)"
             R"("policy":{"speed":{"enabled":true,"uploadSpeed":2,"downloadSpeed":8}}}})");
  std::vector<EffectiveGroupPolicy> applied = applier_->Take();
  ASSERT_EQ(applied.size(), 1u);
  // Access is no longer managed by the group, yet it is handed over as the default (allowed) with
  // "access" still in managed, so the applier can undo the earlier block.
  EXPECT_TRUE(applied[0].network_access);
  EXPECT_THAT(applied[0].managed, ElementsAre("access", "speed"));
  EXPECT_TRUE(applied[0].speed.enabled);
  // The scheduled run sees the narrower list once, then nothing.
  m->RunDue(Context::Background(), clock_.Now());
  // The first scheduled run hands d1 over once more with the narrower managed list; the next sees
  // no change.
  EXPECT_THAT(applier_->TakeIds(), ElementsAre("d1"));
  m->RunDue(Context::Background(), clock_.Now());
  EXPECT_THAT(applier_->TakeIds(), IsEmpty());

  // Removed from every layer: reset once, then no longer evaluated.
  Mutate(*m, R"({"action":"delete_group","groupId":"g"})");
  applied = applier_->Take();
  ASSERT_EQ(applied.size(), 1u);
  // With no layer managing d1 after the delete, it is handed over once with only speed managed and
  // disabled. The following run hands nothing over.
  EXPECT_THAT(applied[0].managed, ElementsAre("speed"));
  EXPECT_FALSE(applied[0].speed.enabled);
  m->RunDue(Context::Background(), clock_.Now());
  EXPECT_THAT(applier_->TakeIds(), IsEmpty());
}

TEST_F(DeviceGroupsTest, FailedDevicesKeepTheirEntryAndLeaveEvents) {
  auto m = Module();
  applier_->fail = {"d2"};
  // d1 succeeds and d2 is refused, so the batch is partial.
  DeviceGroupsResult r =
      Mutate(*m, R"({"action":"upsert_group","group":{"id":"g","name":"G","members":["d1","d2"],"policy":{"access":false}}})");
  ASSERT_TRUE(r.last_batch);
  EXPECT_EQ(r.last_batch->status, kBatchPartial);
  ASSERT_EQ(r.last_batch->items.size(), 2u);
  // The failed item keeps the refusal text and the layers its policy came from.
  EXPECT_EQ(r.last_batch->items[1], (DeviceGroupBatchItem{.device_id = "d2", .status = kItemFailed,
                                                          .reason = "apply refused",
                                                          .sources = {"system_default", "group:g"}}));
  ASSERT_TRUE(r.events);
  // The event is stamped with the fake clock's time in whole seconds.
  EXPECT_THAT(*r.events, ElementsAre(DeviceGroupEvent{.at = "2026-03-04T10:15:42Z", .device_id = "d2",
                                                      .state = "degraded", .reason = "apply refused"}));
  applier_->Take();
  // Only the failed device is retried; the successful one counts as unchanged.
  m->RunDue(Context::Background(), clock_.Now());
  EXPECT_THAT(applier_->TakeIds(), ElementsAre("d2"));
  // With d2 the only device planned and refused again, the whole batch is failed.
  EXPECT_EQ(List(*m).last_batch->status, kBatchFailed);
}

TEST_F(DeviceGroupsTest, OnlyTheNewest256EventsRemain) {
  DeviceGroupDocument doc;
  policystore::DeviceGroup g{.id = "g", .name = "G", .priority = 0, .members = std::vector<std::string>{},
                             .policy = policystore::GroupPolicy{.access = false}};
  // 300 members, every one refused, so one run produces 300 failure events.
  for (int i = 0; i < 300; ++i) {
    std::string id = fmt::format("d{:03}", i);
    g.members->push_back(id);
    applier_->fail.insert(id);
  }
  doc.groups = {g};
  Seed(doc);
  auto m = Module();
  m->RunDue(Context::Background(), clock_.Now());
  DeviceGroupsResult r = List(*m);
  ASSERT_TRUE(r.events);
  ASSERT_EQ(r.events->size(), 256u);
  // Only the newest 256 remain: 300 − 256 = 44, so d000 to d043 are dropped and d044 is the oldest
  // kept.
  EXPECT_EQ(r.events->front().device_id, "d044");
  EXPECT_EQ(r.events->back().device_id, "d299");
  EXPECT_EQ(r.last_batch->status, kBatchFailed);
}

TEST_F(DeviceGroupsTest, InventoryFailureUnderAGlobalPolicyStillAppliesMembers) {
  DeviceGroupDocument doc;
  doc.global_policy = policystore::GroupPolicy{.access = true};
  doc.groups = {policystore::DeviceGroup{.id = "g", .name = "G", .priority = 0,
                                         .members = std::vector<std::string>{"d1"},
                                         .policy = policystore::GroupPolicy{.access = false}}};
  Seed(doc);
  auto m = Module();
  // With the inventory failing, the global policy cannot be spread over unknown devices, but the
  // explicit member d1 is still applied.
  inventory_->err = Error("inventory down");
  m->RunDue(Context::Background(), clock_.Now());
  EXPECT_THAT(applier_->TakeIds(), ElementsAre("d1"));
  DeviceGroupsResult r = List(*m);  // the reply's own inventory step fails too
  ASSERT_TRUE(r.events);
  // Two events: the scheduled run's inventory failure, then the one from the List call itself.
  ASSERT_EQ(r.events->size(), 2u);
  EXPECT_EQ(r.events->front(), (DeviceGroupEvent{.at = "2026-03-04T10:15:42Z", .device_id = "",
                                                 .state = "degraded", .reason = "inventory down"}));
  // The inventory back: its devices are covered by the global policy.
  inventory_->err.reset();
  // The second inventory device keeps an empty id; the test expects only d1 and d5 in the
  // effective list.
  inventory_->devices.resize(2);
  inventory_->devices[0].device_id = "d5";
  m->RunDue(Context::Background(), clock_.Now());
  EXPECT_THAT(applier_->TakeIds(), ElementsAre("d5"));
  r = List(*m);
  // d5 is covered by the global policy alone, so its sources are the system default and "global".
  ASSERT_EQ(r.effective.size(), 2u);
  EXPECT_EQ(r.effective[1].device_id, "d5");
  EXPECT_THAT(r.effective[1].sources, ElementsAre("system_default", "global"));
}

TEST_F(DeviceGroupsTest, TheBatchFormIsUsedWhenOffered) {
  auto batch = std::make_shared<FakeBatchApplier>();
  auto m = Module(batch);
  DeviceGroupsResult r =
      Mutate(*m, R"({"action":"upsert_group","group":{"id":"g","name":"G","members":["d1","d2"],"policy":{"access":false}}})");
  // One batch call of two policies; nothing goes through the single Apply.
  EXPECT_THAT(batch->batches, ElementsAre(2u));
  EXPECT_THAT(batch->Take(), IsEmpty()) << "never one by one";
  ASSERT_TRUE(r.last_batch);
  EXPECT_EQ(r.last_batch->status, kBatchAllSuccess);
  EXPECT_EQ(r.last_batch->reloads, (std::map<std::string, int64_t>{{"firewall", 1}}));
  // Nothing pending: no batch at all.
  Mutate(*m, R"({"action":"set_device_policy","deviceId":"d9"})");
  // A policy-less device policy changes nothing, so no second batch call follows.
  EXPECT_THAT(batch->batches, ElementsAre(2u));
}

TEST_F(DeviceGroupsTest, TheSchedulerStartsForANonEmptyDocumentAndTicks) {
  // A 10ms tick, so a started scheduler reaches its first run within the WaitFor limit.
  auto m = Module(applier_, 10ms);
  EXPECT_FALSE(m->SchedulerStarted());
  List(*m);
  // Listing does not start the scheduler; only a mutation that leaves the document non-empty does.
  EXPECT_FALSE(m->SchedulerStarted());
  Mutate(*m, R"({"action":"set_device_policy","deviceId":"d1","devicePolicy":{"access":false}})");
  EXPECT_TRUE(m->SchedulerStarted());
  applier_->Take();
  // A stored document starts it at construction; its first tick applies
  // (no signature is remembered across modules).
  auto started = Module(applier_, 10ms);
  // The document stored by the first module is already non-empty, so construction alone starts
  // this one.
  EXPECT_TRUE(started->SchedulerStarted());
  // Its first tick hands d1 over, since a new module has no record of what was applied.
  EXPECT_TRUE(applier_->WaitFor(1));
}

TEST_F(DeviceGroupsTest, RefusalsWriteNothing) {
  auto m = Module();
  Mutate(*m, R"({"action":"upsert_group","group":{"id":"g","name":"G","members":["d1"]}})");
  // Every refusal below is checked to leave these exact bytes on disk.
  const std::string before = dir_.Read("device-groups.json");
  struct Case {
    const char* body;  // nullptr: no request
    const char* code;
    const char* message;
  } cases[] = {
      {nullptr, "validation_failed", "request is required"},
      {R"({"action":"delete_group","groupId":"  "})", "validation_failed", "groupId is required"},
      {R"({"action":"upsert_group"})", "validation_failed", "group is required"},
      {R"({"action":"upsert_group","group":{"id":"x","name":" "}})", "validation_failed",
       "group id and name are required"},
      {R"({"action":"set_device_policy","deviceId":" "})", "validation_failed", "deviceId is required"},
      {R"({"action":"set_device_policy","deviceId":"d1","devicePolicy":{"speed":{"enabled":true,"uploadSpeed":0,"downloadSpeed":1}}})",
       "validation_failed", "speed limits must be greater than zero"},
      {R"({"action":"set_global_policy","globalPolicy":{"targetId":" self"}})", "validation_failed",
       "invalid internet path target"},
      {R"({"action":"rename"})", "validation_failed", "unsupported device group action"},
      // Validation first, then the version.
      {R"({"action":"rename","expectedVersion":"stale"})", "validation_failed", "unsupported device group action"},
      {R"({"action":"delete_group","groupId":"g","expectedVersion":"stale"})", "conflict",
       "device groups changed; reload and try again"},
      // The store keys by the untrimmed id.
      {R"({"action":"set_device_policy","deviceId":" d1","devicePolicy":{"access":false}})", "apply_failed",
       "invalid device policy record"},
  };
  // The mutation helper cannot be used here because it expects success; each case builds its own
  // request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body ? c.body : "(none)");
    DeviceGroupMutationRequest req;
    if (c.body) {
      ASSERT_THAT(json::Decode(c.body, req), tl::testing::IsOk());
    }
    // A missing request is answered, like every case here, with a successful reply whose result
    // carries the error.
    auto reply = m->Mutate(Context::Background(), c.body ? &req : nullptr);
    ASSERT_THAT(reply, tl::testing::IsOk());
    ASSERT_TRUE(reply->result && reply->result->error);
    EXPECT_EQ(reply->result->error->code, c.code);
    EXPECT_EQ(reply->result->error->message, c.message);
    // A refusal reply carries empty defaults and no state from the document: an empty timezone and
    // version, and events as an empty list rather than null.
    EXPECT_EQ(json::ToValue(*reply).dump(),
              R"({"result":{"globalPolicy":null,"groups":[],"devicePolicies":{},"effective":[],"events":[],)"
              R"("timezone":"","nextEvaluationAt":"","version":"","error":{"code":")" + std::string(c.code) +
                  R"(","message":")" + c.message + R"("}}})");
    EXPECT_EQ(dir_.Read("device-groups.json"), before);
  }
  // The version of the last reply passes.
  const std::string version = List(*m).version;
  // A version taken from the latest reply is accepted, unlike the stale one above.
  DeviceGroupsResult r =
      Mutate(*m, R"({"action":"delete_group","groupId":"g","expectedVersion":")" + version + R"("})");
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.groups.empty());
  // A device without a policy cleared: the map stays as it was.
  r = Mutate(*m, R"({"action":"set_device_policy","deviceId":"d7"})");
  EXPECT_FALSE(r.error);
  // Clearing the policy of a device that never had one succeeds and leaves the map empty.
  EXPECT_TRUE(r.device_policies.empty());
}

TEST_F(DeviceGroupsTest, CapacityCountsTheOtherGroups) {
  auto group = [](std::string id, int members) {
    policystore::DeviceGroup g{.id = id, .name = id, .priority = 0, .members = std::vector<std::string>{},
                               .policy = policystore::GroupPolicy{}};
    for (int i = 0; i < members; ++i) g.members->push_back(fmt::format("{}-{}", id, i));
    return std::optional(g);
  };
  auto refusal = [&](DeviceGroupModule& m, std::string_view body) -> std::string {
    DeviceGroupsResult r = Mutate(m, body);
    return r.error ? r.error->code + ": " + r.error->message : "";
  };
  // A null applier: every case here is judged only by the error the reply carries.
  auto m = Module(nullptr);
  {
    DeviceGroupDocument doc;
    // 128 groups: a new id is refused while replacing an existing one passes, so the limit counts
    // the other groups.
    for (int i = 0; i < 128; ++i) doc.groups.push_back(group(fmt::format("g{:03}", i), 0));
    Seed(doc);
  }
  EXPECT_EQ(refusal(*m, R"({"action":"upsert_group","group":{"id":"new","name":"N"}})"),
            "capacity_exceeded: device group limit reached");
  EXPECT_EQ(refusal(*m, R"({"action":"upsert_group","group":{"id":"g000","name":"N"}})"), "");
  {
    DeviceGroupDocument doc;
    // 2048 members across two groups: adding c with one member would make 2049 and is refused.
    // Replacing b with one member leaves 1024 + 1 and passes.
    doc.groups = {group("a", 1024), group("b", 1024)};
    Seed(doc);
  }
  EXPECT_EQ(refusal(*m, R"({"action":"upsert_group","group":{"id":"c","name":"C","members":["x"]}})"),
            "capacity_exceeded: device group capacity reached");
  EXPECT_EQ(refusal(*m, R"({"action":"upsert_group","group":{"id":"b","name":"B","members":["x"]}})"), "");
  {
    DeviceGroupDocument doc;
    // 512 device policies: a new device is refused, while changing an existing one passes, as does
    // clearing one that has none.
    for (int i = 0; i < 512; ++i) doc.device_policies[fmt::format("d{:03}", i)] = policystore::GroupPolicy{};
    Seed(doc);
  }
  EXPECT_EQ(refusal(*m, R"({"action":"set_device_policy","deviceId":"new","devicePolicy":{}})"),
            "capacity_exceeded: device policy limit reached");
  EXPECT_EQ(refusal(*m, R"({"action":"set_device_policy","deviceId":"d000","devicePolicy":{"access":true}})"), "");
  EXPECT_EQ(refusal(*m, R"({"action":"set_device_policy","deviceId":"new"})"), "");
  // The test expects this member-less group to be refused too, with the 512 seeded device policies
  // as the only other entries.
  EXPECT_EQ(refusal(*m, R"({"action":"upsert_group","group":{"id":"g","name":"G"}})"),
            "capacity_exceeded: device group capacity reached");
}

TEST_F(DeviceGroupsTest, AReadFailureIsAnErrorAndAScheduledRunRecordsIt) {
  auto m = Module();
  // Unparsable JSON in the store file.
  dir_.Put("device-groups.json", "{not json");
  // A read failure fails the call itself, not as a refusal inside the result.
  EXPECT_THAT(m->List(Context::Background()), tl::testing::ErrorIs("invalid device group file"));
  DeviceGroupMutationRequest req{.action = "delete_group", .group_id = "g"};
  EXPECT_THAT(m->Mutate(Context::Background(), &req), tl::testing::ErrorIs("invalid device group file"));
  // The scheduled run cannot return the failure, so it records it as an error event stamped with
  // the run time given here.
  m->RunDue(Context::Background(), At("2026-03-04T11:00:00Z"));
  // The file is removed so the following List can succeed and show the event recorded by the run.
  std::remove(dir_.file("device-groups.json").c_str());
  ASSERT_TRUE(List(*m).events);
  EXPECT_THAT(*List(*m).events, ElementsAre(DeviceGroupEvent{.at = "2026-03-04T11:00:00Z", .device_id = "",
                                                             .state = "error", .reason = "invalid device group file"}));
}

}  // namespace
}  // namespace tl::devicepolicy
