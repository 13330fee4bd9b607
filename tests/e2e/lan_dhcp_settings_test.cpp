// The LAN DHCP settings on the real `serve` in the simulated router: read,
// plan and apply through the routes, the file and dnsmasq calls the apply
// leaves, its journal record and audit event; a stale version, a failed
// reload put back, and the decode-failure body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.h"
#include "json/json.h"
#include "json/record.h"
#include "e2e/lancontrol_v2_fixture.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace lan_dhcp_settings_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDhcpFile = "/etc/config/dhcp";
constexpr const char* kJournal = "/etc/tessalune/task-transactions-v1.json";
constexpr const char* kAudit = "/etc/tessalune/network-audit.json";

// A pool clear of the fixture's reservation (.102) and gateway targets (.2).
constexpr const char* kSettings =
    R"({"enabled":true,"poolStart":"192.168.100.150","poolEnd":"192.168.100.199","leaseTime":"6h",)"
    R"("defaultTargetId":"self"})";

class LanDhcpSettingsE2E : public e2e::LanControlV2Test {
 protected:
  LanDhcpSettingsE2E() : LanControlV2Test(std::string(e2e::kLanControlV2Base) + "lan-dhcp-settings/") {}
  json::Value Get(const std::string& path) { return Call("GET", path); }
  json::Value Post(const std::string& path, const std::string& body) { return Call("POST", path, body); }
  // The dnsmasq init script's calls since the last look.
  std::vector<std::string> DnsmasqCalls() { return InitCalls("/etc/init.d/dnsmasq"); }
};

TEST_F(LanDhcpSettingsE2E, ReadPlanApply) {
  json::Value got = Get("");
  const std::string version = Sha256Hex(File(kDhcpFile));
  EXPECT_EQ(got["result"]["settings"].dump(),
            R"({"enabled":true,"poolStart":"192.168.100.100","poolEnd":"192.168.100.249","leaseTime":"12h",)"
            R"("defaultTargetId":"self"})");
  EXPECT_EQ(got["result"]["version"], version);
  EXPECT_EQ(got["result"]["editable"], true);
  EXPECT_EQ(got["result"]["affectedDevices"], 3);
  EXPECT_EQ(got["result"]["reloadServices"].dump(), "[]");

  // The pool as it stands holds the raspberry's reservation.
  json::Value plan = Post("plan/", R"({"settings":{"enabled":true,"poolStart":"192.168.100.100",)"
                                   R"("poolEnd":"192.168.100.249","leaseTime":"12h","defaultTargetId":"self"}})");
  EXPECT_EQ(plan["result"]["conflicts"].dump(), R"([{"address":"192.168.100.102","kind":"address_reservation"}])");
  EXPECT_EQ(plan["result"]["error"]["code"], "address_conflict");

  plan = Post("plan/", std::string(R"({"settings":)") + kSettings + "}");
  EXPECT_EQ(plan["result"]["canApply"], true) << plan.dump();
  EXPECT_EQ(plan["result"]["reloadServices"].dump(), R"(["dnsmasq"])");
  EXPECT_EQ(Sha256Hex(File(kDhcpFile)), version) << "a plan writes nothing";
  (void)DnsmasqCalls();

  const std::string body = std::string(R"({"settings":)") + kSettings + R"(,"expectedVersion":")" + version +
                           R"(","idempotencyKey":"e2e-dhcp-1"})";
  json::Value applied = Post("apply/", body);
  EXPECT_EQ(applied["result"]["changed"], true) << applied.dump();
  EXPECT_EQ(applied["result"]["transaction"].dump(),
            R"({"task":"lan_dhcp","idempotencyKey":"e2e-dhcp-1","stage":"verify","status":"committed"})");
  const std::string dhcp = File(kDhcpFile);
  EXPECT_THAT(dhcp, HasSubstr("\toption start '150'\n\toption limit '50'\n\toption leasetime '6h'\n"));
  // The write ends with the reload and one check that dnsmasq runs (the
  // router context's own check comes before it).
  std::vector<std::string> calls = DnsmasqCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()), ElementsAre("reload", "running"));
  EXPECT_THAT(File(kJournal), HasSubstr(R"("lan_dhcp\u0000e2e-dhcp-1":{"task":"lan_dhcp",)"
                                        R"("idempotencyKey":"e2e-dhcp-1",)"));
  EXPECT_THAT(File(kJournal), HasSubstr(R"("stage":"verify","status":"committed")"));
  EXPECT_THAT(File(kAudit), HasSubstr(R"("resource":"lan_dhcp","action":"policy_changed")"));

  got = Get("");
  EXPECT_EQ(got["result"]["settings"].dump(), kSettings);
  EXPECT_EQ(got["result"]["version"], Sha256Hex(dhcp));
  EXPECT_NE(got["result"]["version"], version);

  // Sent again with its old version: the file moved on, so a conflict, not a
  // replay; nothing written, no second event.
  json::Value again = Post("apply/", body);
  EXPECT_EQ(again["result"]["error"]["code"], "conflict");
  EXPECT_EQ(again["result"]["error"]["message"], "DHCP settings changed; plan again");
  EXPECT_FALSE(again["result"].contains("transaction"));
  EXPECT_EQ(File(kDhcpFile), dhcp);
  EXPECT_THAT(DnsmasqCalls(), Not(::testing::Contains("reload")));
  EXPECT_EQ(File(kAudit).find(R"("resource":"lan_dhcp")"), File(kAudit).rfind(R"("resource":"lan_dhcp")"));

  json::Value bad = Post("apply/", "{");
  EXPECT_EQ(bad.dump(),
            R"({"result":{"version":"","editable":false,"affectedDevices":0,"conflicts":[],"reloadServices":[],)"
            R"("canApply":false,"changed":false,)"
            R"("error":{"code":"validation_failed","message":"invalid LAN DHCP settings request"}}})");
}

// dnsmasq does not reload: the old bytes are put back, and since the
// restore's own reload fails too, the task needs recovery.
TEST_F(LanDhcpSettingsE2E, FailedReloadPutsTheFileBack) {
  const std::string before = File(kDhcpFile);
  ASSERT_TRUE(router_->sandbox().SetAnswer("/etc/init.d/dnsmasq", "reload", 1));
  json::Value applied = Post("apply/", std::string(R"({"settings":)") + kSettings + R"(,"idempotencyKey":"e2e-2"})");
  EXPECT_EQ(applied["result"]["changed"], false);
  EXPECT_EQ(applied["result"]["error"]["code"], "recovery_required") << applied.dump();
  EXPECT_THAT(applied["result"]["error"]["message"].get<std::string>(),
              ::testing::StartsWith("DHCP settings recovery required: "));
  EXPECT_EQ(applied["result"]["transaction"]["stage"], "rollback");
  EXPECT_EQ(applied["result"]["transaction"]["recoveryAction"], "restore_task_snapshot");
  EXPECT_EQ(File(kDhcpFile), before);
  EXPECT_THAT(DnsmasqCalls(), ::testing::Contains("reload"));
  EXPECT_THAT(File(kAudit), Not(HasSubstr(R"("resource":"lan_dhcp")")));
}

}  // namespace
}  // namespace lan_dhcp_settings_test
}  // namespace tl
