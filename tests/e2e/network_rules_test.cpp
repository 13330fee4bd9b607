// The network rules routes on the real `serve` in the simulated router: the
// list over the fixture's reservation and route and a merged limit and block
// made through the first-generation page, a bulk delete of each kind (with
// its audit event), and a bulk delete whose second step fails, rolled back
// byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/record.h"
#include "e2e/lancontrol_v2_fixture.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace network_rules_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDhcp = "/etc/config/dhcp";
constexpr const char* kEqos = "/etc/config/eqos";
constexpr const char* kFirewall = "/etc/config/firewall";
constexpr const char* kInclude = "/etc/config/tessalune-access.nft";
constexpr const char* kAudit = "/etc/tessalune/network-audit.json";

class NetworkRulesE2E : public e2e::LanControlV2Test {
 protected:
  void SetUp() override {
    e2e::LanControlV2Test::SetUp();
    if (HasFatalFailure()) return;
    // The phone gets a limit and then a block: one merged record, an
    // "access" rule. The fixture's Raspberry Pi has a reservation and a
    // route.
    auto post = [&](const std::string& body) {
      auto r = router_->AuthedPost("/cgi-bin/luci/orvane/lanctrl/speedLimitConfig/", body);
      ASSERT_TRUE(r) << r.error().text();
      ASSERT_EQ(r->body, "{}\n");
    };
    post(R"({"action":"add","ip":"192.168.100.101","mac":"3c:22:fb:12:34:56","networkAccess":true,)"
         R"("uploadSpeed":10,"downloadSpeed":50})");
    post(R"({"action":"add","mac":"3c:22:fb:12:34:56","networkAccess":false})");
    ASSERT_TRUE(router_->sandbox().ClearCalls());
  }

  // The listed rules by kind, and the list's version.
  std::map<std::string, json::Value> Rules(std::string* version = nullptr) {
    json::Value got = Call("GET", "network-rules/");
    std::map<std::string, json::Value> out;
    for (const auto& r : got["result"]["rules"]) out[r["kind"].get<std::string>()] = r;
    if (version) *version = got["result"]["version"].get<std::string>();
    return out;
  }
  // The init-script and uci calls since the last look, as "program
  // arguments"; the record is cleared.
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const auto& c : router_->Calls().value_or(std::vector<sandbox::RecordedCall>{})) {
      if (c.tool != "uci" && !c.tool.starts_with("/etc/init.d/")) continue;
      out.push_back(sandbox::CallLine(c));
    }
    EXPECT_TRUE(router_->sandbox().ClearCalls());
    return out;
  }
  unsigned Mode(const char* path) {
    struct stat st {};
    EXPECT_EQ(::stat(router_->sandbox().HostPath(path).c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  std::string Delete(const std::vector<std::string>& ids, const std::string& version) {
    std::string body = R"({"action":"delete","ruleIds":[)";
    for (size_t i = 0; i < ids.size(); ++i) body += (i ? ",\"" : "\"") + ids[i] + "\"";
    return body + R"(],"expectedVersion":")" + version + "\"}";
  }
};

TEST_F(NetworkRulesE2E, ListsAndDeletesEachKind) {
  std::string version;
  std::map<std::string, json::Value> rules = Rules(&version);
  ASSERT_EQ(rules.count("access"), 1u);
  ASSERT_EQ(rules.count("static"), 1u);
  ASSERT_EQ(rules.count("route"), 1u);
  EXPECT_EQ(rules["access"]["ip"], "192.168.100.101");
  EXPECT_EQ(rules["access"]["summary"], "禁止联网");
  EXPECT_EQ(rules["static"]["summary"], "192.168.100.102 · raspberrypi");
  EXPECT_EQ(rules["static"]["mac"], "B8:27:EB:AA:BB:CC");
  EXPECT_EQ(rules["route"]["mac"], "B8:27:EB:AA:BB:CC");
  ASSERT_THAT(File(kEqos), HasSubstr("option ip '192.168.100.101'"));
  ASSERT_THAT(File(kFirewall), HasSubstr("option src_mac '3C:22:FB:12:34:56'"));

  // A plan never writes.
  json::Value plan = Call("POST", "network-rules/plan/",
                          Delete({rules["access"]["id"].get<std::string>(), rules["static"]["id"].get<std::string>()}, ""));
  EXPECT_EQ(plan["result"]["plan"]["canApply"], true) << plan.dump();
  EXPECT_EQ(plan["result"]["plan"]["rollbackScope"].dump(), R"(["dhcp","eqos","firewall"])");

  // A stale version is refused and records nothing.
  json::Value stale = Call("POST", "network-rules/apply/", Delete({rules["static"]["id"].get<std::string>()}, "old"));
  EXPECT_EQ(stale["result"]["error"]["code"], "conflict") << stale.dump();
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"network_rules")"), 0);

  // The access rule takes the limit and the block of its record; the static
  // rule keeps the host's route.
  json::Value done = Call("POST", "network-rules/apply/",
                          Delete({rules["access"]["id"].get<std::string>(), rules["static"]["id"].get<std::string>()},
                                 version));
  EXPECT_EQ(done["result"]["changed"], true) << done.dump();
  EXPECT_FALSE(done["result"].contains("error"));
  EXPECT_THAT(File(kEqos), Not(HasSubstr("192.168.100.101")));
  EXPECT_THAT(File(kFirewall), Not(HasSubstr("3C:22:FB:12:34:56")));
  EXPECT_THAT(File(kInclude), Not(HasSubstr("3c:22:fb:12:34:56")));
  const std::string dhcp = File(kDhcp);
  EXPECT_THAT(dhcp, Not(HasSubstr("192.168.100.102")));
  EXPECT_THAT(dhcp, HasSubstr("option tag 't_auto_c0a86402'"));
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"network_rules")"), 1);
  std::map<std::string, json::Value> after = Rules(&version);
  EXPECT_EQ(after.count("access"), 0u);
  EXPECT_EQ(after.count("static"), 0u);
  ASSERT_EQ(after.count("route"), 1u);
  EXPECT_EQ(after["route"]["id"], rules["route"]["id"]) << "ids do not move";

  // The route rule goes; the host section stays.
  (void)Commands();
  done = Call("POST", "network-rules/apply/", Delete({after["route"]["id"].get<std::string>()}, version));
  EXPECT_EQ(done["result"]["changed"], true) << done.dump();
  EXPECT_THAT(File(kDhcp), Not(HasSubstr("t_auto_c0a86402'\n\nconfig host")));
  EXPECT_THAT(File(kDhcp), HasSubstr("option mac 'B8:27:EB:AA:BB:CC'"));
  EXPECT_THAT(Commands(), ElementsAre("/etc/init.d/dnsmasq reload", "/etc/init.d/dnsmasq running"));
  EXPECT_EQ(Rules().count("route"), 0u);
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"network_rules")"), 2);

  EXPECT_EQ(Raw("POST", "network-rules/apply/", "{"),
            R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid network rules request"}}})"
            "\n");
}

// The access rule goes first (ids in order), then the reservation's dnsmasq
// check fails: every file comes back as it was, and the services reload.
TEST_F(NetworkRulesE2E, ASecondStepFailingRestoresEveryFile) {
  std::string version;
  std::map<std::string, json::Value> rules = Rules(&version);
  ASSERT_EQ(rules.count("access"), 1u);
  ASSERT_EQ(rules.count("static"), 1u);
  auto chmod = router_->sandbox().Enter({"chmod", "640", kDhcp});
  ASSERT_TRUE(chmod && chmod->status == 0);
  const std::string dhcp = File(kDhcp), eqos = File(kEqos), firewall = File(kFirewall), include = File(kInclude);
  const unsigned eqos_mode = Mode(kEqos), firewall_mode = Mode(kFirewall);
  ASSERT_TRUE(router_->sandbox().QueueStatuses("/etc/init.d/dnsmasq", "running", {1, 1, 1, 1}));
  (void)Commands();

  json::Value failed = Call("POST", "network-rules/apply/",
                            Delete({rules["static"]["id"].get<std::string>(), rules["access"]["id"].get<std::string>()},
                                   version));
  EXPECT_EQ(failed["result"]["changed"], false);
  EXPECT_EQ(failed["result"]["error"]["code"], "apply_failed") << failed.dump();
  EXPECT_THAT(failed["result"]["error"]["message"].get<std::string>(), HasSubstr("dnsmasq is not running"));
  EXPECT_EQ(File(kDhcp), dhcp);
  EXPECT_EQ(File(kEqos), eqos);
  EXPECT_EQ(File(kFirewall), firewall);
  EXPECT_EQ(File(kInclude), include);
  EXPECT_EQ(Mode(kDhcp), 0640u);
  EXPECT_EQ(Mode(kEqos), eqos_mode);
  EXPECT_EQ(Mode(kFirewall), firewall_mode);
  // The limit and block's delete, the reservation's delete and its failed
  // check, then the restore's reloads (no eqos script on this router).
  EXPECT_THAT(Commands(),
              ElementsAre("uci commit eqos", "uci commit firewall", "/etc/init.d/dnsmasq reload",
                          "/etc/init.d/dnsmasq running", "/etc/init.d/dnsmasq running", "/etc/init.d/dnsmasq running",
                          "/etc/init.d/dnsmasq running", "/etc/init.d/dnsmasq reload", "/etc/init.d/firewall reload"));
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"network_rules")"), 0);
  EXPECT_EQ(Rules().size(), rules.size());
}

// One list reads each of its sources once, however many of the lists
// behind it (reservations, limits, routes, the devices) need it: the LAN
// status, the neighbour list (its network.sh shell, which asks ubus itself),
// the neighbour tables, the host hints. Each request reads afresh.
TEST_F(NetworkRulesE2E, ListAsksEachCommandOnce) {
  auto on = router_->sandbox().Enter({"sh", "-c", "mkdir -p /sim/rec && touch /sim/rec/ip.on"});
  ASSERT_TRUE(on && on->status == 0);
  const std::string first = Raw("GET", "network-rules/");
  ASSERT_THAT(first, HasSubstr(R"("kind":"route")"));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(router_->sandbox().ClearCalls());
    EXPECT_EQ(Raw("GET", "network-rules/"), first);
    std::map<std::string, int> asked;
    for (const auto& c : router_->Calls().value_or(std::vector<sandbox::RecordedCall>{})) ++asked[sandbox::CallLine(c)];
    std::string seen;
    for (const auto& [line, n] : asked) seen += std::to_string(n) + "x " + line + "\n";
    // The program's own question and network.sh's two, from its one run.
    EXPECT_EQ(asked["ubus -S call network.interface.lan status"], 3) << round << "\n" << seen;
    for (const auto& [line, n] : asked) {
      if (line == "ubus -S call network.interface.lan status") continue;
      EXPECT_EQ(n, 1) << line;
    }
  }
}

}  // namespace
}  // namespace network_rules_test
}  // namespace tl
