// The device groups routes on the real `serve` in the simulated router: the
// page on a missing file, changes and their effective policies, refusals
// (validation, capacity, a stale version), the decode-failure body, and the
// audit event every clean result leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "json/record.h"
// After the full JSON type.
#include "e2e/lancontrol_v2_fixture.h"
#include "e2e/router_shell.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace device_groups_test {
namespace {

constexpr const char* kGroups = "/etc/tessalune/device-groups.json";
constexpr const char* kAudit = "/etc/tessalune/network-audit.json";
constexpr const char* kFirewall = "/etc/config/firewall";
constexpr const char* kEqos = "/etc/config/eqos";
constexpr const char* kDhcp = "/etc/config/dhcp";
constexpr const char* kBandixRules = "/sim/bandix/rules.json";
// The two devices of the fixture's leases.
constexpr const char* kPhoneMac = "3C:22:FB:12:34:56";
constexpr const char* kPiMac = "B8:27:EB:AA:BB:CC";

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Reloads = std::map<std::string, int>;

class DeviceGroupsE2E : public e2e::LanControlV2Test {
 protected:
  json::Value Post(const std::string& body) { return Call("POST", "device-groups/", body); }
  // Serves again with these fixtures; a test that passes a layer of its own
  // resets router_ before the layer goes.
  void Restart(std::vector<std::string> fixtures) {
    router_.reset();
    auto r = sandbox::ServedRouter::Start({.fixtures = std::move(fixtures), .serve_env = {"TZ=UTC"}});
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
  }
  int AuditEvents(const std::string& reason) {
    return e2e::CountOf(File(kAudit), R"("resource":"device_groups","action":"policy_changed","state":"success",)"
                                      R"("reason":")" + reason + "\"");
  }
  // The catalogue id of the gateway target with this name.
  std::string TargetId(const std::string& name) {
    const json::Value got = Call("GET", "device-network-policy/?deviceId=" + DeviceId(kPhoneMac));
    for (const auto& t : got["result"]["policy"]["targets"]) {
      if (t["name"] == name) return t["id"].get<std::string>();
    }
    ADD_FAILURE() << "no target " << name << ": " << got.dump();
    return "";
  }
  json::Value Effect(const std::string& device_id) {
    return Call("GET", "device-network-policy/?deviceId=" + device_id)["result"]["policy"]["path"]["effect"];
  }
  // Both devices of the leases reserved at their current addresses and
  // served by this router (the raspberry pi's gateway tag removed): a speed
  // limit needs both. And an eqos init script, which a restore restarts.
  void ReserveMembers() {
    std::string dhcp = File(kDhcp);
    const std::string tag = "\toption tag 't_auto_c0a86402'\n";
    const size_t at = dhcp.find(tag);
    ASSERT_NE(at, std::string::npos) << dhcp;
    dhcp.erase(at, tag.size());
    dhcp +=
        "\nconfig host 'tessalune_3c22fb123456'\n\toption name 'iPhone'\n\toption mac '3C:22:FB:12:34:56'\n"
        "\toption ip '192.168.100.101'\n";
    ASSERT_TRUE(router_->sandbox().WriteFile(kDhcp, dhcp));
    ASSERT_TRUE(
        router_->sandbox().WriteFile("/etc/init.d/eqos", "#!/bin/sh\nexec /sim/bin/sim-record \"$0\" \"$@\"\n", 0755));
  }
  // Upserts the group "family" of both devices of the leases (and `extra`)
  // with `policy`; the batch it ran.
  json::Value Family(const std::string& policy, const std::string& extra = "") {
    std::string members = "\"" + DeviceId(kPhoneMac) + "\",\"" + DeviceId(kPiMac) + "\"";
    if (!extra.empty()) members += ",\"" + extra + "\"";
    json::Value r = Post(R"({"action":"upsert_group","group":{"id":"family","name":"Family","members":[)" + members +
                         R"(],"policy":)" + policy + "}}");
    EXPECT_FALSE(r["result"].contains("error")) << r.dump();
    return r["result"]["lastBatch"];
  }
  // "status reason" of each item.
  static std::vector<std::string> Items(const json::Value& batch) {
    std::vector<std::string> out;
    for (const auto& i : batch["items"]) out.push_back(i["status"].get<std::string>() + " " + i.value("reason", ""));
    return out;
  }
  static Reloads ReloadsOf(const json::Value& batch) {
    return batch.value("reloads", json::Value::object()).get<Reloads>();
  }
  // The changes sent to the bandix stand-in, as "METHOD MAC up/down" (Mbit/s)
  // or "DELETE"; the record is kept.
  std::vector<std::string> BandixChanges() {
    std::vector<std::string> out;
    for (const auto& c : router_->Calls().value_or(std::vector<sandbox::RecordedCall>{})) {
      if (c.tool != "bandix-api" || c.argv.empty() || c.argv[0] == "GET") continue;
      auto line = json::Parse(c.json);
      auto body = line ? json::Parse((*line)["body"].get<std::string>()) : line;
      if (!body || !body->contains("mac")) {
        out.push_back(c.argv[0]);
        continue;
      }
      const auto mbit = [&](const char* key) { return std::to_string((*body)[key].get<int64_t>() / 125000); };
      out.push_back(c.argv[0] + " " + (*body)["mac"].get<std::string>() + " " + mbit("wan_tx_rate_limit") + "/" +
                    mbit("wan_rx_rate_limit"));
    }
    return out;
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
  const std::string phone = DeviceId(kPhoneMac);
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
  const std::string phone = DeviceId(kPhoneMac);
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
  EXPECT_THAT(Commands(),
              ::testing::ElementsAre("uci commit firewall", Event("firewall"), "uci commit firewall",
                                     "/etc/init.d/firewall restart", "reload_config", "/etc/init.d/firewall restart"));

  // The scheduler's next run hands the device over again and succeeds.
  json::Value again = Post(R"({"action":"set_device_policy","deviceId":")" + phone + R"(","policy":{"access":false}})");
  EXPECT_EQ(again["result"]["lastBatch"]["status"], "all_success") << again.dump();
  EXPECT_THAT(Commands(), ::testing::ElementsAre("uci commit firewall", Event("firewall"), "uci commit firewall",
                                                 "/etc/init.d/firewall restart"));
  EXPECT_THAT(File("/etc/config/firewall"), ::testing::HasSubstr("\toption src_mac '3C:22:FB:12:34:56'\n"));
}

// A group's target becomes the member's internet path, its reservation kept.
TEST_F(DeviceGroupsE2E, AGroupSetsItsMembersInternetPath) {
  const std::string phone = DeviceId(kPhoneMac);
  ASSERT_FALSE(phone.empty());
  const json::Value before = Call("GET", "device-network-policy/?deviceId=" + phone);
  const std::string guest = TargetId("Guest gateway");
  ASSERT_FALSE(guest.empty());
  json::Value routed = Post(R"({"action":"set_device_policy","deviceId":")" + phone +
                            R"(","devicePolicy":{"targetId":")" + guest + R"("}})");
  EXPECT_EQ(routed["result"]["lastBatch"]["status"], "all_success") << routed.dump();
  const json::Value after = Call("GET", "device-network-policy/?deviceId=" + phone);
  EXPECT_EQ(after["result"]["policy"]["path"]["targetId"], guest) << after.dump();
  EXPECT_EQ(after["result"]["policy"]["static"], before["result"]["policy"]["static"]);
}

// Blocking and limiting both members under eqos is one batch: a failed
// firewall restart puts both files back byte for byte (the restore's own
// restart succeeds); the same group again writes both packages, commits and
// announces each once and restarts the firewall once.
TEST_F(DeviceGroupsE2E, ABlockAndLimitBatchUnderEqos) {
  ReserveMembers();
  const std::string firewall = File(kFirewall);
  const std::string eqos = File(kEqos);
  ASSERT_TRUE(router_->sandbox().QueueStatuses("/etc/init.d/firewall", "restart", {1, 0}));
  const std::string policy = R"({"access":false,"speed":{"enabled":true,"uploadSpeed":5,"downloadSpeed":20}})";
  json::Value failed = Family(policy);
  EXPECT_EQ(failed["status"], "failed") << failed.dump();
  EXPECT_THAT(Items(failed), ElementsAre("rolled_back batch_reload_failed", "rolled_back batch_reload_failed"));
  EXPECT_EQ(ReloadsOf(failed), (Reloads{{"eqos", 1}, {"firewall", 1}}));
  EXPECT_EQ(File(kFirewall), firewall);
  EXPECT_EQ(File(kEqos), eqos);

  (void)Commands();
  json::Value applied = Family(policy);  // the failed members are handed over again
  EXPECT_EQ(applied["status"], "all_success") << applied.dump();
  EXPECT_THAT(Items(applied), ElementsAre("applied ", "applied "));
  EXPECT_EQ(ReloadsOf(applied), (Reloads{{"eqos", 1}, {"firewall", 1}}));
  EXPECT_THAT(Commands(), ElementsAre("uci commit firewall", Event("firewall"), "uci commit eqos", Event("eqos"),
                                      "uci commit firewall", "/etc/init.d/firewall restart"));
  for (const char* mac : {kPhoneMac, kPiMac}) {
    EXPECT_THAT(File(kFirewall), HasSubstr(std::string("\toption src_mac '") + mac + "'\n"));
  }
  for (const char* ip : {"192.168.100.101", "192.168.100.102"}) {
    EXPECT_THAT(File(kEqos),
                HasSubstr(std::string("\toption ip '") + ip + "'\n\toption download '20'\n\toption upload '5'\n"));
  }
}

// Under bandix the limits go device by device to its API and only the
// firewall is snapshotted and reloaded; a failed firewall restart puts the
// previous limits back, last device first, and restores the firewall.
TEST_F(DeviceGroupsE2E, ABlockAndLimitBatchUnderBandix) {
  tl::testing::TempDir layer("device-groups-bandix");
  layer.Put("etc/tessalune/rate-limit-provider", "bandix\n");
  ASSERT_NO_FATAL_FAILURE(Restart({"router", "bandix", layer.path()}));
  ReserveMembers();
  const std::string eqos = File(kEqos);
  ASSERT_TRUE(router_->sandbox().ClearCalls());
  json::Value limited = Family(R"({"access":false,"speed":{"enabled":true,"uploadSpeed":10,"downloadSpeed":50}})");
  EXPECT_EQ(limited["status"], "all_success") << limited.dump();
  EXPECT_EQ(ReloadsOf(limited), (Reloads{{"firewall", 1}}));
  EXPECT_THAT(BandixChanges(), ElementsAre("POST 3C:22:FB:12:34:56 10/50", "POST B8:27:EB:AA:BB:CC 10/50"));
  EXPECT_THAT(Commands(), ElementsAre("uci commit firewall", Event("firewall"), "uci commit firewall",
                                      "/etc/init.d/firewall restart"));
  EXPECT_EQ(File(kEqos), eqos);
  const std::string firewall = File(kFirewall);
  EXPECT_THAT(firewall, HasSubstr("\toption src_mac '3C:22:FB:12:34:56'\n"));
  const auto rules = json::Parse(File(kBandixRules));
  ASSERT_TRUE(rules);

  ASSERT_TRUE(router_->sandbox().QueueStatuses("/etc/init.d/firewall", "restart", {1, 0}));
  json::Value failed = Family(R"({"access":true,"speed":{"enabled":true,"uploadSpeed":20,"downloadSpeed":80}})");
  EXPECT_EQ(failed["status"], "failed") << failed.dump();
  EXPECT_THAT(Items(failed), ElementsAre("rolled_back batch_reload_failed", "rolled_back batch_reload_failed"));
  EXPECT_EQ(ReloadsOf(failed), (Reloads{{"firewall", 1}}));
  EXPECT_THAT(BandixChanges(), ElementsAre("PUT 3C:22:FB:12:34:56 20/80", "PUT B8:27:EB:AA:BB:CC 20/80",
                                           "PUT B8:27:EB:AA:BB:CC 10/50", "PUT 3C:22:FB:12:34:56 10/50"));
  EXPECT_EQ(File(kFirewall), firewall);
  EXPECT_EQ(json::Parse(File(kBandixRules)).value_or(json::Value()), *rules);
  EXPECT_EQ(File(kEqos), eqos);
  router_.reset();  // before its layer goes
}

// A group's limit lifted while the DHCP file cannot be read: the device's
// route is unknown and its limit reads as none, yet the batch still sends
// bandix the removal.
TEST_F(DeviceGroupsE2E, AGroupLimitLiftedWithoutARouteUnderBandix) {
  tl::testing::TempDir layer("device-groups-bandix-lift");
  layer.Put("etc/tessalune/rate-limit-provider", "bandix\n");
  ASSERT_NO_FATAL_FAILURE(Restart({"router", "bandix", layer.path()}));
  const std::string phone = DeviceId(kPhoneMac);
  json::Value limited = Post(R"({"action":"upsert_group","group":{"id":"kids","name":"Kids","members":[")" + phone +
                             R"("],"policy":{"speed":{"enabled":true,"uploadSpeed":10,"downloadSpeed":50}}}})");
  ASSERT_EQ(limited["result"]["lastBatch"]["status"], "all_success") << limited.dump();
  ASSERT_THAT(File(kBandixRules), HasSubstr(kPhoneMac));
  // From inside: the running router must see the change.
  e2e::RouterShell(router_->sandbox(), "echo \"config host 'broken\" >> /etc/config/dhcp");
  ASSERT_TRUE(router_->sandbox().ClearCalls());

  json::Value gone = Post(R"({"action":"delete_group","groupId":"kids"})");
  EXPECT_EQ(gone["result"]["lastBatch"]["status"], "all_success") << gone.dump();
  EXPECT_THAT(BandixChanges(), ElementsAre("DELETE"));
  EXPECT_THAT(File(kBandixRules), ::testing::Not(HasSubstr(kPhoneMac)));
  router_.reset();  // before its layer goes
}

// Moving both members' internet path is one DHCP write and one dnsmasq
// reload, after which each member's effect waits for its renewal. A failed
// reload puts the file back and records the failure in the effects; a batch
// refused before writing records nothing.
TEST_F(DeviceGroupsE2E, ARouteBatchRestoresDhcpAndRecordsEffects) {
  ReserveMembers();
  const std::string guest = TargetId("Guest gateway");
  ASSERT_FALSE(guest.empty());
  const std::vector<std::string> members = {DeviceId(kPhoneMac), DeviceId(kPiMac)};
  (void)InitCalls("/etc/init.d/dnsmasq");
  json::Value routed = Family(R"({"targetId":")" + guest + R"("})");
  EXPECT_EQ(routed["status"], "all_success") << routed.dump();
  EXPECT_EQ(ReloadsOf(routed), (Reloads{{"dnsmasq", 1}}));
  const std::vector<std::string> calls = InitCalls("/etc/init.d/dnsmasq");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reload"), 1);
  for (const std::string& id : members) {
    json::Value effect = Effect(id);
    EXPECT_EQ(effect["applied"]["state"], "server_applied") << effect.dump();
    EXPECT_EQ(effect["applied"]["targetId"], guest);
    EXPECT_EQ(effect["observed"]["state"], "pending_renewal");
  }

  const std::string dhcp = File(kDhcp);
  ASSERT_TRUE(router_->sandbox().QueueStatuses("/etc/init.d/dnsmasq", "reload", {1, 0}));
  json::Value failed = Family(R"({"targetId":"default"})");
  EXPECT_EQ(failed["status"], "failed") << failed.dump();
  EXPECT_THAT(Items(failed), ElementsAre("rolled_back batch_reload_failed", "rolled_back batch_reload_failed"));
  EXPECT_EQ(ReloadsOf(failed), (Reloads{{"dnsmasq", 1}}));
  EXPECT_EQ(File(kDhcp), dhcp);
  for (const std::string& id : members) {
    json::Value effect = Effect(id);
    EXPECT_EQ(effect["applied"]["state"], "apply_failed") << effect.dump();
    EXPECT_EQ(effect["applied"]["targetId"], guest);
    EXPECT_EQ(effect["desired"]["targetId"], "default");
    EXPECT_EQ(effect["observed"]["reason"], "server_apply_failed");
  }

  // A member the inventory does not know fails the preflight: nothing written
  // or recorded.
  const json::Value effect = Effect(members[0]);
  json::Value refused = Family(R"({"targetId":"default"})", "mac:02:00:00:00:00:02");
  EXPECT_EQ(refused["status"], "failed") << refused.dump();
  EXPECT_THAT(Items(refused), ElementsAre("failed preflight_failed: device was not found",
                                          "failed preflight_failed: device was not found",
                                          "failed preflight_failed: device was not found"));
  EXPECT_EQ(File(kDhcp), dhcp);
  EXPECT_EQ(Effect(members[0]), effect);
}

TEST_F(DeviceGroupsE2E, CapacityOfDevicePolicies) {
  std::string doc = R"({"schemaVersion":1,"groups":[],"devicePolicies":{)";
  for (int i = 0; i < 512; ++i) doc += (i ? "," : "") + ("\"d" + std::to_string(1000 + i) + "\":{}");
  doc += "}}";
  // A layer of its own: the router's /etc/tessalune holds nothing yet.
  tl::testing::TempDir layer("device-groups-fixture");
  layer.Put("etc/tessalune/device-groups.json", doc);
  ASSERT_NO_FATAL_FAILURE(Restart({"router", layer.path()}));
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
}  // namespace device_groups_test
}  // namespace tl
