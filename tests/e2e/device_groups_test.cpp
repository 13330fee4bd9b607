// The device groups routes on the real `serve` in the simulated router: the
// page on a missing file, changes and their effective policies, refusals
// (validation, capacity, a stale version), the decode-failure body, and the
// audit event every clean result leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/temp_dir.h"
#include "json/record.h"
// After the full JSON type.
#include "e2e/lancontrol_v2_fixture.h"

namespace tl {
namespace {

constexpr const char* kGroups = "/etc/tessalune/device-groups.json";
constexpr const char* kAudit = "/etc/tessalune/network-audit.json";

class DeviceGroupsE2E : public e2e::LanControlV2Test {
 protected:
  json::Value Post(const std::string& body) { return Call("POST", "device-groups/", body); }
  // The device id of the fixture's phone (in its leases), "" when missing.
  std::string PhoneId() {
    const json::Value devices = Call("GET", "devices/");
    for (const auto& d : devices["result"]["devices"]) {
      if (d["mac"] == "3C:22:FB:12:34:56") return d["deviceId"].get<std::string>();
    }
    return "";
  }
  int AuditEvents(const std::string& reason) {
    return e2e::CountOf(File(kAudit), R"("resource":"device_groups","action":"policy_changed","state":"success",)"
                                      R"("reason":")" + reason + "\"");
  }
};

TEST_F(DeviceGroupsE2E, PageChangesAndAudit) {
  // A fresh page: nothing stored, nothing created.
  json::Value page = Call("GET", "device-groups/");
  const json::Value& r = page["result"];
  EXPECT_TRUE(r["globalPolicy"].is_null());
  EXPECT_EQ(r["groups"], json::Value::array());
  EXPECT_EQ(r["devicePolicies"], json::Value::object());
  EXPECT_EQ(r["effective"], json::Value::array());
  EXPECT_TRUE(r["events"].is_null());
  EXPECT_FALSE(r.contains("lastBatch"));
  EXPECT_FALSE(r.contains("error"));
  EXPECT_EQ(r["timezone"], "UTC");
  EXPECT_FALSE(router_->sandbox().ReadFile(kGroups)) << "listing creates no file";

  json::Value changed = Post(R"({"action":"upsert_group","group":{"id":"kids","name":"Kids","priority":2,)"
                             R"("members":["mac:02:00:00:00:00:02"],"policy":{"access":false}}})");
  const json::Value& c = changed["result"];
  ASSERT_FALSE(c.contains("error")) << changed.dump();
  EXPECT_EQ(c["groups"][0]["id"], "kids");
  ASSERT_EQ(c["effective"].size(), 1u);
  EXPECT_EQ(c["effective"][0]["networkAccess"], false);
  EXPECT_EQ(c["effective"][0]["sources"], json::Value::parse(R"(["system_default","group:kids"])"));
  // The member is handed to the applier; the device policy module knows no
  // such device, so the batch is refused before anything is written; the
  // failure is an event, not the reply's error.
  EXPECT_EQ(c["lastBatch"]["planned"], 1);
  EXPECT_EQ(c["lastBatch"]["status"], "failed");
  EXPECT_EQ(c["lastBatch"]["items"][0]["deviceId"], "mac:02:00:00:00:00:02");
  EXPECT_EQ(c["lastBatch"]["items"][0]["reason"], "preflight_failed: device was not found");
  EXPECT_EQ(c["events"][0], json::Value::parse(R"({"at":")" + c["lastBatch"]["evaluatedAt"].get<std::string>() +
                                               R"(","deviceId":"mac:02:00:00:00:00:02","state":"degraded",)"
                                               R"("reason":"preflight_failed: device was not found"})"));
  EXPECT_EQ(AuditEvents("upsert_group"), 1);

  // A stale version is refused and records nothing; the current one passes.
  json::Value stale = Post(R"({"action":"delete_group","groupId":"kids","expectedVersion":"0123"})");
  EXPECT_EQ(stale["result"]["error"], json::Value::parse(
                                          R"({"code":"conflict","message":"device groups changed; reload and try again"})"));
  EXPECT_EQ(stale["result"]["events"], json::Value::array());
  json::Value refused = Post(R"({"action":"upsert_group","group":{"id":"bad id","name":"x"}})");
  EXPECT_EQ(refused["result"]["error"]["message"], "group id contains unsupported characters");
  EXPECT_EQ(AuditEvents("delete_group"), 0);
  // A change that changes nothing still records its event.
  json::Value same = Post(R"({"action":"set_device_policy","deviceId":"mac:02:00:00:00:00:09"})");
  EXPECT_FALSE(same["result"].contains("error")) << same.dump();
  EXPECT_EQ(AuditEvents("set_device_policy"), 1);
  const std::string version = Call("GET", "device-groups/")["result"]["version"].get<std::string>();
  json::Value deleted = Post(R"({"action":"delete_group","groupId":"kids","expectedVersion":")" + version + "\"}");
  EXPECT_EQ(deleted["result"]["groups"], json::Value::array());
  EXPECT_EQ(AuditEvents("delete_group"), 1);
}

// A group that blocks a device of the inventory writes its block rule; once
// the group is gone, the device's access is put back.
TEST_F(DeviceGroupsE2E, AGroupBlocksItsMemberUntilItGoes) {
  const std::string phone = PhoneId();
  ASSERT_FALSE(phone.empty());
  json::Value blocked = Post(R"({"action":"upsert_group","group":{"id":"kids","name":"Kids","members":[")" + phone +
                             R"("],"policy":{"access":false}}})");
  EXPECT_EQ(blocked["result"]["lastBatch"]["status"], "all_success") << blocked.dump();
  EXPECT_EQ(blocked["result"]["lastBatch"]["applied"], 1);
  EXPECT_THAT(File("/etc/config/firewall"), ::testing::HasSubstr("\toption src_mac '3C:22:FB:12:34:56'\n"));

  json::Value gone = Post(R"({"action":"delete_group","groupId":"kids"})");
  EXPECT_EQ(gone["result"]["lastBatch"]["status"], "all_success") << gone.dump();
  EXPECT_EQ(gone["result"]["effective"], json::Value::array());
  EXPECT_THAT(File("/etc/config/firewall"), ::testing::Not(::testing::HasSubstr("3C:22:FB:12:34:56")));
}

// A block is one batch: the firewall written, committed and restarted once;
// a failed restart puts the file back byte for byte (the restore's own
// restart succeeds).
TEST_F(DeviceGroupsE2E, ABatchCommitsOnceAndRollsBackAFailedRestart) {
  const std::string phone = PhoneId();
  ASSERT_FALSE(phone.empty());
  const std::string before = File("/etc/config/firewall");
  ASSERT_TRUE(router_->sandbox().QueueStatuses("/etc/init.d/firewall", "restart", {1, 0}));
  (void)Commands();
  const std::string group = R"({"action":"upsert_group","group":{"id":"kids","name":"Kids","members":[")" + phone +
                            R"("],"policy":{"access":false}}})";
  json::Value failed = Post(group);
  const json::Value& batch = failed["result"]["lastBatch"];
  EXPECT_EQ(batch["status"], "failed") << failed.dump();
  EXPECT_EQ(batch["reloads"], json::Value::parse(R"({"firewall":1})"));
  EXPECT_EQ(batch["items"][0]["status"], "rolled_back");
  EXPECT_EQ(batch["items"][0]["reason"], "batch_reload_failed");
  EXPECT_EQ(File("/etc/config/firewall"), before);
  EXPECT_THAT(Commands(), ::testing::ElementsAre("uci commit firewall", "uci commit firewall",
                                                 "/etc/init.d/firewall restart", "reload_config",
                                                 "/etc/init.d/firewall restart"));

  // The scheduler's next run hands the device over again and succeeds.
  json::Value again = Post(R"({"action":"set_device_policy","deviceId":")" + phone + R"(","policy":{"access":false}})");
  EXPECT_EQ(again["result"]["lastBatch"]["status"], "all_success") << again.dump();
  EXPECT_THAT(Commands(), ::testing::ElementsAre("uci commit firewall", "uci commit firewall",
                                                 "/etc/init.d/firewall restart"));
  EXPECT_THAT(File("/etc/config/firewall"), ::testing::HasSubstr("\toption src_mac '3C:22:FB:12:34:56'\n"));
}

// A group's target becomes the member's internet path, its reservation kept.
TEST_F(DeviceGroupsE2E, AGroupSetsItsMembersInternetPath) {
  const std::string phone = PhoneId();
  ASSERT_FALSE(phone.empty());
  const json::Value before = Call("GET", "device-network-policy/?deviceId=" + phone);
  std::string guest;
  for (const auto& t : before["result"]["policy"]["targets"]) {
    if (t["name"] == "Guest gateway") guest = t["id"].get<std::string>();
  }
  ASSERT_FALSE(guest.empty()) << before.dump();
  json::Value routed = Post(R"({"action":"set_device_policy","deviceId":")" + phone +
                            R"(","devicePolicy":{"targetId":")" + guest + R"("}})");
  EXPECT_EQ(routed["result"]["lastBatch"]["status"], "all_success") << routed.dump();
  const json::Value after = Call("GET", "device-network-policy/?deviceId=" + phone);
  EXPECT_EQ(after["result"]["policy"]["path"]["targetId"], guest) << after.dump();
  EXPECT_EQ(after["result"]["policy"]["static"], before["result"]["policy"]["static"]);
}

TEST_F(DeviceGroupsE2E, CapacityOfDevicePolicies) {
  std::string doc = R"({"schemaVersion":1,"groups":[],"devicePolicies":{)";
  for (int i = 0; i < 512; ++i) doc += (i ? "," : "") + ("\"d" + std::to_string(1000 + i) + "\":{}");
  doc += "}}";
  // A layer of its own: the router's /etc/tessalune holds nothing yet.
  tl::testing::TempDir layer("device-groups-fixture");
  layer.Put("etc/tessalune/device-groups.json", doc);
  router_.reset();
  auto r = sandbox::ServedRouter::Start({.fixtures = {"router", layer.path()}, .serve_env = {"TZ=UTC"}});
  ASSERT_TRUE(r) << r.error().text();
  router_.emplace(std::move(*r));
  json::Value full = Post(R"({"action":"set_device_policy","deviceId":"d9999","devicePolicy":{"access":false}})");
  EXPECT_EQ(full["result"]["error"], json::Value::parse(
                                         R"({"code":"capacity_exceeded","message":"device policy limit reached"})"));
  EXPECT_EQ(File(kGroups), doc);
  // Replacing one passes.
  json::Value replaced = Post(R"({"action":"set_device_policy","deviceId":"d1000","devicePolicy":{"access":false}})");
  EXPECT_FALSE(replaced["result"].contains("error")) << replaced.dump();
  EXPECT_EQ(replaced["result"]["devicePolicies"]["d1000"]["access"], false);
  router_.reset();  // before its layer goes
}

TEST_F(DeviceGroupsE2E, UndecodableBodyAnswersTheEmptyRecord) {
  for (const std::string body : {"", "{", R"({"group":{"priority":"1"}})"}) {
    EXPECT_EQ(Raw("POST", "device-groups/", body),
              R"({"result":{"globalPolicy":null,"groups":[],"devicePolicies":{},"effective":[],"events":[],)"
              R"("timezone":"","nextEvaluationAt":"","version":"","error":{"code":"validation_failed",)"
              R"("message":"invalid device group request"}}})"
              "\n")
        << body;
  }
  EXPECT_EQ(e2e::CountOf(File(kAudit), "device_groups"), 0);
}

}  // namespace
}  // namespace tl
