// The LAN device model migration on the real `serve` in the simulated
// router: the preview of the fixture's rules, the apply that writes only the
// receipt, and a second apply that answers "alreadyApplied" and writes
// nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/sha256.h"
#include "json/json.h"
#include "json/record.h"
#include "e2e/lancontrol_v2_fixture.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace lan_device_migration_test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kReceipt = "/etc/tessalune/lan-device-model-v1.json";

class LanDeviceMigrationE2E : public e2e::LanControlV2Test {};

TEST_F(LanDeviceMigrationE2E, PreviewApplyAndApplyAgain) {
  const std::string dhcp = File("/etc/config/dhcp");
  json::Value plan = Call("GET", "migration/plan/");
  const json::Value& p = plan["result"]["plan"];
  ASSERT_TRUE(p.is_object()) << plan.dump();
  EXPECT_EQ(plan["result"]["changed"], false);
  EXPECT_EQ(p["modelVersion"], 1);
  EXPECT_EQ(p["mode"], "adopt_in_place");
  EXPECT_EQ(p["canApply"], true) << plan.dump();
  EXPECT_EQ(p["alreadyApplied"], false);
  EXPECT_EQ(p["snapshotPaths"].dump(), R"(["/etc/config/dhcp","/etc/config/eqos","/etc/config/firewall",)"
                                       R"("/etc/config/skavel","/etc/tessalune/device-profiles.json"])");
  // The fixture's Raspberry Pi: its reservation and its route.
  ASSERT_EQ(p["items"].size(), 2u) << plan.dump();
  const std::string version = p["version"].get<std::string>();

  EXPECT_EQ(Call("POST", "migration/apply/", "{}")["result"]["error"]["message"], "expectedVersion is required");
  json::Value applied = Call("POST", "migration/apply/", R"({"expectedVersion":")" + version + "\"}");
  EXPECT_EQ(applied["result"]["changed"], true) << applied.dump();
  EXPECT_EQ(applied["result"]["plan"]["alreadyApplied"], true);
  const std::string receipt = File(kReceipt);
  std::string mappings;
  for (const auto& item : p["items"]) {
    mappings += (mappings.empty() ? "" : ",") + json::Value(item["id"]).dump() + ":" + json::Value(item["target"]).dump();
  }
  if (p["items"][0]["id"] > p["items"][1]["id"]) FAIL() << "items come sorted by id";
  EXPECT_EQ(receipt, R"({"modelVersion":1,"mode":"adopt_in_place","sourceVersion":")" + version +
                         R"(","mappings":{)" + mappings + "}}");
  EXPECT_THAT(receipt, HasSubstr("mac:"));
  EXPECT_EQ(File("/etc/config/dhcp"), dhcp) << "applying writes only the receipt";

  struct stat before {};
  ASSERT_EQ(::stat(router_->sandbox().HostPath(kReceipt).c_str(), &before), 0);
  json::Value again = Call("POST", "migration/apply/", R"({"expectedVersion":")" + version + "\"}");
  EXPECT_EQ(again["result"]["changed"], false) << again.dump();
  EXPECT_EQ(again["result"]["plan"]["alreadyApplied"], true);
  EXPECT_FALSE(again["result"].contains("error"));
  EXPECT_EQ(File(kReceipt), receipt);
  struct stat after {};
  ASSERT_EQ(::stat(router_->sandbox().HostPath(kReceipt).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not rewritten";
  EXPECT_EQ(Call("GET", "migration/plan/")["result"]["plan"]["alreadyApplied"], true);

  EXPECT_EQ(Raw("POST", "migration/apply/", "["),
            R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid migration request"}}})"
            "\n");
}

}  // namespace
}  // namespace lan_device_migration_test
}  // namespace tl
