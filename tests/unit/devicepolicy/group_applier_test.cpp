#include "devicepolicy/group_applier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "devicepolicy/group_batch.h"
#include "traffic/traffic_insights.h"

namespace tl::devicepolicy {
namespace {

using tl::testing::ErrText;
using tl::testing::TempDir;

// Answers each kind with a scripted reply and records the requests.
class FakePolicy : public ports::DevicePolicyPort {
 public:
  Result<models::DevicePolicyResponse> Get(const Context&, std::string_view) override {
    return models::DevicePolicyResponse{};
  }
  Result<models::DevicePolicyResponse> Apply(const Context&, const models::DevicePolicyApplyRequest& req) override {
    requests.push_back(req);
    if (auto it = replies.find(req.kind); it != replies.end()) return it->second;
    models::DevicePolicyResponse ok;
    ok.result.emplace();
    return ok;
  }
  std::map<std::string, Result<models::DevicePolicyResponse>> replies;
  std::vector<models::DevicePolicyApplyRequest> requests;
};

class FakeRoute : public groupRoutePort {
 public:
  Status AssignPath(const Context&, std::string_view device_id, std::string_view target_id) override {
    calls.push_back(std::string(device_id) + "->" + std::string(target_id));
    return err ? Status(Fail(*err)) : Ok();
  }
  std::vector<std::string> calls;
  std::optional<std::string> err;
};

EffectiveGroupPolicy Managing(std::vector<std::string> managed) {
  EffectiveGroupPolicy p;
  p.device_id = "mac:02:00:00:00:00:01";
  p.network_access = false;
  p.target_id = "self";
  p.managed = std::move(managed);
  return p;
}

models::DevicePolicyResponse Refused(std::string message) {
  models::DevicePolicyResponse r;
  r.result.emplace().error = models::DevicePolicyError{.code = "conflict", .message = std::move(message)};
  return r;
}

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto policy = std::make_shared<FakePolicy>();
    policy->replies = c.replies;
    auto route = std::make_shared<FakeRoute>();
    route->err = c.route_err;
    auto insights = std::make_shared<traffic::TrafficInsightsModule>(
        traffic::TrafficInsightsFileStore(dir.file("insights.json")), traffic::TrafficInsightsOptions{});
    defaultGroupPolicyApplier applier(c.modules ? policy : nullptr, c.modules ? route : nullptr,
                                      c.modules ? insights : nullptr);
    EffectiveGroupPolicy p = Managing(all);
    p.quota = {.enabled = true, .period = "daily", .limit_bytes = 1000, .action = "notify"};
    EXPECT_EQ(ErrText(applier.Apply(Context::Background(), p)), c.want);
  }
}

TEST(GroupApplier, RequestsCarryTheEffectiveValues) {
  auto policy = std::make_shared<FakePolicy>();
  auto route = std::make_shared<FakeRoute>();
  defaultGroupPolicyApplier applier(policy, route, nullptr);
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), Managing({"access", "route", "speed"}))), "");
  ASSERT_EQ(policy->requests.size(), 2u);
  EXPECT_EQ(policy->requests[0].kind, "access");
  ASSERT_TRUE(policy->requests[0].access);
  EXPECT_FALSE(policy->requests[0].access->network_access);
  // No speed in force: a disabled 0/0 switches the limit off.
  EXPECT_EQ(policy->requests[1].kind, "speed");
  ASSERT_TRUE(policy->requests[1].speed);
  EXPECT_FALSE(policy->requests[1].speed->enabled);
  EXPECT_EQ(policy->requests[1].speed->upload_speed, 0);
  EXPECT_THAT(route->calls, ::testing::ElementsAre("mac:02:00:00:00:00:01->self"));
  // Nothing managed, nothing called.
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), Managing({}))), "");
  EXPECT_EQ(policy->requests.size(), 2u);
  EffectiveGroupPolicy unnamed = Managing({"access"});
  unnamed.device_id.clear();
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), unnamed)), "invalid effective group policy");
}

TEST(GroupApplier, QuotasAreSetOrCollectedInABatch) {
  TempDir dir;
  auto insights = std::make_shared<traffic::TrafficInsightsModule>(
      traffic::TrafficInsightsFileStore(dir.file("insights.json")), traffic::TrafficInsightsOptions{});
  defaultGroupPolicyApplier applier(nullptr, nullptr, nullptr);
  EffectiveGroupPolicy p = Managing({"quota"});
  p.quota = {.enabled = true, .period = "daily", .limit_bytes = 1000, .action = "notify"};
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), p)), "traffic quota service unavailable");
  applier.AttachTrafficInsights(insights);

  // In a batch the request is only collected.
  auto acc = newGroupBatchAccumulator(1);
  Context batch = Context::WithValue<groupBatchContextKey>(Context::Background(), acc);
  EXPECT_EQ(ErrText(applier.Apply(batch, p)), "");
  ASSERT_EQ(acc->quotas.size(), 1u);
  EXPECT_EQ(acc->quotas[0], (traffic::TrafficQuotaRequest{.device_id = p.device_id, .enabled = true,
                                                          .period = "daily", .limit_bytes = 1000,
                                                          .action = "notify"}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("insights.json")));

  // Otherwise set at once; a refusal reads the fixed text.
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), p)), "");
  auto got = insights->Get(Context::Background(), p.device_id, "today");
  ASSERT_TRUE(got && got->result && got->result->quota && got->result->quota->quota);
  EXPECT_EQ(got->result->quota->quota->limit_bytes, 1000);
  p.quota.period = "yearly";
  EXPECT_EQ(ErrText(applier.Apply(Context::Background(), p)), "traffic quota apply failed");
}

// The module built with the default applier hands later insights to it.
TEST(GroupApplier, TheModuleAttachesInsightsToItsDefaultApplier) {
  TempDir dir;
  policystore::JsonDeviceGroupStore store(dir.file("device-groups.json"));
  auto m = newDefaultDeviceGroupModuleWithStore(&store, nullptr, nullptr, nullptr);
  policystore::DeviceGroupMutationRequest req{
      .action = "set_device_policy",
      .device_id = "mac:02:00:00:00:00:01",
      .device_policy = policystore::GroupPolicy{
          .quota = policystore::GroupQuotaPolicy{.enabled = true, .period = "daily", .limit_bytes = 5, .action = "notify"}}};
  auto r = m->Mutate(Context::Background(), &req);
  ASSERT_TRUE(r && r->result && r->result->last_batch);
  EXPECT_EQ(r->result->last_batch->items.at(0).reason, "traffic quota service unavailable");
  m->AttachTrafficInsights(std::make_shared<traffic::TrafficInsightsModule>(
      traffic::TrafficInsightsFileStore(dir.file("insights.json")), traffic::TrafficInsightsOptions{}));
  m->RunDue(Context::Background(), std::chrono::system_clock::now());
  auto page = m->List(Context::Background());
  ASSERT_TRUE(page && page->result && page->result->last_batch);
  EXPECT_EQ(page->result->last_batch->status, kBatchAllSuccess);
}

}  // namespace
}  // namespace tl::devicepolicy
