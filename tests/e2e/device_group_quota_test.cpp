// A device group's traffic quota on the real `serve` in the simulated router
// (TZ=UTC): the quota a group sets blocks a device already over it, and
// removing that quota in a later batch gives the device its access back,
// in the firewall, its access include and the quota runtime alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/temp_dir.h"
#include "json/record.h"
// After the full JSON type.
#include "e2e/lancontrol_v2_fixture.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace device_group_quota_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPhone = "mac:3c:22:fb:12:34:56";  // the fixture's phone, as the inventory names it
constexpr const char* kInsights = "/etc/tessalune/traffic-insights.json";
constexpr const char* kBlockRule = "\toption src_mac '3C:22:FB:12:34:56'\n";
constexpr const char* kIncludeLine = "ether saddr 3c:22:fb:12:34:56 ";

// The first day of this month in UTC, as the insights write a bucket start.
std::string MonthStart() {
  const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-01T00:00:00Z", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()));
  return text;
}

class DeviceGroupQuotaE2E : public e2e::LanControlV2Test {
 protected:
  // The router with 2000 bytes of the phone's traffic this month already
  // in the insights history.
  void SetUp() override {
    layer_.Put("etc/tessalune/traffic-insights.json",
               R"({"schemaVersion":1,"hourly":{},"daily":{")" + std::string(kPhone) + R"(":[{"start":")" +
                   MonthStart() +
                   R"(","uploadBytes":1000,"downloadBytes":1000}]},"monthly":{},"baselines":{},"baselineSeen":{},)"
                   R"("quotas":{},"quotaRuntime":{}})");
    auto r = sandbox::ServedRouter::Start({.fixtures = {"router", layer_.path()}, .serve_env = {"TZ=UTC"}});
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
  }
  void TearDown() override { router_.reset(); }  // before its layer goes

  json::Value SetDevicePolicy(const std::string& policy) {
    return Call("POST", "device-groups/",
                R"({"action":"set_device_policy","deviceId":")" + std::string(kPhone) +
                    R"(","devicePolicy":)" + policy + "}");
  }
  json::Value Insights() {
    auto v = json::Parse(File(kInsights));
    EXPECT_TRUE(v) << File(kInsights);
    return v ? *v : json::Value();
  }

  tl::testing::TempDir layer_{"device-group-quota"};
};

TEST_F(DeviceGroupQuotaE2E, RemovingAQuotaLiftsItsBlock) {
  json::Value set = SetDevicePolicy(R"({"quota":{"enabled":true,"period":"monthly","limitBytes":1000,"action":"block"}})");
  ASSERT_EQ(set["result"]["lastBatch"]["status"], "all_success") << set.dump();
  ASSERT_THAT(File("/etc/config/firewall"), HasSubstr(kBlockRule)) << "the quota blocks the phone over it";
  ASSERT_THAT(File("/etc/config/tessalune-access.nft"), HasSubstr(kIncludeLine));
  ASSERT_EQ(Insights()["quotaRuntime"][kPhone]["blocked"], true) << File(kInsights);

  // No layer sets a quota any more: the batch removes it.
  json::Value removed = SetDevicePolicy("{}");
  const json::Value& batch = removed["result"]["lastBatch"];
  EXPECT_EQ(batch["status"], "all_success") << removed.dump();
  EXPECT_EQ(batch["items"][0]["deviceId"], kPhone);
  EXPECT_THAT(File("/etc/config/firewall"), Not(HasSubstr("3C:22:FB:12:34:56")));
  EXPECT_THAT(File("/etc/config/tessalune-access.nft"), Not(HasSubstr("3c:22:fb:12:34:56")));
  const json::Value insights = Insights();
  EXPECT_EQ(insights["quotas"], json::Value::object()) << File(kInsights);
  EXPECT_FALSE(insights["quotaRuntime"].contains(kPhone)) << File(kInsights);
}

}  // namespace
}  // namespace device_group_quota_test
}  // namespace tl
