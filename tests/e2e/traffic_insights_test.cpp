// Traffic insights, quotas and the device diagnostics on the real `serve` in
// the simulated router (bandix installed, flow offloading off), in UTC.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace traffic_insights_test {
namespace {

using ::testing::HasSubstr;

// Each route ends in a slash; the insights test appends its query after it.
constexpr const char* kInsights = "/cgi-bin/luci/orvane/lanctrl/v2/traffic-insights/";
constexpr const char* kQuota = "/cgi-bin/luci/orvane/lanctrl/v2/traffic-quota/";
constexpr const char* kDiagnostics = "/cgi-bin/luci/orvane/lanctrl/v2/device-diagnostics/";

// SetUp gives each test a fresh router, so quota state does not carry over between tests.
class TrafficInsightsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ=UTC makes the reply's timezone "UTC" and puts a daily period start at midnight UTC.
    auto r = sandbox::ServedRouter::Start({.fixtures = {"router", "bandix"}, .serve_env = {"TZ=UTC"}});
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
  }
  std::optional<sandbox::ServedRouter> router_;
};

// The capability members are spliced between "quota" and "storageBytes", so the fragment starts
// mid-object and ends with a comma.
constexpr const char* kCaps =
    R"("local":{"state":"available","adapter":"local","limitations":["hourly_precision","reboot_write_window"]},)"
    R"("bandix":{"state":"available","adapter":"bandix","limitations":["ebpf_kernel_support","single_interface",)"
    R"("hardware_offload"]},"timezone":"UTC",)";

TEST_F(TrafficInsightsE2E, InsightsAndQuotaReplies) {
  // No history: "buckets" null, the empty quota status.
  auto get = router_->AuthedGet(std::string(kInsights) + "?deviceId=mac%3A02%3A00%3A00%3A00%3A00%3A01&deviceId=x");
  ASSERT_TRUE(get) << get.error().text();
  // An exact comparison, so member order and the trailing line feed both count.
  EXPECT_EQ(get->body, std::string(R"({"result":{"deviceId":"mac:02:00:00:00:00:01","range":"today","buckets":null,)")
                           + R"("uploadBytes":0,"downloadBytes":0,"quota":{"usedBytes":0,"exceeded":false},)" + kCaps +
                           R"("storageBytes":0,"storageBudget":2097152,"writeIntervalSeconds":300}})" + "\n");

  // A number given as text: the route's decode failure, "buckets" [].
  auto bad = router_->AuthedPost(kQuota, R"({"deviceId":"mac:02:00:00:00:00:01","enabled":true,"limitBytes":"5"})");
  ASSERT_TRUE(bad) << bad.error().text();
  EXPECT_EQ(bad->body,
            R"({"result":{"deviceId":"","range":"","buckets":[],"uploadBytes":0,"downloadBytes":0,"quota":null,)"
            R"("local":null,"bandix":null,"timezone":"","storageBytes":0,"storageBudget":0,"writeIntervalSeconds":0,)"
            R"("error":{"code":"validation_failed","message":"invalid traffic quota request"}}})"
            "\n");

  // Here the body decodes and the period fails validation, which gives the same null shape with a
  // different message.
  auto refused = router_->AuthedPost(kQuota, R"({"deviceId":"mac:a","enabled":true,"period":"hourly"})");
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_THAT(refused->body, HasSubstr(R"("buckets":[],)"));
  EXPECT_THAT(refused->body, HasSubstr(R"("quota":null,"local":null,"bandix":null,)"));
  EXPECT_THAT(refused->body, HasSubstr(R"("message":"period must be daily, weekly or monthly")"));

  auto set = router_->AuthedPost(
      kQuota, R"({"deviceId":"mac:02:00:00:00:00:01","enabled":true,"period":"daily","limitBytes":1000,"action":"block"})");
  ASSERT_TRUE(set) << set.error().text();
  // Parsed rather than compared as text, because periodStart depends on the day the test runs.
  auto v = json::Parse(set->body);
  ASSERT_TRUE(v) << set->body;
  const auto& res = (*v)["result"];
  EXPECT_FALSE(res.contains("error")) << set->body;
  EXPECT_EQ(res["buckets"], json::Value::array());
  EXPECT_EQ(res["range"], "today");
  // The quota status nests the stored quota under its own "quota" member.
  EXPECT_EQ(res["quota"]["quota"]["limitBytes"], 1000);
  EXPECT_THAT(res["quota"]["periodStart"].get<std::string>(), ::testing::EndsWith("T00:00:00Z"));
  auto file = router_->sandbox().ReadFile("/etc/tessalune/traffic-insights.json");
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_THAT(*file, HasSubstr(R"("quotas":{"mac:02:00:00:00:00:01":{"deviceId":"mac:02:00:00:00:00:01")"));
  // The reported storage is the state file's size right after this write.
  EXPECT_EQ(res["storageBytes"], static_cast<int64_t>(file->size()));

  // Without a device policy module nothing is ever blocked, so disabling works.
  auto off = router_->AuthedPost(kQuota, R"({"deviceId":"mac:02:00:00:00:00:01","enabled":false})");
  ASSERT_TRUE(off) << off.error().text();
  EXPECT_THAT(off->body, ::testing::Not(HasSubstr(R"("error")")));
  file = router_->sandbox().ReadFile("/etc/tessalune/traffic-insights.json");
  ASSERT_TRUE(file);
  EXPECT_THAT(*file, HasSubstr(R"("quotas":{})"));
}

TEST_F(TrafficInsightsE2E, DeviceDiagnosticsHasItsFourMembers) {
  auto r = router_->AuthedGet(kDiagnostics);
  ASSERT_TRUE(r) << r.error().text();
  auto v = json::Parse(r->body);
  ASSERT_TRUE(v) << r->body;
  const auto& res = (*v)["result"];
  std::vector<std::string> keys;
  for (auto it = res.begin(); it != res.end(); ++it) keys.push_back(it.key());
  // ElementsAre checks both which top-level members exist and their order.
  EXPECT_THAT(keys, ::testing::ElementsAre("inventory", "traffic", "sampler", "oui")) << r->body;
  // The OUI table's statistics must be integers; their values are not checked.
  for (const char* k : {"entries", "sourceBytes", "loadDurationMs", "heapAllocBytes"})
    EXPECT_TRUE(res["oui"][k].is_number_integer()) << k;
  EXPECT_TRUE(res["traffic"].contains("addressLimit"));
}

}  // namespace
}  // namespace traffic_insights_test
}  // namespace tl
