// The device network policy routes on the real `serve` in the simulated
// router: the target list and current targets, a reservation with an
// internet path applied under the journal, its replay, a stale version, a
// LAN without DHCP, an effects file that cannot be written, the
// decode-failure bodies and the audit events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sha256.h"
#include "e2e/lancontrol_v2_fixture.h"
#include "gateway/gateway_catalogue.h"
#include "json/json.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace device_network_policy_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kDhcpFile = "/etc/config/dhcp";
constexpr const char* kJournal = "/etc/tessalune/task-transactions-v1.json";
constexpr const char* kAudit = "/etc/tessalune/network-audit.json";
constexpr const char* kEffects = "/etc/tessalune/device-policy-effects-v1.json";
constexpr const char* kPhoneMac = "3C:22:FB:12:34:56";  // in the fixture's leases, no host section
constexpr const char* kOddMac = "00:0A:95:9D:68:16";    // in the leases; given a host with a tag of no target

class DeviceNetworkPolicyE2E : public e2e::LanControlV2Test {
 protected:
  std::string Apply(const std::string& id, const std::string& key, const std::string& version,
                    const std::string& hostname = "iphone", const std::string& target = "self") {
    return R"({"deviceId":")" + id + R"(","idempotencyKey":")" + key +
           R"(","static":{"enabled":true,"assignedIP":"192.168.100.120","bindIP":true,"hostname":")" + hostname +
           R"("},"targetId":")" + target + R"(","expectedVersion":")" + version + R"("})";
  }

  std::string Version() { return Sha256Hex(File(kDhcpFile)); }
  int AuditEvents() { return e2e::CountOf(File(kAudit), R"("resource":"device_network_policy")"); }
};

TEST_F(DeviceNetworkPolicyE2E, ReadsAppliesReplaysAndRefusesAStaleVersion) {
  // A floating gateway (and with it a bypass target), and a host whose tag
  // names no target.
  ASSERT_TRUE(router_->sandbox().WriteFile("/etc/config/skavel",
                                           "\nconfig skavel 'main'\n\toption enabled '1'\n\toption set_ip "
                                           "'192.168.100.5'\n\tlist check_ip '192.168.100.6'\n"));
  ASSERT_TRUE(router_->sandbox().WriteFile(
      kDhcpFile, File(kDhcpFile) + "\nconfig host 'odd'\n\toption mac '00:0a:95:9d:68:16'\n\toption tag 'gone'\n"));
  const std::string phone = DeviceId(kPhoneMac);

  json::Value odd = Call("GET", "device-network-policy/?deviceId=" + DeviceId(kOddMac));
  EXPECT_EQ(odd["result"]["policy"]["path"]["targetId"], "unknown") << odd.dump();

  json::Value got = Call("GET", "device-network-policy/?deviceId=" + phone);
  const json::Value& policy = got["result"]["policy"];
  ASSERT_TRUE(policy.is_object()) << got.dump();
  EXPECT_EQ(got["result"]["changed"], false);
  EXPECT_EQ(policy["path"]["targetId"], "default");
  EXPECT_EQ(policy["static"].dump(), R"({"enabled":false,"bindIP":false})");
  EXPECT_EQ(policy["path"]["effect"]["observed"]["reason"], "no_apply_observation");
  EXPECT_EQ(policy["version"], Version());
  // Catalogue order: kind rank, so the bypass comes before the floating gateway.
  std::vector<std::string> kinds;
  for (const auto& t : policy["targets"]) kinds.push_back(t["kind"].get<std::string>());
  ASSERT_THAT(kinds, ::testing::Contains("bypass"));
  ASSERT_THAT(kinds, ::testing::Contains("floating"));
  for (size_t i = 1; i < kinds.size(); ++i) {
    EXPECT_LE(gateway::gatewayTargetKindRank(kinds[i - 1]), gateway::gatewayTargetKindRank(kinds[i])) << got.dump();
  }
  EXPECT_EQ(policy["targets"][0]["id"], "default");
  std::string bypass;
  for (const auto& t : policy["targets"]) {
    if (t["kind"] == "bypass") bypass = t["id"].get<std::string>();
  }

  // The bypass through the floating gateway's check address: its tag
  // section is written with the host.
  const std::string body = Apply(phone, "e2e-net-1", Version(), "iphone", bypass);
  json::Value applied = Call("POST", "device-network-policy/apply/", body);
  ASSERT_EQ(applied["result"]["changed"], true) << applied.dump();
  EXPECT_EQ(applied["result"]["transaction"]["stage"], "verify");
  EXPECT_EQ(applied["result"]["transaction"]["status"], "committed");
  EXPECT_EQ(applied["result"]["policy"]["path"]["targetId"], bypass);
  const json::Value& effect = applied["result"]["policy"]["path"]["effect"];
  EXPECT_EQ(effect["applied"]["state"], "server_applied") << effect.dump();
  EXPECT_EQ(effect["observed"]["state"], "pending_renewal");
  const std::string dhcp = File(kDhcpFile);
  EXPECT_THAT(dhcp, HasSubstr("\nconfig host 'tessalune_3c22fb123456'\n\toption enabled '1'\n"
                              "\toption mac '3C:22:FB:12:34:56'\n\toption ip '192.168.100.120'\n"
                              "\toption name 'iphone'\n\toption tag 't_auto_c0a86406'\n"
                              "\toption tag_title 'bypass'\n"));
  EXPECT_THAT(dhcp, HasSubstr("\nconfig tag 't_auto_c0a86406'\n\toption tag_title 'bypass'\n\toption AutoCreated '1'\n"
                              "\tlist dhcp_option '3,192.168.100.6'\n\tlist dhcp_option '6,192.168.100.6'\n"));
  EXPECT_THAT(File(kJournal), HasSubstr(R"("network\u0000e2e-net-1":{"task":"network",)"));
  EXPECT_THAT(File(kEffects), HasSubstr(R"("state":"server_applied")"));
  EXPECT_THAT(InitCalls("/etc/init.d/dnsmasq"), ::testing::ElementsAre("reload", "running"));
  EXPECT_EQ(AuditEvents(), 1);

  // The same request, its version now stale: the replay, nothing written,
  // no event.
  json::Value replay = Call("POST", "device-network-policy/apply/", body);
  EXPECT_FALSE(replay["result"].contains("error")) << replay.dump();
  EXPECT_EQ(replay["result"]["changed"], false);
  EXPECT_EQ(replay["result"]["transaction"]["replayed"], true);
  EXPECT_EQ(File(kDhcpFile), dhcp);
  EXPECT_THAT(InitCalls("/etc/init.d/dnsmasq"), IsEmpty());
  EXPECT_EQ(AuditEvents(), 1);

  // Another change made on the old version: refused, nothing written or
  // journalled.
  const std::string stale = Apply(phone, "e2e-net-2", Sha256Hex("old"), "other", bypass);
  json::Value refused = Call("POST", "device-network-policy/", stale);
  EXPECT_EQ(refused["result"]["error"].dump(),
            R"({"code":"conflict","message":"network configuration changed; reload and try again"})");
  EXPECT_EQ(refused["result"]["transaction"].dump(),
            R"({"task":"network","idempotencyKey":"e2e-net-2","stage":"validate","status":"rejected"})");
  EXPECT_EQ(File(kDhcpFile), dhcp);
  EXPECT_THAT(File(kJournal), Not(HasSubstr("e2e-net-2")));
  EXPECT_EQ(AuditEvents(), 1);
}

TEST_F(DeviceNetworkPolicyE2E, ALanWithoutDhcpTakesNoPath) {
  std::string dhcp = File(kDhcpFile);
  const std::string lan = "config dhcp 'lan'\n";
  dhcp.insert(dhcp.find(lan) + lan.size(), "\toption ignore '1'\n");
  ASSERT_TRUE(router_->sandbox().WriteFile(kDhcpFile, dhcp));
  const std::string phone = DeviceId(kPhoneMac);

  json::Value got = Call("GET", "device-network-policy/?deviceId=" + phone);
  const json::Value& effect = got["result"]["policy"]["path"]["effect"];
  EXPECT_EQ(effect["observed"].dump(), R"({"state":"failed","reason":"dhcp_disabled"})") << got.dump();
  EXPECT_EQ(effect["needsAttention"], true);
  EXPECT_EQ(effect["attentionReason"], "dhcp_authority_unavailable");

  const std::string body = Apply(phone, "e2e-off", Version());
  json::Value plan = Call("POST", "device-network-policy/plan/", body);
  EXPECT_EQ(plan["result"]["error"]["code"], "dhcp_authority_unavailable") << plan.dump();
  EXPECT_EQ(plan["result"]["canApply"], false);
  json::Value applied = Call("POST", "device-network-policy/apply/", body);
  EXPECT_EQ(applied["result"]["error"]["code"], "dhcp_authority_unavailable") << applied.dump();
  EXPECT_EQ(File(kDhcpFile), dhcp);
  EXPECT_THAT(InitCalls("/etc/init.d/dnsmasq"), IsEmpty());
}

// The change is in force, but its effect cannot be recorded: the journal
// asks for the observation record to be rebuilt, and no event is written.
TEST_F(DeviceNetworkPolicyE2E, AnEffectsFileThatCannotBeWritten) {
  const std::string phone = DeviceId(kPhoneMac);
  // A first change makes the state directory; then the effects file is
  // replaced by one of another schema.
  ASSERT_EQ(Call("POST", "device-network-policy/apply/", Apply(phone, "e2e-first", Version(), "first", "default"))
                ["result"]["changed"],
            true);
  const std::string foreign = R"({"schemaVersion":2,"records":{}})";
  ASSERT_TRUE(router_->sandbox().WriteFile(kEffects, foreign));
  json::Value applied = Call("POST", "device-network-policy/apply/", Apply(phone, "e2e-effect", Version()));
  EXPECT_EQ(applied["result"]["error"].dump(),
            R"({"code":"effect_record_failed","message":"configuration was applied but its observation state could not be saved"})")
      << applied.dump();
  EXPECT_EQ(applied["result"]["transaction"].dump(),
            R"({"task":"network","idempotencyKey":"e2e-effect","stage":"recover","status":"recovery_required",)"
            R"("recoveryAction":"rebuild_observation_record"})");
  EXPECT_THAT(File(kDhcpFile), HasSubstr("\toption ip '192.168.100.120'\n"));
  EXPECT_THAT(File(kJournal), HasSubstr(R"("stage":"recover","status":"recovery_required",)"
                                        R"("recoveryAction":"rebuild_observation_record")"));
  EXPECT_EQ(File(kEffects), foreign);
  EXPECT_EQ(AuditEvents(), 1);  // the first change's
}

TEST_F(DeviceNetworkPolicyE2E, UndecodableBodies) {
  EXPECT_EQ(Raw("POST", "device-network-policy/plan/", "{"),
            R"({"result":{"deviceId":"","current":{"targetId":"","static":{"enabled":false,"bindIP":false}},)"
            R"("desired":{"targetId":"","static":{"enabled":false,"bindIP":false}},"changes":[],"reloadServices":[],)"
            R"("requiresRenewal":false,"recoveryAction":"","version":"","rollbackPoint":"","canApply":false,)"
            R"("error":{"code":"validation_failed","message":"invalid device network policy request"}}})"
            "\n");
  const std::string refused =
      R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid device network policy request"}}})"
      "\n";
  EXPECT_EQ(Raw("POST", "device-network-policy/apply/", R"({"static":7})"), refused);
  EXPECT_EQ(Raw("POST", "device-network-policy/", ""), refused);
  EXPECT_EQ(AuditEvents(), 0);
}

}  // namespace
}  // namespace device_network_policy_test
}  // namespace tl
