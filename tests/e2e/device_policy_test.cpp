// The device policy routes on the real `serve` in the simulated router: an
// internet block applied under the journal (the block rule, the include, the
// checked firewall commands), its replay, a failed firewall restart rolled
// back byte for byte, the decode-failure bodies and the audit events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/temp_dir.h"
#include "e2e/lancontrol_v2_fixture.h"
#include "e2e/router_shell.h"
#include "json/json.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace device_policy_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kFirewall = "/etc/config/firewall";
constexpr const char* kInclude = "/etc/config/tessalune-access.nft";
constexpr const char* kJournal = "/etc/tessalune/task-transactions-v1.json";
constexpr const char* kAudit = "/etc/tessalune/network-audit.json";
constexpr const char* kPhoneMac = "3C:22:FB:12:34:56";  // in the fixture's leases

class DevicePolicyE2E : public e2e::LanControlV2Test {
 protected:
  std::string Block(const std::string& id, const std::string& key, const std::string& version) {
    return R"({"deviceId":")" + id + R"(","kind":"access","idempotencyKey":")" + key +
           R"(","access":{"networkAccess":false},"expectedVersion":")" + version + R"("})";
  }
};

TEST_F(DevicePolicyE2E, BlockCommitsAndReplays) {
  const std::string phone = DeviceId(kPhoneMac);
  json::Value got = Call("GET", "device-policy/?deviceId=" + phone);
  ASSERT_TRUE(got["result"]["policy"].is_object()) << got.dump();
  EXPECT_EQ(got["result"]["policy"]["access"]["networkAccess"], true);
  EXPECT_EQ(got["result"]["policy"]["capabilities"]["access"]["state"], "available");
  const std::string version = got["result"]["policy"]["version"].get<std::string>();
  (void)Commands();

  const std::string body = Block(phone, "e2e-block-1", version);
  json::Value applied = Call("POST", "device-restrictions/apply/", body);
  EXPECT_EQ(applied["result"]["changed"], true) << applied.dump();
  EXPECT_EQ(applied["result"]["transaction"]["stage"], "verify");
  EXPECT_EQ(applied["result"]["transaction"]["status"], "committed");
  EXPECT_EQ(applied["result"]["policy"]["access"]["networkAccess"], false);
  const std::string firewall = File(kFirewall);
  EXPECT_THAT(firewall, HasSubstr("\toption src_mac '3C:22:FB:12:34:56'\n"));
  EXPECT_THAT(firewall, HasSubstr("config include 'tessalune_access_prepend'\n"));
  EXPECT_THAT(File(kInclude), HasSubstr("ether saddr 3c:22:fb:12:34:56 "));
  EXPECT_THAT(Commands(), ElementsAre("uci commit firewall", "/etc/init.d/firewall restart"));
  EXPECT_THAT(File(kJournal), HasSubstr(R"("restrictions\u0000e2e-block-1":{"task":"restrictions",)"
                                        R"("idempotencyKey":"e2e-block-1",)"));
  EXPECT_THAT(File(kJournal), HasSubstr(R"("stage":"verify","status":"committed")"));

  // The same request again, its version now stale: a replay, nothing run.
  json::Value replay = Call("POST", "device-restrictions/apply/", body);
  EXPECT_FALSE(replay["result"].contains("error")) << replay.dump();
  EXPECT_FALSE(replay["result"].contains("changed"));
  EXPECT_EQ(replay["result"]["transaction"]["replayed"], true);
  EXPECT_THAT(Commands(), IsEmpty());
  EXPECT_EQ(File(kFirewall), firewall);
  // One audit event for the change, none for the replay.
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"device_restrictions")"), 1);

  // The rules list reads the fixture's reservation.
  json::Value rules = Call("GET", "device-policy/rules/");
  EXPECT_EQ(rules["result"]["static"][0]["assignedMac"], "B8:27:EB:AA:BB:CC") << rules.dump();
  EXPECT_TRUE(rules["result"]["speed"].is_array());
}

TEST_F(DevicePolicyE2E, FailedRestartRollsBackByteForByte) {
  const std::string phone = DeviceId(kPhoneMac);
  const std::string before = File(kFirewall);
  ASSERT_FALSE(router_->sandbox().ReadFile(kInclude));
  ASSERT_TRUE(router_->sandbox().QueueStatuses("/etc/init.d/firewall", "restart", {1, 0}));
  (void)Commands();

  json::Value failed = Call("POST", "device-restrictions/apply/", Block(phone, "e2e-block-2", ""));
  EXPECT_EQ(failed["result"]["error"]["code"], "rolled_back") << failed.dump();
  EXPECT_EQ(failed["result"]["error"]["message"], "policy apply failed; original configuration was restored");
  EXPECT_EQ(failed["result"]["transaction"]["status"], "rolled_back");
  EXPECT_EQ(failed["success"], -1);
  EXPECT_EQ(File(kFirewall), before);
  EXPECT_FALSE(router_->sandbox().ReadFile(kInclude));
  EXPECT_THAT(Commands(), ElementsAre("uci commit firewall", "/etc/init.d/firewall restart", "reload_config",
                                      "/etc/init.d/firewall restart"));
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"device_restrictions")"), 0);
}

// A reservation is written under the "dhcp" lock through the lock-held
// write (which reloads dnsmasq itself) and journalled under task "network".
TEST_F(DevicePolicyE2E, ReservationWritesTheHost) {
  const std::string phone = DeviceId(kPhoneMac);
  (void)InitCalls("/etc/init.d/dnsmasq");
  json::Value reserved = Call("POST", "device-policy/",
                              R"({"deviceId":")" + phone +
                                  R"(","kind":"static","idempotencyKey":"e2e-reserve-1",)"
                                  R"("static":{"enabled":true,"assignedIP":"192.168.100.150","bindIP":true,"hostname":"Phone"}})");
  EXPECT_EQ(reserved["result"]["changed"], true) << reserved.dump();
  EXPECT_EQ(reserved["result"]["transaction"]["task"], "network");
  EXPECT_EQ(reserved["result"]["policy"]["static"]["assignedIP"], "192.168.100.150");
  EXPECT_THAT(File("/etc/config/dhcp"), HasSubstr("\toption mac '3C:22:FB:12:34:56'\n"));
  EXPECT_THAT(File("/etc/config/dhcp"), HasSubstr("\toption ip '192.168.100.150'\n"));
  EXPECT_THAT(InitCalls("/etc/init.d/dnsmasq"), ::testing::Contains("reload"));
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"device_policy")"), 1);
}

// With the DHCP file unreadable the route resolver fails and the limit in
// force reads as none. Lifting it must still reach the provider (which
// removes the device's rule by MAC) and say so, the plan must show the
// change, and enabling one in that state is refused.
TEST_F(DevicePolicyE2E, LiftingALimitWhoseRouteCannotBeReadReachesTheProvider) {
  struct Case {
    const char* provider;
    const char* fixture;
    const char* rules;  // where the provider's stand-in keeps its rules
  };
  for (const Case& c : {Case{"bandix", "bandix", "/sim/bandix/rules.json"},
                        Case{"tessalune-native", "netpolicy", "/sim/netpolicy/state.json"}}) {
    SCOPED_TRACE(c.provider);
    tl::testing::TempDir layer("device-policy-lift");
    layer.Put("etc/tessalune/rate-limit-provider", std::string(c.provider) + "\n");
    router_.reset();
    auto r = sandbox::ServedRouter::Start({.fixtures = {"router", c.fixture, layer.path()}, .serve_env = {"TZ=UTC"}});
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
    const std::string phone = DeviceId(kPhoneMac);
    const std::string key = std::string(c.provider) + "-";
    auto speed = [&](const std::string& path, const std::string& idempotency_key, const std::string& policy) {
      return Call("POST", path, R"({"deviceId":")" + phone + R"(","kind":"speed","idempotencyKey":")" +
                                    idempotency_key + R"(","speed":)" + policy + "}");
    };
    const std::string on = R"({"enabled":true,"uploadSpeed":10,"downloadSpeed":50})";
    const std::string off = R"({"enabled":false})";

    json::Value limited = speed("device-restrictions/apply/", key + "on", on);
    ASSERT_EQ(limited["result"]["transaction"]["status"], "committed") << limited.dump();
    ASSERT_THAT(File(c.rules), HasSubstr(kPhoneMac));

    // From inside: the running router must see the change.
    e2e::RouterShell(router_->sandbox(), "echo \"config host 'broken\" >> /etc/config/dhcp");
    json::Value got = Call("GET", "device-policy/?deviceId=" + phone);
    EXPECT_EQ(got["result"]["policy"]["rateLimit"]["reason"], "route_unavailable") << got.dump();
    EXPECT_EQ(got["result"]["policy"]["speed"],
              json::Value::parse(R"({"enabled":false,"uploadSpeed":0,"downloadSpeed":0})"));

    json::Value refused = speed("device-restrictions/apply/", key + "on-again", on);
    EXPECT_EQ(refused["result"]["error"]["code"], "route_unavailable") << refused.dump();
    json::Value plan = speed("device-restrictions/plan/", "", off);
    EXPECT_EQ(plan["result"]["changes"].size(), 1u) << plan.dump();
    EXPECT_EQ(plan["result"]["canApply"], true);

    json::Value lifted = speed("device-restrictions/apply/", key + "off", off);
    EXPECT_FALSE(lifted["result"].contains("error")) << lifted.dump();
    EXPECT_EQ(lifted["result"]["changed"], true);
    EXPECT_EQ(lifted["result"]["transaction"]["status"], "committed");
    EXPECT_THAT(File(c.rules), Not(HasSubstr(kPhoneMac)));
    router_.reset();  // before its layer goes
  }
}

TEST_F(DevicePolicyE2E, DecodeFailuresAndRefusals) {
  const char* kPolicyFailure =
      R"({"error":"invalid policy request","scope":"device_policy","success":-1,)"
      R"("result":{"error":{"code":"validation_failed","message":"invalid policy request"}}})"
      "\n";
  EXPECT_EQ(Raw("POST", "device-policy/", "{"), kPolicyFailure);
  EXPECT_EQ(Raw("POST", "device-policy/", R"({"deviceId":1})"), kPolicyFailure);
  EXPECT_EQ(Raw("POST", "device-restrictions/apply/", "["),
            R"({"error":"invalid device restrictions request","scope":"device_policy","success":-1,)"
            R"("result":{"error":{"code":"validation_failed","message":"invalid device restrictions request"}}})"
            "\n");
  EXPECT_EQ(Raw("POST", "device-restrictions/plan/", ""),
            R"({"result":{"deviceId":"","kind":"","changes":[],"reloadServices":[],"recoveryAction":"",)"
            R"("version":"","rollbackPoint":"","canApply":false,)"
            R"("error":{"code":"validation_failed","message":"invalid device restrictions request"}}})"
            "\n");
  EXPECT_EQ(Raw("GET", "device-policy/"),
            R"({"error":"deviceId is required","scope":"device_policy","success":-1,)"
            R"("result":{"error":{"code":"validation_failed","message":"deviceId is required"}}})"
            "\n");

  // The raspberry pi's reserved address asked for the phone: an address
  // conflict, recorded as one rejected reservation.
  const std::string phone = DeviceId(kPhoneMac);
  json::Value conflict = Call("POST", "device-policy/",
                              R"({"deviceId":")" + phone +
                                  R"(","kind":"static","static":{"enabled":true,"assignedIP":"192.168.100.102"}})");
  EXPECT_EQ(conflict["result"]["error"]["code"], "conflict") << conflict.dump();
  EXPECT_EQ(conflict["result"]["error"]["message"], "the IPv4 address is already assigned to another device");
  EXPECT_EQ(conflict["result"]["transaction"]["task"], "network");
  EXPECT_EQ(conflict["result"]["transaction"]["status"], "rejected");
  const std::string audit = File(kAudit);
  EXPECT_EQ(e2e::CountOf(audit, R"("resource":"address_reservation")"), 1) << audit;
  EXPECT_THAT(audit, HasSubstr(R"("action":"address_conflict")"));
  // A stale version is a conflict too, but no address conflict.
  Call("POST", "device-policy/", Block(phone, "", "stale"));
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"address_reservation")"), 1);
}

}  // namespace
}  // namespace device_policy_test
}  // namespace tl
