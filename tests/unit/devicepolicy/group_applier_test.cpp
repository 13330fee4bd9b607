/*
 * Tests for defaultGroupPolicyApplier, both one device at a time through Apply and as a batch
 * through ApplyBatch and the batch helpers it is built on. FakePolicy and FakeRoute stand in for
 * the device policy and path modules. When the context carries a groupBatchAccumulator, they queue
 * their change into it instead of acting, which is how the batch collects work before writing. The
 * batch tests pair these with FakeApplierStore for snapshots and restores, FakeGroupBatchSystem or
 * FakeDhcpWritePort for the write and reload steps, and a real TrafficInsightsModule over a
 * temporary file. The last test drives a rate-limit provider directly to check that limits are
 * sent and undone in order.
 */
#include "devicepolicy/group_applier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "devicepolicy/device_policy_store.h"
#include "devicepolicy/group_batch.h"
#include "devicepolicy/network_policy_writer.h"
#include "fakes.h"
#include "fakes/dhcp/fake_dhcp_write_port.h"
#include "traffic/traffic_insights.h"

namespace tl::devicepolicy {
namespace {

using tl::testing::ErrorIs;
using tl::testing::ErrText;
using tl::testing::TempDir;

// Answers each kind with a scripted reply and records the requests.
class FakePolicy : public ports::DevicePolicyPort {
 public:
  // Get answers every id with an empty response; only Apply is scripted.
  Result<models::DevicePolicyResponse> Get(const Context&, std::string_view) override {
    return models::DevicePolicyResponse{};
  }
  // Each request is recorded before any reply is chosen, so scripted failures still show up in
  // requests.
  Result<models::DevicePolicyResponse> Apply(const Context& ctx, const models::DevicePolicyApplyRequest& req) override {
    requests.push_back(req);
    // A reply keyed by device and kind, such as "b/access", is looked up before one keyed by kind
    // alone. With {"b/access": refusal}, device a falls through and succeeds while b is refused.
    if (auto it = replies.find(req.device_id + "/" + req.kind); it != replies.end()) return it->second;
    if (auto it = replies.find(req.kind); it != replies.end()) return it->second;
    // Like the real module inside a batch: the change is only queued.
    if (groupBatchAccumulator* acc = groupBatchFrom(ctx)) {
      acc->restrictions.push_back({.request = req, .current = models::DevicePolicy{.device_id = req.device_id}});
    }
    // A response with an emplaced result and no error counts as success. A default-constructed
    // response without a result is treated as a failure: the first test expects "device policy
    // apply failed" for it.
    models::DevicePolicyResponse ok;
    ok.result.emplace();
    return ok;
  }
  // Keys are either "device_id/kind" or just "kind"; a missing key means success.
  std::map<std::string, Result<models::DevicePolicyResponse>> replies;
  std::vector<models::DevicePolicyApplyRequest> requests;
};

// Like the network policy module: inside a batch a path is only queued,
// with what its effect record needs.
class FakeRoute : public groupRoutePort {
 public:
  // The call is recorded before the scripted error is checked, so a failing path still appears in
  // calls as "device->target".
  Status AssignPath(const Context& ctx, std::string_view device_id, std::string_view target_id) override {
    calls.push_back(std::string(device_id) + "->" + std::string(target_id));
    if (err) return Fail(*err);
    // Only a successful call is queued. The input and route are left empty and only the effect is
    // filled, since RecordBatchEffects reads nothing else.
    if (groupBatchAccumulator* acc = groupBatchFrom(ctx)) {
      acc->network.push_back(
          {.input = {}, .route = {}, .effect = groupBatchNetworkEffect{.device_id = std::string(device_id),
                                                                       .target_id = std::string(target_id)}});
    }
    return Ok();
  }
  // Refuses only the device ids listed in refusals; the batch tests expect this check to run
  // during preflight, before any snapshot.
  Status CheckPath(const Context&, std::string_view device_id, std::string_view) override {
    if (auto it = refusals.find(std::string(device_id)); it != refusals.end()) return Fail(it->second);
    return Ok();
  }
  // Logs each queued device as "applied a" after a commit or "failed a" after a rollback; the
  // tests compare this log with the expected order.
  void RecordBatchEffects(const Context&, const std::vector<groupBatchNetworkChange>& changes, bool committed) override {
    for (const groupBatchNetworkChange& c : changes) effects.push_back((committed ? "applied " : "failed ") + c.effect->device_id);
  }
  std::vector<std::string> calls;
  std::optional<std::string> err;
  std::map<std::string, std::string> refusals;
  std::vector<std::string> effects;
};

// Builds the policy of one fixed device with network access denied and target "self"; only the
// aspects named in managed are acted on.
EffectiveGroupPolicy Managing(std::vector<std::string> managed) {
  EffectiveGroupPolicy p;
  p.device_id = "mac:02:00:00:00:00:01";
  p.network_access = false;
  p.target_id = "self";
  p.managed = std::move(managed);
  return p;
}

// The error code is always "conflict". With an empty message, the applier is expected to fall back
// to "device policy apply failed".
models::DevicePolicyResponse Refused(std::string message) {
  models::DevicePolicyResponse r;
  r.result.emplace().error = models::DevicePolicyError{.code = "conflict", .message = std::move(message)};
  return r;
}

// Every aspect is applied even after an earlier one fails. The messages are joined with "; " in
// the applier's own order (access, speed, path, quota), not in the order of the managed list, and
// "other" adds nothing.
TEST(GroupApplier, EachAspectOnItsOwnFailuresJoinedInOrder) {
  const std::vector<std::string> all = {"access", "quota", "route", "speed", "other"};
  struct Case {
    const char* name;
    std::map<std::string, Result<models::DevicePolicyResponse>> replies;
    std::optional<std::string> route_err;
    bool modules;
    std::string want;
  } cases[] = {
      {"nothing to reach", {}, std::nullopt, false,
       "access policy service unavailable; speed policy service unavailable; internet path service unavailable; "
       "traffic quota service unavailable"},
      {"refusals, an empty reply and an error",
       {{"access", Refused("device was not found")}, {"speed", models::DevicePolicyResponse{}}},
       "gateway down", true, "device was not found; device policy apply failed; gateway down"},
      {"a refusal without message", {{"speed", Refused("")}}, std::nullopt, true, "device policy apply failed"},
      {"a call that fails", {{"access", Fail("store unreadable")}}, std::nullopt, true, "store unreadable"},
  };
  // In the second case the quota succeeds through the real insights module, so only three messages
  // are joined: the access refusal, the empty speed reply and the route error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto policy = std::make_shared<FakePolicy>();
    policy->replies = c.replies;
    auto route = std::make_shared<FakeRoute>();
    route->err = c.route_err;
    auto insights = std::make_shared<traffic::TrafficInsightsModule>(
        traffic::TrafficInsightsFileStore(dir.file("insights.json")), traffic::TrafficInsightsOptions{});
    // With modules false all three dependencies are null, so each managed aspect reports its own
    // "service unavailable" text instead of the whole call failing once.
    defaultGroupPolicyApplier applier(c.modules ? policy : nullptr, c.modules ? route : nullptr,
                                      c.modules ? insights : nullptr);
    EffectiveGroupPolicy p = Managing(all);
    // The quota is set on every case so that the quota aspect has a valid request whenever
    // insights are present.
    p.quota = {.enabled = true, .period = "daily", .limit_bytes = 1000, .action = "notify"};
    // ErrText of a success is the empty string, as the later tests rely on.
    EXPECT_EQ(ErrText(applier.Apply(Context::Background(), p)), c.want);
  }
}

// Access and speed go through the policy port as separate requests, while the path goes to the
// route port, so the port sees two requests and not three.
TEST(GroupApplier, RequestsCarryTheEffectiveValues) {
  auto policy = std::make_shared<FakePolicy>();
  auto route = std::make_shared<FakeRoute>();
  defaultGroupPolicyApplier applier(policy, route, nullptr);
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), Managing({"access", "route", "speed"}))), "");
  // Requests arrive in the order access, then speed.
  ASSERT_EQ(policy->requests.size(), 2u);
  EXPECT_EQ(policy->requests[0].kind, "access");
  ASSERT_TRUE(policy->requests[0].access);
  EXPECT_FALSE(policy->requests[0].access->network_access);
  // No speed in force: a disabled 0/0 switches the limit off.
  EXPECT_EQ(policy->requests[1].kind, "speed");
  ASSERT_TRUE(policy->requests[1].speed);
  EXPECT_FALSE(policy->requests[1].speed->enabled);
  EXPECT_EQ(policy->requests[1].speed->upload_speed, 0);
  // The path call pairs the device id with the policy's target_id.
  EXPECT_THAT(route->calls, ::testing::ElementsAre("mac:02:00:00:00:00:01->self"));
  // Nothing managed, nothing called.
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), Managing({}))), "");
  // Still two, so the empty managed list made no request.
  EXPECT_EQ(policy->requests.size(), 2u);
  EffectiveGroupPolicy unnamed = Managing({"access"});
  // A missing device id is rejected up front with one error, not one per aspect.
  unnamed.device_id.clear();
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), unnamed)), "invalid effective group policy");
}

// Insights can be attached after construction, and a quota then takes one of two paths depending
// on whether the context carries a batch accumulator.
TEST(GroupApplier, QuotasAreSetOrCollectedInABatch) {
  TempDir dir;
  auto insights = std::make_shared<traffic::TrafficInsightsModule>(
      traffic::TrafficInsightsFileStore(dir.file("insights.json")), traffic::TrafficInsightsOptions{});
  defaultGroupPolicyApplier applier(nullptr, nullptr, nullptr);
  EffectiveGroupPolicy p = Managing({"quota"});
  p.quota = {.enabled = true, .period = "daily", .limit_bytes = 1000, .action = "notify"};
  // Without insights the quota aspect fails with its fixed unavailable text.
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), p)), "traffic quota service unavailable");
  applier.AttachTrafficInsights(insights);

  // In a batch the request is only collected.
  auto acc = newGroupBatchAccumulator(1);
  // groupBatchFrom finds the accumulator through this context key; FakePolicy and FakeRoute read
  // it the same way.
  Context batch = Context::WithValue<groupBatchContextKey>(Context::Background(), acc);
  EXPECT_EQ(ErrText(applier.Apply(batch, p)), "");
  ASSERT_EQ(acc->quotas.size(), 1u);
  // The collected request copies the quota fields and adds the device id.
  EXPECT_EQ(acc->quotas[0], (traffic::TrafficQuotaRequest{.device_id = p.device_id, .enabled = true,
                                                          .period = "daily", .limit_bytes = 1000,
                                                          .action = "notify"}));
  // No insights file exists, so collecting wrote nothing to disk.
  EXPECT_FALSE(std::filesystem::exists(dir.file("insights.json")));

  // Otherwise set at once; a refusal reads the fixed text.
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), p)), "");
  // Reading the device back under "today" shows the daily limit of 1000 that was stored.
  auto got = insights->Get(Context::Background(), p.device_id, "today");
  ASSERT_TRUE(got && got->result && got->result->quota && got->result->quota->quota);
  EXPECT_EQ(got->result->quota->quota->limit_bytes, 1000);
  // "yearly" is not an accepted period. Outside a batch the caller sees only the fixed "traffic
  // quota apply failed", while batch preflight reports the validation message itself.
  p.quota.period = "yearly";
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), p)), "traffic quota apply failed");
}

// The module built with the default applier hands later insights to it.
TEST(GroupApplier, TheModuleAttachesInsightsToItsDefaultApplier) {
  TempDir dir;
  policystore::JsonDeviceGroupStore store(dir.file("device-groups.json"));
  // The module's default applier starts with no insights, so a quota policy fails its preflight.
  auto m = newDefaultDeviceGroupModuleWithStore(&store, nullptr, nullptr, nullptr);
  policystore::DeviceGroupMutationRequest req{
      .action = "set_device_policy",
      .device_id = "mac:02:00:00:00:00:01",
      .device_policy = policystore::GroupPolicy{
          .quota = policystore::GroupQuotaPolicy{.enabled = true, .period = "daily", .limit_bytes = 5, .action = "notify"}}};
  // A set_device_policy mutation runs a batch at once; its single item records the preflight
  // reason.
  auto r = m->Mutate(Context::Background(), &req);
  ASSERT_TRUE(r && r->result && r->result->last_batch);
  EXPECT_EQ(r->result->last_batch->items.at(0).reason, "preflight_failed: traffic quota service unavailable");
  // Insights handed to the module must reach the applier it built, or the next run would fail the
  // same way.
  m->AttachTrafficInsights(std::make_shared<traffic::TrafficInsightsModule>(
      traffic::TrafficInsightsFileStore(dir.file("insights.json")), traffic::TrafficInsightsOptions{}));
  // The test expects the next run through RunDue to apply the quota, so List reports the last
  // batch as all success.
  m->RunDue(Context::Background(), std::chrono::system_clock::now());
  auto page = m->List(Context::Background());
  ASSERT_TRUE(page && page->result && page->result->last_batch);
  EXPECT_EQ(page->result->last_batch->status, kBatchAllSuccess);
}

// The device policy store as the batch uses it: known devices with their
// capabilities, snapshots and restores that can be made to fail.
class FakeApplierStore : public devicePolicyStore {
 public:
  // Apply always succeeds; the failures in these tests come from Get, Backup and Restore.
  Status Apply(const Context&, const models::DevicePolicyApplyRequest&, const models::DevicePolicy&) override {
    return Ok();
  }
  Result<std::shared_ptr<const devicePolicyBackup>> Backup(const Context&, std::string_view kind,
                                                           std::span<const models::DevicePolicy>) override {
    // The kind is logged before any failure, so a failing snapshot still appears as "backup
    // access". The outcome table shows that the batch then takes no snapshot of speed.
    log.push_back("backup " + std::string(kind));
    if (backup_fails) return Fail("disk full");
    auto b = std::make_shared<systemDevicePolicyBackup>();
    b->Kind = std::string(kind);
    return std::shared_ptr<const devicePolicyBackup>(std::move(b));
  }
  Result<models::DevicePolicy> Get(const Context&, std::string_view id) override {
    // Any id beginning with "unknown" is not found, which makes a preflight fail.
    if (id.starts_with("unknown")) return Fail("device was not found");
    models::DevicePolicy p{.device_id = std::string(id)};
    p.capabilities["access"] = {.state = "available"};
    // Access is always available, while speed takes speed_cap, so one field controls the
    // capability check.
    p.capabilities["speed"] = speed_cap;
    return p;
  }
  Result<DevicePolicyRulesResult> ListRules(const Context&) override { return DevicePolicyRulesResult{}; }
  Status Restore(const Context&, const devicePolicyBackup* b) override {
    // The cast relies on Backup having built a systemDevicePolicyBackup. The kind is logged before
    // the scripted result, so a failed restore is still logged.
    log.push_back("restore " + static_cast<const systemDevicePolicyBackup*>(b)->Kind);
    return restore_fails ? Status(Fail("restore failed")) : Ok();
  }
  // Setting the state to "not_installed" makes speed preflight fail with "speed capability
  // unavailable".
  models::Capability speed_cap{.state = "available"};
  bool backup_fails = false;
  bool restore_fails = false;
  std::vector<std::string> log;
};

// Each item of a batch is expected to carry these sources back.
EffectiveGroupPolicy Member(std::string id, std::vector<std::string> managed) {
  EffectiveGroupPolicy p = Managing(std::move(managed));
  p.device_id = std::move(id);
  p.sources = {"group:kids"};
  return p;
}

// One row per batch outcome, through the fake write and reload steps.
TEST(GroupApplierBatch, OutcomeTable) {
  // One timestamp is shared by every case.
  const SysTime now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    std::function<void(FakeApplierStore&, FakePolicy&)> setup;
    std::optional<std::string> write_err, reload_err;
    std::string status;
    // The reason is empty for applied items, so they read "applied ".
    std::vector<std::string> reasons;  // per item: status + " " + reason
    // Maps each reloaded package to its reload count; it stays empty when the batch stops before
    // reloading.
    std::map<std::string, int64_t> reloads;
    // The store log holds backups and restores in call order.
    std::vector<std::string> log;
  } cases[] = {
      {"everything succeeds", {"a", "b"}, nullptr, std::nullopt, std::nullopt, "all_success",
       {"applied ", "applied "}, {{"eqos", 1}, {"firewall", 1}}, {"backup access", "backup speed"}},
      {"a preflight fails", {"a", "unknown"}, nullptr, std::nullopt, std::nullopt, "failed",
       {"failed preflight_failed: device was not found", "failed preflight_failed: device was not found"}, {}, {}},
      {"a capability refuses", {"a"}, [](FakeApplierStore& s, FakePolicy&) { s.speed_cap = {.state = "not_installed"}; },
       std::nullopt, std::nullopt, "failed", {"failed preflight_failed: speed capability unavailable"}, {}, {}},
      {"a snapshot fails", {"a"}, [](FakeApplierStore& s, FakePolicy&) { s.backup_fails = true; }, std::nullopt,
       std::nullopt, "failed", {"failed snapshot_failed"}, {}, {"backup access"}},
      {"no device applies", {"a", "b"},
       [](FakeApplierStore&, FakePolicy& p) { p.replies["speed"] = Refused("address_reservation_required"); },
       std::nullopt, std::nullopt, "failed",
       {"failed address_reservation_required", "failed address_reservation_required"}, {},
       {"backup access", "backup speed"}},
      {"some devices fail", {"a", "b"},
       [](FakeApplierStore&, FakePolicy& p) { p.replies["b/access"] = Refused("conflict"); }, std::nullopt, std::nullopt,
       "failed", {"failed batch_apply_failed_before_commit", "failed batch_apply_failed_before_commit"}, {},
       {"backup access", "backup speed"}},
      {"writing fails, restore succeeds", {"a"}, nullptr, "write failed", std::nullopt, "failed",
       {"rolled_back batch_reload_failed"}, {}, {"backup access", "backup speed", "restore access", "restore speed"}},
      {"reloading fails, restore succeeds", {"a"}, nullptr, std::nullopt, "restart failed", "failed",
       {"rolled_back batch_reload_failed"}, {{"eqos", 1}, {"firewall", 1}},
       {"backup access", "backup speed", "restore access", "restore speed"}},
      {"reloading fails, a restore fails", {"a"}, [](FakeApplierStore& s, FakePolicy&) { s.restore_fails = true; },
       std::nullopt, "restart failed", "failed", {"recovery_required batch_restore_failed"},
       {{"eqos", 1}, {"firewall", 1}}, {"backup access", "backup speed", "restore access", "restore speed"}},
  };
  // When one preflight fails, every item fails with that reason and nothing is backed up. When one
  // device is refused during apply, every item reads batch_apply_failed_before_commit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<FakeApplierStore>();
    auto policy = std::make_shared<FakePolicy>();
    // Cases without a setup keep the default fakes: every capability available, every snapshot and
    // restore succeeding.
    if (c.setup) c.setup(*store, *policy);
    std::vector<std::string> written;
    std::vector<std::vector<std::string>> reloaded;
    // Builds a write hook that records "kind device" for each change and returns the given error.
    // written is captured by reference, while the label and error are copied so each hook keeps
    // its own.
    auto write = [&](const char* what, std::optional<std::string> err) {
      return [&written, what, err](const std::string&, const std::vector<groupBatchRestrictionChange>& changes) -> Status {
        for (const auto& ch : changes) written.push_back(std::string(what) + " " + ch.request->device_id);
        return err ? Status(Fail(*err)) : Ok();
      };
    };
    // The default constructor backs the unhooked steps with fake device restrictions; here all
    // three hooks are replaced.
    auto system = std::make_shared<testing::FakeGroupBatchSystem>();
    system->on_write_access = write("access", c.write_err);
    system->on_write_speed = write("speed", std::nullopt);
    // Reload receives the package list. A failing reload still counts in reloads, as the
    // reload-failure rows show.
    system->on_reload = [&](const Context&, const std::vector<std::string>& pk) -> Status {
      reloaded.push_back(pk);
      return c.reload_err ? Status(Fail(*c.reload_err)) : Ok();
    };
    // No route or insights are given, so every device manages only access and speed.
    defaultGroupPolicyApplier applier(policy, nullptr, nullptr, store,
                                      {.system = system, .dhcp_write = std::make_shared<fakes::FakeDhcpWritePort>()});
    std::vector<EffectiveGroupPolicy> policies;
    for (const std::string& d : c.devices) policies.push_back(Member(d, {"access", "speed"}));
    DeviceGroupBatchResult r = applier.ApplyBatch(Context::Background(), policies, now);
    EXPECT_EQ(r.status, c.status);
    // planned counts every device given, even when the batch stops in preflight.
    EXPECT_EQ(r.planned, static_cast<int64_t>(c.devices.size()));
    EXPECT_EQ(r.reloads, c.reloads);
    EXPECT_EQ(store->log, c.log);
    std::vector<std::string> got;
    for (const DeviceGroupBatchItem& item : r.items) {
      got.push_back(item.status + " " + item.reason);
      EXPECT_EQ(item.sources, std::vector<std::string>{"group:kids"});
    }
    EXPECT_EQ(got, c.reasons);
    // A batch applies all or nothing: either every device is applied or every device fails.
    const bool all = c.status == "all_success";
    EXPECT_EQ(r.applied, all ? static_cast<int64_t>(c.devices.size()) : 0);
    EXPECT_EQ(r.failed, all ? 0 : static_cast<int64_t>(c.devices.size()));
    if (all) {
      // One write of each kind holding every device, one reload of both.
      EXPECT_THAT(written, ::testing::ElementsAre("access a", "access b", "speed a", "speed b"));
      // A single reload takes both packages, firewall first.
      EXPECT_THAT(reloaded, ::testing::ElementsAre(std::vector<std::string>{"firewall", "eqos"}));
    }
    // A batch that fails before commit, without a write error, never reached the write step.
    if (c.status == "failed" && c.reloads.empty() && !c.write_err) {
      EXPECT_TRUE(written.empty());
    }
  }
}

// An empty batch does nothing, and a batch managing only access touches only the firewall.
TEST(GroupApplierBatch, AnEmptyBatchAndAnAccessOnlyBatch) {
  auto store = std::make_shared<FakeApplierStore>();
  auto policy = std::make_shared<FakePolicy>();
  int writes = 0;
  auto system = std::make_shared<testing::FakeGroupBatchSystem>();
  system->on_write_access = [&](const std::string&, const std::vector<groupBatchRestrictionChange>&) {
    ++writes;
    return Status(Ok());
  };
  std::vector<std::string> reloaded;
  system->on_reload = [&](const Context&, const std::vector<std::string>& pk) {
    reloaded = pk;
    return Status(Ok());
  };
  defaultGroupPolicyApplier applier(policy, nullptr, nullptr, store,
                                    {.system = system, .dhcp_write = std::make_shared<fakes::FakeDhcpWritePort>()});
  DeviceGroupBatchResult empty = applier.ApplyBatch(Context::Background(), {}, std::chrono::system_clock::now());
  // With no policies the status is "unchanged", planned is 0 and nothing is backed up.
  EXPECT_EQ(empty.status, "unchanged");
  EXPECT_EQ(empty.planned, 0);
  EXPECT_TRUE(empty.items.empty());
  EXPECT_TRUE(store->log.empty());

  // An access-only batch writes and reloads the firewall alone.
  DeviceGroupBatchResult r =
      applier.ApplyBatch(Context::Background(), {Member("a", {"access"})}, std::chrono::system_clock::now());
  EXPECT_EQ(r.status, "all_success");
  // Only firewall is reloaded, since no speed was managed.
  EXPECT_EQ(r.reloads, (std::map<std::string, int64_t>{{"firewall", 1}}));
  // Only the access kind is snapshotted.
  EXPECT_THAT(store->log, ::testing::ElementsAre("backup access"));
  EXPECT_EQ(writes, 1);
  EXPECT_THAT(reloaded, ::testing::ElementsAre("firewall"));
}

// An applier built without the steps a batch writes through refuses such a
// batch whole, before any snapshot; paths need the DHCP port.
TEST(GroupApplierBatch, WithoutItsStepsABatchThatWritesFails) {
  // Without batch steps, batches that write fail whole before any snapshot.
  auto store = std::make_shared<FakeApplierStore>();
  auto policy = std::make_shared<FakePolicy>();
  auto route = std::make_shared<FakeRoute>();
  const SysTime now = std::chrono::system_clock::now();
  // No batch ports are given, so access and path changes have no write step.
  defaultGroupPolicyApplier bare(policy, route, nullptr, store);
  // Access needs the system steps, and route needs them too.
  for (const char* aspect : {"access", "route"}) {
    DeviceGroupBatchResult r = bare.ApplyBatch(Context::Background(), {Member("a", {aspect})}, now);
    EXPECT_EQ(r.status, "failed") << aspect;
    ASSERT_EQ(r.items.size(), 1u) << aspect;
    EXPECT_EQ(r.items[0].reason, "device group batch steps unavailable") << aspect;
  }
  // The store log stays empty, which proves the refusal came before any backup.
  EXPECT_TRUE(store->log.empty());
  // Batch steps without a DHCP write port are still not enough for a path.
  defaultGroupPolicyApplier no_dhcp(policy, route, nullptr, store,
                                    {.system = std::make_shared<testing::FakeGroupBatchSystem>()});
  EXPECT_EQ(no_dhcp.ApplyBatch(Context::Background(), {Member("a", {"route"})}, now).items.at(0).reason,
            "device group batch steps unavailable");
}

// Paths and quotas in a batch, through the fake DHCP write port and batch
// steps, a fake path module and the real insights module.
TEST(GroupApplierBatch, PathsAndQuotas) {
  // Paths and quotas within a batch, including snapshot, DHCP and restore outcomes.
  const SysTime now = std::chrono::system_clock::now();
  // Every device gets this daily quota, but only cases managing "quota" act on it.
  const traffic::TrafficQuota daily{.enabled = true, .period = "daily", .limit_bytes = 1000, .action = "notify"};
  struct Case {
    const char* name;
    std::vector<std::string> managed;
    std::function<void(FakeRoute&, EffectiveGroupPolicy&)> setup;
    std::optional<std::string> snapshot_err, dnsmasq_err, restore_err, access_err;
    std::string status;
    std::string reason;  // every item: status + " " + reason
    std::map<std::string, int64_t> reloads;
    std::vector<std::string> log, effects;
    // After a rollback this stays 0, so the quotas are put back as well as the files.
    size_t quotas;  // held by the insights afterwards
  } cases[] = {
      {"paths commit", {"route"}, nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "all_success",
       "applied ", {{"dnsmasq", 1}}, {"snapshot dhcp", "write dhcp", "reload dnsmasq"}, {"applied a", "applied b"}, 0},
      {"the dnsmasq check fails", {"route"}, nullptr, std::nullopt, "dnsmasq --test failed", std::nullopt,
       std::nullopt, "failed", "rolled_back batch_reload_failed", {{"dnsmasq", 1}},
       {"snapshot dhcp", "write dhcp", "reload dnsmasq", "restore dhcp"}, {"failed a", "failed b"}, 0},
      {"the DHCP restore fails too", {"route"}, nullptr, std::nullopt, "dnsmasq --test failed", "read-only",
       std::nullopt, "failed", "recovery_required batch_restore_failed", {{"dnsmasq", 1}},
       {"snapshot dhcp", "write dhcp", "reload dnsmasq", "restore dhcp"}, {"failed a", "failed b"}, 0},
      {"a path is refused before anything", {"route"},
       [](FakeRoute& r, EffectiveGroupPolicy&) { r.refusals["b"] = "DHCP authority unavailable"; }, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, "failed", "failed preflight_failed: DHCP authority unavailable", {},
       {}, {}, 0},
      {"the DHCP snapshot fails", {"route"}, nullptr, "no such file", std::nullopt, std::nullopt, std::nullopt,
       "failed", "failed snapshot_failed", {}, {}, {}, 0},
      {"quotas alone are set together, nothing snapshotted", {"quota"}, nullptr, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, "all_success", "applied ", {}, {}, {}, 2},
      {"an invalid quota is refused before anything", {"quota"},
       [](FakeRoute&, EffectiveGroupPolicy& p) { p.quota.period = "yearly"; }, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, "failed", "failed preflight_failed: period must be daily, weekly or monthly", {},
       {}, {}, 0},
      {"a failed write puts the quotas back", {"access", "quota"}, nullptr, std::nullopt, std::nullopt, std::nullopt,
       "disk full", "failed", "rolled_back batch_reload_failed", {}, {"restore access"}, {}, 0},
  };
  // Committed quotas are set together with no snapshot. An invalid quota or a refused path fails
  // in preflight with the underlying message and leaves nothing snapshotted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto store = std::make_shared<FakeApplierStore>();
    auto policy = std::make_shared<FakePolicy>();
    auto route = std::make_shared<FakeRoute>();
    auto insights = std::make_shared<traffic::TrafficInsightsModule>(
        traffic::TrafficInsightsFileStore(dir.file("insights.json")), traffic::TrafficInsightsOptions{});
    std::vector<std::string> log;
    auto dhcp_write = std::make_shared<fakes::FakeDhcpWritePort>();
    // A failing snapshot returns before logging, so the snapshot-failure row expects an empty log.
    dhcp_write->on_snapshot = [&](const std::string&) -> Result<dhcp::DhcpSnapshot> {
      if (c.snapshot_err) return Fail(*c.snapshot_err);
      log.push_back("snapshot dhcp");
      return dhcp::DhcpSnapshot{};
    };
    // Every restore is logged, whether it succeeds or not. A failed DHCP restore turns the batch
    // into recovery_required instead of rolled_back.
    dhcp_write->on_restore = [&](const Context&, const std::string&, const dhcp::DhcpSnapshot&) -> Status {
      log.push_back("restore dhcp");
      return c.restore_err ? Status(Fail(*c.restore_err)) : Ok();
    };
    // Every device's change is in the one write: the effects below name them.
    dhcp_write->on_write = [&](const std::string&, const dhcp::DhcpWritePort::Change&) -> Status {
      log.push_back("write dhcp");
      return Ok();
    };
    // This reload is the dnsmasq test. Its failure triggers the DHCP restore and is counted under
    // "dnsmasq" in reloads.
    dhcp_write->on_reload = [&](const Context&) -> Status {
      log.push_back("reload dnsmasq");
      return c.dnsmasq_err ? Status(Fail(*c.dnsmasq_err)) : Ok();
    };
    auto system = std::make_shared<testing::FakeGroupBatchSystem>();
    // Only the last case fails here. Access and quota are then rolled back: one "restore access"
    // and no quotas left.
    system->on_write_access = [&](const std::string&, const std::vector<groupBatchRestrictionChange>&) {
      return c.access_err ? Status(Fail(*c.access_err)) : Ok();
    };
    // The system reload always succeeds, so any reload failure in these cases comes from dnsmasq.
    system->on_reload = [](const Context&, const std::vector<std::string>&) { return Status(Ok()); };
    std::vector<EffectiveGroupPolicy> policies = {Member("a", c.managed), Member("b", c.managed)};
    for (EffectiveGroupPolicy& p : policies) {
      // Copies the daily quota field by field into each policy's quota.
      p.quota = {.enabled = daily.enabled, .period = daily.period, .limit_bytes = daily.limit_bytes, .action = daily.action};
      // The setup runs once per policy, so a refusal keyed by "b" is simply set twice.
      if (c.setup) c.setup(*route, p);
    }
    defaultGroupPolicyApplier applier(policy, route, insights, store, {.system = system, .dhcp_write = dhcp_write});
    DeviceGroupBatchResult r = applier.ApplyBatch(Context::Background(), policies, now);
    EXPECT_EQ(r.status, c.status);
    for (const DeviceGroupBatchItem& item : r.items) EXPECT_EQ(item.status + " " + item.reason, c.reason);
    EXPECT_EQ(r.reloads, c.reloads);
    // Merges the DHCP steps with the store's restore lines only. DHCP lines come first and store
    // backups are left out, so the order shown is not a strict call order.
    std::vector<std::string> files = log;
    for (const std::string& line : store->log) {
      if (line.starts_with("restore")) files.push_back(line);
    }
    EXPECT_EQ(files, c.log);
    // Effects are reported as applied after a commit and as failed after a rollback, one per
    // device in queue order.
    EXPECT_EQ(route->effects, c.effects);
    // Quotas counts what insights holds once the batch is over.
    auto quotas = insights->Quotas();
    ASSERT_TRUE(quotas);
    EXPECT_EQ(quotas->size(), c.quotas);
  }
}

TEST(GroupApplierBatch, ProviderLimitsAreSentOneByOneAndUndoneLastFirst) {
  // The provider is renamed and then selected by name, so speed goes to it rather than to eqos.
  auto provider = testing::MacProvider();
  provider->name = "bandix";
  auto rl = testing::RateLimitOver(provider);
  // Builds the MAC from the id's suffix, so "d1" becomes 02:00:00:00:00:01. A previous speed of 0
  // leaves no current limit, so undoing that device sends "off".
  auto change = [](std::string id, int64_t before, int64_t after) {
    models::DevicePolicy current{.device_id = id, .mac = "02:00:00:00:00:0" + id.substr(1), .current_ipv4 = "192.168.1.2"};
    if (before > 0) current.speed = models::DeviceSpeedPolicy{.enabled = true, .upload_speed = before, .download_speed = before};
    models::DevicePolicyApplyRequest req{.device_id = id, .kind = "speed"};
    req.speed = models::DeviceSpeedPolicy{.enabled = true, .upload_speed = after, .download_speed = after};
    return groupBatchRestrictionChange{.request = req, .current = current};
  };
  // Drains what the provider recorded, as "device speed" or "device off", so that each check sees
  // only new calls.
  auto sent = [&] {
    std::vector<std::string> out;
    for (const auto& [target, policy] : provider->applied) {
      out.push_back(target.DeviceID + " " + (policy.enabled ? std::to_string(policy.upload_speed) : "off"));
    }
    provider->applied.clear();
    return out;
  };
  // d1 goes from no limit to 10, and d2 from 5 to 20.
  const std::vector<groupBatchRestrictionChange> changes = {change("d1", 0, 10), change("d2", 5, 20)};

  // The batch's write: sent device by device, nothing into eqos, the undo
  // kept; the undo puts the previous limits back, last first.
  int eqos_writes = 0;
  auto system = std::make_shared<testing::FakeGroupBatchSystem>();
  system->on_write_speed = [&](const std::string&, const std::vector<groupBatchRestrictionChange>&) {
    ++eqos_writes;
    return Status(Ok());
  };
  const groupBatchPorts ports{.system = system, .dhcp_write = std::make_shared<fakes::FakeDhcpWritePort>()};
  groupBatchAccumulator acc{.restrictions = changes, .network = {}, .quotas = {}};
  // The accumulator's restrictions go to the selected provider one device at a time.
  groupBatchWriteOutcome out = applyCollectedGroupBatch(Context::Background(), &acc, rl.get(), ports);
  ASSERT_TRUE(out.status) << out.status.error().text();
  EXPECT_EQ(eqos_writes, 0);
  EXPECT_THAT(sent(), ::testing::ElementsAre("d1 10", "d2 20"));
  // On success the outcome keeps an undo for later use.
  ASSERT_TRUE(out.commit.rollback);
  EXPECT_TRUE(out.commit.rollback(Context::Background()));
  // The undo runs in reverse: d2 returns to 5 and d1 is switched off because it had no limit
  // before.
  EXPECT_THAT(sent(), ::testing::ElementsAre("d2 5", "d1 off"));
  provider->apply_err = "bandix down";
  // A failing undo still tries every device and joins both errors, instead of stopping at the
  // first.
  EXPECT_EQ(ErrText(out.commit.rollback(Context::Background())), "bandix down; bandix down");
  provider->apply_err.reset();
  // Clears whatever the provider recorded during the failed undo.
  sent();

  // A refusal undoes what went before it and is the error; no undo is kept.
  struct FailSecond final : ratelimit::RateLimitProvider {
    // Logs every call before refusing d2, so the log shows the refused attempt too.
    Status Apply(const Context&, ratelimit::rateLimitTarget t, const models::DeviceSpeedPolicy& p) override {
      log.push_back(t.DeviceID + " " + (p.enabled ? std::to_string(p.upload_speed) : "off"));
      return t.DeviceID == "d2" ? Status(Fail("execution_node_unavailable")) : Ok();
    }
    std::string IdentityKind() const override { return "mac"; }
    Result<ratelimit::rateLimitProviderObservation> Inspect(const Context&, ratelimit::rateLimitTarget) override {
      return ratelimit::rateLimitProviderObservation{};
    }
    std::string Name() const override { return "bandix"; }
    bool SupportsIPv6() const override { return true; }
    std::vector<std::string> log;
  };
  auto failing = std::make_shared<FailSecond>();
  // A separate module routes the same changes to the failing provider.
  ratelimit::RateLimitModule m(std::make_shared<testing::LocalRoutes>());
  m.Register(failing);
  m.SetSelection([](const Context&) { return std::string("bandix"); });
  auto refused = applyProviderGroupSpeedBatch(Context::Background(), m, changes);
  EXPECT_THAT(refused, ErrorIs("execution_node_unavailable"));
  // Only d1, which took effect, is undone ("d1 off"); the refused d2 is not sent again.
  EXPECT_THAT(failing->log, ::testing::ElementsAre("d1 10", "d2 20", "d1 off"));
  // Through the batch write, the refusal becomes the outcome's status and no rollback is kept.
  out = applyCollectedGroupBatch(Context::Background(), &acc, &m, ports);
  EXPECT_EQ(ErrText(out.status), "execution_node_unavailable");
  EXPECT_FALSE(out.commit.rollback);

  // A change without a requested speed is invalid; nothing stays applied.
  std::vector<groupBatchRestrictionChange> invalid = {change("d1", 0, 10), change("d2", 0, 10)};
  // The second change loses its requested speed.
  invalid[1].request->speed.reset();
  EXPECT_THAT(applyProviderGroupSpeedBatch(Context::Background(), *rl, invalid),
              ErrorIs("invalid provider speed batch change"));
  // d1 is sent before d2 is found invalid and is then switched off again, so nothing stays
  // applied.
  EXPECT_THAT(sent(), ::testing::ElementsAre("d1 10", "d1 off"));
  // A null accumulator is reported as an error.
  EXPECT_EQ(ErrText(applyCollectedGroupBatch(Context::Background(), nullptr, rl.get(), ports).status),
            "batch accumulator unavailable");
}

}  // namespace
}  // namespace tl::devicepolicy
