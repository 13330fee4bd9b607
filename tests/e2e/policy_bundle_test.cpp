// The policy bundle routes on the real `serve` in the simulated router:
// export, dry run and apply of a modified bundle, after which the group
// file, the insights file and the audit log hold the import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/record.h"
// After the full JSON type.
#include "e2e/lancontrol_v2_fixture.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace policy_bundle_test {
namespace {

constexpr const char* kGroups = "/etc/tessalune/device-groups.json";
constexpr const char* kInsights = "/etc/tessalune/traffic-insights.json";
constexpr const char* kAudit = "/etc/tessalune/network-audit.json";

class PolicyBundleE2E : public e2e::LanControlV2Test {};

TEST_F(PolicyBundleE2E, ExportPlanAndApplyAModifiedBundle) {
  json::Value exported = Call("GET", "policy-bundle/");
  json::Value bundle = exported["result"]["bundle"];
  ASSERT_EQ(bundle["scope"], "device_groups_and_quotas") << exported.dump();
  EXPECT_EQ(bundle["groups"], json::Value::array());
  EXPECT_EQ(bundle["quotas"], json::Value::object());

  bundle["groups"] = json::Value::parse(R"([{"id":"kids","name":" Kids ","priority":3,)"
                                        R"("members":["mac:02:00:00:00:00:02"],"policy":{"access":false}}])");
  bundle["quotas"] = json::Value::parse(R"({"mac:02:00:00:00:00:03":{"deviceId":"mac:02:00:00:00:00:03",)"
                                        R"("enabled":true,"period":"weekly","limitBytes":1048576,"action":"notify"}})");
  json::Value req = {{"bundle", bundle}};
  json::Value plan = Call("POST", "policy-import/plan/", req.dump());
  const json::Value& p = plan["result"]["plan"];
  ASSERT_TRUE(p.is_object()) << plan.dump();
  EXPECT_EQ(p["groupCount"], 1);
  EXPECT_EQ(p["quotaCount"], 1);
  EXPECT_FALSE(router_->sandbox().ReadFile(kGroups)) << "a dry run writes nothing";

  req["expectedGroupVersion"] = p["groupVersion"];
  req["planChecksum"] = p["checksum"];
  req["confirmed"] = true;
  json::Value applied = Call("POST", "policy-import/apply/", req.dump());
  ASSERT_EQ(applied["result"]["changed"], true) << applied.dump();
  EXPECT_EQ(applied["result"]["plan"], p);
  EXPECT_NE(File(kGroups).find(R"("name":"Kids")"), std::string::npos) << File(kGroups);
  EXPECT_NE(File(kInsights).find(R"("limitBytes":1048576)"), std::string::npos) << File(kInsights);
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"policy_bundle","action":"policy_changed","state":"success",)"
                                       R"("reason":")" + p["checksum"].get<std::string>() + "\""),
            1);

  // The same request again: the version it names is stale now.
  json::Value again = Call("POST", "policy-import/apply/", req.dump());
  EXPECT_EQ(again["result"]["error"]["code"], "conflict") << again.dump();
  // The export shows the import.
  EXPECT_EQ(Call("GET", "policy-bundle/")["result"]["bundle"]["groups"][0]["name"], "Kids");
}

}  // namespace
}  // namespace policy_bundle_test
}  // namespace tl
