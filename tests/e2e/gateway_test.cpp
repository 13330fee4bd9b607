// The gateway routes on the real `serve` in the simulated router: a user
// target created under the journal, a device assigned to it, the target
// deleted with a replacement; replays, a failed reload and its retry, a stale
// version, names the dry run or the UCI writer refuse, the decode-failure
// bodies, and the audit events these applies leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.h"
#include "gateway/gateway_catalogue.h"
#include "json/json.h"
#include "e2e/lancontrol_v2_fixture.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace gateway_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDhcpFile = "/etc/config/dhcp";
constexpr const char* kJournal = "/etc/tessalune/task-transactions-v1.json";
constexpr const char* kGroups = "/etc/tessalune/device-groups.json";
constexpr const char* kAudit = "/etc/tessalune/network-audit.json";
constexpr const char* kPhoneMac = "3C:22:FB:12:34:56";  // in the fixture's leases, no host section

class GatewayE2E : public e2e::LanControlV2Test {
 protected:
  // The dnsmasq init script's calls since the last look.
  std::vector<std::string> DnsmasqCalls() { return InitCalls("/etc/init.d/dnsmasq"); }
  std::string Create(const std::string& name, const std::string& gateway, const std::string& key) {
    return R"({"action":"create","name":")" + name + R"(","kind":"custom","gateway":")" + gateway +
           R"(","idempotencyKey":")" + key + R"("})";
  }
};

TEST_F(GatewayE2E, CreateAssignDeleteWithReplacement) {
  json::Value list = Call("GET", "gateway-targets/");
  EXPECT_EQ(list["result"]["health"], "ready");
  EXPECT_EQ(list["result"]["version"], Sha256Hex(File(kDhcpFile)));
  EXPECT_EQ(list["result"]["targets"][0]["id"], "default");
  const std::string phone = DeviceId(kPhoneMac);
  (void)DnsmasqCalls();

  // Plan, then apply with the plan's version.
  const std::string create = Create("Lab", "192.168.100.20", "e2e-create-1");
  json::Value plan = Call("POST", "gateway-target/plan/", create);
  ASSERT_EQ(plan["result"]["canApply"], true) << plan.dump();
  const std::string id = plan["result"]["target"]["id"].get<std::string>();
  std::string body = create;
  body.insert(body.size() - 1, R"(,"expectedVersion":")" + plan["result"]["version"].get<std::string>() + "\"");
  json::Value applied = Call("POST", "gateway-target/apply/", body);
  EXPECT_EQ(applied["result"]["changed"], true) << applied.dump();
  EXPECT_EQ(applied["result"]["transaction"]["stage"], "verify");
  EXPECT_EQ(applied["result"]["transaction"]["status"], "committed");
  const std::string journal = File(kJournal);
  EXPECT_THAT(journal, HasSubstr(R"("gateway_target\u0000e2e-create-1":{"task":"gateway_target",)"
                                 R"("idempotencyKey":"e2e-create-1",)"));
  EXPECT_THAT(journal, HasSubstr(R"("stage":"verify","status":"committed")"));
  const std::string dhcp_created = File(kDhcpFile);
  EXPECT_THAT(dhcp_created, HasSubstr("\toption tag_title 'Lab'\n"));
  EXPECT_THAT(dhcp_created, HasSubstr("\toption tessalune_target_id '" + id + "'\n"));
  EXPECT_THAT(dhcp_created, HasSubstr("\tlist dhcp_option '3,192.168.100.20'\n\tlist dhcp_option '6,192.168.100.20'\n"));
  EXPECT_THAT(DnsmasqCalls(), ::testing::Contains("reload"));

  // The same request with the same key: the stored outcome, nothing written.
  json::Value replay = Call("POST", "gateway-target/apply/", body);
  EXPECT_EQ(replay["result"]["changed"], false);
  EXPECT_EQ(replay["result"]["transaction"]["replayed"], true);
  EXPECT_FALSE(replay["result"].contains("error")) << replay.dump();
  EXPECT_EQ(File(kDhcpFile), dhcp_created);
  EXPECT_THAT(DnsmasqCalls(), ::testing::IsEmpty());
  // One audit event for the create, none for its replay.
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"gateway_target")"), 1);

  // Assign the phone: the host section is written and dnsmasq reloaded.
  const std::string assign = R"({"action":"assign","deviceId":")" + phone + R"(","targetId":")" + id + R"("})";
  json::Value assigned = Call("POST", "gateway-assignment/apply/", assign);
  EXPECT_EQ(assigned["result"]["changed"], true) << assigned.dump();
  EXPECT_EQ(assigned["result"]["effectState"], "pending_renewal");
  EXPECT_EQ(assigned["result"]["plan"]["currentTargetId"], "default");
  const std::string tag = gateway::tessaluneGatewayTag(id);
  EXPECT_THAT(File(kDhcpFile), HasSubstr("config host 'tessalune_3c22fb123456'\n\toption mac '3C:22:FB:12:34:56'\n"
                                         "\toption tag '" + tag + "'\n\toption tag_title 'Lab'\n"));
  EXPECT_THAT(DnsmasqCalls(), ::testing::Contains("reload"));
  // Again: no change, still one event per clean apply.
  json::Value again = Call("POST", "gateway-assignment/apply/", assign);
  EXPECT_EQ(again["result"]["changed"], false);
  EXPECT_EQ(again["result"]["effectState"], "active");
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"gateway_assignment")"), 2);

  json::Value refs = Call("GET", "gateway-target-references/?targetId=" + id);
  EXPECT_EQ(refs["result"]["references"].dump(), R"([{"deviceId":")" + phone + R"(","scope":"persistent"}])");

  // In use: the assignment path refuses to delete it, the target path wants
  // a replacement, then moves the host to "self".
  json::Value refused = Call("POST", "gateway-assignment/apply/", R"({"action":"delete_target","targetId":")" + id + "\"}");
  EXPECT_EQ(refused["result"]["error"]["code"], "conflict");
  json::Value wants = Call("POST", "gateway-target/plan/", R"({"action":"delete","targetId":")" + id + "\"}");
  EXPECT_EQ(wants["result"]["error"]["code"], "replacement_required");
  EXPECT_EQ(wants["result"]["referenceSummary"]["devices"], 1);
  EXPECT_EQ(wants["result"]["affectedDevices"][0], phone);
  json::Value deleted = Call("POST", "gateway-target/apply/",
                             R"({"action":"delete","targetId":")" + id +
                                 R"(","replacementTargetId":"self","idempotencyKey":"e2e-delete-1"})");
  EXPECT_EQ(deleted["result"]["changed"], true) << deleted.dump();
  const std::string after = File(kDhcpFile);
  EXPECT_THAT(after, Not(HasSubstr("'" + tag + "'")));
  EXPECT_THAT(after, Not(HasSubstr("'Lab'")));
  const std::string self_tag = "t_auto_c0a86401";  // the LAN's own 192.168.100.1
  EXPECT_THAT(after, HasSubstr("\toption mac '3C:22:FB:12:34:56'\n\toption tag '" + self_tag + "'\n"));
  // The group document is rewritten (here created) with the reference swap.
  EXPECT_EQ(File(kGroups), R"({"schemaVersion":1,"groups":[],"devicePolicies":{}})");
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"gateway_target")"), 2);
}

TEST_F(GatewayE2E, FailuresReplaysAndRefusedNames) {
  // The first reload fails: rolled back, and the retry says so.
  ASSERT_TRUE(router_->sandbox().SetAnswer("/etc/init.d/dnsmasq", "reload", 1, "reload refused\n"));
  const std::string before = File(kDhcpFile);
  const std::string create = Create("Lab", "192.168.100.20", "e2e-fail-1");
  json::Value failed = Call("POST", "gateway-target/apply/", create);
  EXPECT_EQ(failed["result"]["error"]["code"], "apply_failed") << failed.dump();
  EXPECT_EQ(failed["result"]["transaction"]["status"], "rolled_back");
  EXPECT_EQ(failed["result"]["transaction"]["recoveryAction"], "retry");
  EXPECT_EQ(File(kDhcpFile), before);
  json::Value retry = Call("POST", "gateway-target/apply/", create);
  EXPECT_EQ(retry["result"]["error"].dump(),
            R"({"code":"rolled_back","message":"previous transaction requires review"})");
  EXPECT_EQ(retry["result"]["changed"], false);
  ASSERT_TRUE(router_->sandbox().SetAnswer("/etc/init.d/dnsmasq", "reload", 0));

  // A plan made before another change is stale.
  json::Value stale = Call("POST", "gateway-target/apply/",
                           R"({"action":"create","name":"Old","kind":"bypass","gateway":"192.168.100.30",)"
                           R"("expectedVersion":"0000","idempotencyKey":"e2e-stale"})");
  EXPECT_EQ(stale["result"]["error"]["code"], "conflict");
  EXPECT_EQ(stale["result"]["transaction"]["recoveryAction"], "reload_and_plan");

  // An apostrophe is stored escaped and reads back; the dry run still
  // refuses it as a device's title. 64 Chinese characters can be assigned.
  const std::string phone = DeviceId(kPhoneMac);
  std::string han;
  for (int i = 0; i < 64; ++i) han += "网";
  for (const auto& [name, gateway, outcome] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"Bob's", "192.168.100.40", "apply_failed"}, {han, "192.168.100.41", ""}}) {
    json::Value made = Call("POST", "gateway-target/apply/", Create(name, gateway, "e2e-" + gateway));
    ASSERT_EQ(made["result"]["changed"], true) << made.dump();
    const std::string id = made["result"]["plan"]["target"]["id"].get<std::string>();
    bool listed = false;
    const json::Value targets = Call("GET", "gateway-targets/");
    for (const auto& t : targets["result"]["targets"]) listed |= t["id"] == id && t["name"] == name;
    EXPECT_TRUE(listed) << name;
    json::Value a = Call("POST", "gateway-assignment/apply/",
                         R"({"action":"assign","deviceId":")" + phone + R"(","targetId":")" + id + R"("})");
    if (outcome.empty()) {
      EXPECT_EQ(a["result"]["effectState"], "pending_renewal") << a.dump();
    } else {
      EXPECT_EQ(a["result"]["error"].dump(),
                R"({"code":"apply_failed","message":"dnsmasq preflight failed: invalid DHCP route title"})");
    }
  }
  EXPECT_THAT(File(kDhcpFile), HasSubstr(R"(option tag_title 'Bob'\''s')"));

  // A name the UCI file cannot hold back is refused by the writer.
  json::Value slash = Call("POST", "gateway-target/apply/", Create(R"(Ends\\)", "192.168.100.42", "e2e-slash"));
  EXPECT_EQ(slash["result"]["error"].dump(),
            R"({"code":"apply_failed","message":"write gateway target: set gateway target metadata"})");
  EXPECT_EQ(slash["result"]["transaction"]["stage"], "rollback");

  // Bodies that do not decode, byte for byte.
  EXPECT_EQ(Raw("POST", "gateway-assignment/plan/", "{"),
            R"({"result":{"action":"","targetId":"","version":"","rollbackPoint":"","changes":null,)"
            R"("affectedDevices":null,"requiresRenewal":false,"canApply":false,"error":{"code":"validation_failed",)"
            R"("message":"invalid gateway assignment request"}}})"
            "\n");
  EXPECT_EQ(Raw("POST", "gateway-assignment/apply/", "[]"),
            R"({"result":{"plan":null,"changed":false,"effectState":"","error":{"code":"validation_failed",)"
            R"("message":"invalid gateway assignment request"}}})"
            "\n");
  EXPECT_EQ(Raw("POST", "gateway-target/plan/", R"({"action":1})"),
            R"({"result":{"action":"","referenceSummary":{"devices":0,"groups":0,"globalPolicy":0,"lanDefault":0},)"
            R"("affectedDevices":null,"version":"","rollbackPoint":"","canApply":false,"error":{"code":)"
            R"("validation_failed","message":"invalid gateway target request"}}})"
            "\n");
  EXPECT_EQ(Raw("POST", "gateway-target/apply/", ""),
            R"({"result":{"plan":null,"changed":false,"error":{"code":"validation_failed",)"
            R"("message":"invalid gateway target request"}}})"
            "\n");
}

}  // namespace
}  // namespace gateway_test
}  // namespace tl
