// The rate-limit settings and the page's global speed-limit switch on the
// simulated router: eqos's switch and bandwidths written under the journal,
// a failed write restored, the provider switched to the native daemon (its
// loopback peer in the sandbox's own network) and refused back while the
// daemon holds limits; the decode-failure replies of the settings and
// migration routes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/reply_body.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace rate_limit_settings_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

constexpr std::string_view kPrefix = "/cgi-bin/luci/orvane/lanctrl/";
constexpr const char* kProviderFile = "/etc/tessalune/rate-limit-provider";
constexpr const char* kEvent = "ubus call service event {\"type\":\"config.change\", \"data\":{\"package\":\"eqos\"}}";
constexpr const char* kHasRules = "请先移除现有限速规则，再切换执行方式";

// A router from fixtures, with `files` (router path -> contents) written
// before serve starts.
struct Served {
  explicit Served(std::vector<std::string> fixtures = {"router"},
                  std::vector<std::pair<std::string, std::string>> files = {}) {
    auto r = sandbox::ServedRouter::Start({.fixtures = std::move(fixtures), .files = std::move(files)});
    EXPECT_TRUE(r) << r.error().text();
    if (r) router.emplace(std::move(*r));
  }
  std::string Post(std::string_view path, std::string_view body) {
    return e2e::BodyOf(router->AuthedPost(std::string(kPrefix) + std::string(path), body));
  }
  Json Result(std::string_view path, std::string_view body) { return Json::parse(Post(path, body))["result"]; }
  std::string File(const std::string& path) { return router->sandbox().ReadFile(path).value_or("<absent>"); }
  // What serve ran since the last call (session checks and peer requests
  // left out).
  std::vector<std::string> Ran() {
    std::vector<std::string> out;
    auto calls = router->Calls();
    EXPECT_TRUE(calls);
    for (const auto& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
      if (c.tool == "ubus" && !c.argv.empty() && c.argv[0] == "-S") continue;
      if (c.tool.ends_with("-api")) continue;
      out.push_back(sandbox::CallLine(c));
    }
    EXPECT_TRUE(router->sandbox().ClearCalls());
    return out;
  }
  std::optional<sandbox::ServedRouter> router;
};

TEST(RateLimitSettingsE2E, TotalBandwidthCommittedThenNoChange) {
  Served s;
  ASSERT_TRUE(s.router);
  Json plan = s.Result("v2/rate-limit-settings/plan/", R"({"settings":{"enabled":true,"uploadSpeed":30,"downloadSpeed":300}})");
  EXPECT_EQ(plan["current"], Json::parse(R"({"enabled":true,"uploadSpeed":20,"downloadSpeed":100,"provider":"eqos"})"));
  EXPECT_EQ(plan["canApply"], true);
  EXPECT_EQ(plan["reloadServices"], Json::parse(R"(["eqos"])"));
  s.Ran();

  const std::string body = R"({"settings":{"enabled":true,"uploadSpeed":30,"downloadSpeed":300,"provider":"eqos"},)"
                           R"("expectedVersion":")" + plan["version"].get<std::string>() + R"(","idempotencyKey":"k1"})";
  Json r = s.Result("v2/rate-limit-settings/apply/", body);
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(r["current"], Json::parse(R"({"enabled":true,"uploadSpeed":30,"downloadSpeed":300,"provider":"eqos"})"));
  EXPECT_EQ(r["transaction"], Json::parse(R"({"task":"rate_limit_settings","idempotencyKey":"k1","stage":"verify","status":"committed"})"));
  EXPECT_THAT(s.File("/etc/config/eqos"),
              HasSubstr("config eqos\n\toption enabled '1'\n\toption download '300'\n\toption upload '30'\n"));
  EXPECT_EQ(s.File(kProviderFile), "eqos\n");
  Json journal = Json::parse(s.File("/etc/tessalune/task-transactions-v1.json"));
  const std::string key = std::string("rate_limit_settings") + '\0' + "k1";
  EXPECT_EQ(journal["records"][key]["stage"], "verify");
  EXPECT_EQ(journal["records"][key]["status"], "committed");
  EXPECT_THAT(s.Ran(), ElementsAre("uci set eqos.@eqos[0].enabled=1", "uci set eqos.@eqos[0].upload=30",
                                   "uci set eqos.@eqos[0].download=300", "uci commit eqos", "uci commit eqos",
                                   kEvent));

  // The same request without its stale version: nothing to change, nothing
  // written or recorded.
  const std::string eqos = s.File("/etc/config/eqos");
  r = s.Result("v2/rate-limit-settings/apply/",
               R"({"settings":{"enabled":true,"uploadSpeed":30,"downloadSpeed":300,"provider":"eqos"},"idempotencyKey":"k2"})");
  EXPECT_FALSE(r.contains("transaction")) << r.dump();
  EXPECT_FALSE(r.contains("changed"));
  EXPECT_EQ(r["changes"], Json::array());
  EXPECT_EQ(s.File("/etc/config/eqos"), eqos);
  EXPECT_THAT(s.Ran(), ElementsAre());
  journal = Json::parse(s.File("/etc/tessalune/task-transactions-v1.json"));
  EXPECT_EQ(journal["order"].size(), 1u);
}

// eqos without its global section: the switch's batch fails at its first
// line and the snapshot is put back (the preference file, missing before,
// stays missing).
TEST(RateLimitSettingsE2E, FailedBatchRollsBack) {
  const std::string eqos = "\nconfig device 'hand'\n\toption ip '192.168.1.20'\n\toption upload '2'\n";
  Served s({"router"}, {{"/etc/config/eqos", eqos}});
  ASSERT_TRUE(s.router);
  s.Ran();
  Json r = s.Result("v2/rate-limit-settings/apply/",
                    R"({"settings":{"enabled":false,"uploadSpeed":5,"downloadSpeed":6,"provider":"eqos"},"idempotencyKey":"f1"})");
  EXPECT_EQ(r["error"], Json::parse(R"({"code":"rolled_back","message":"rate limit settings were not applied; original settings were restored"})"));
  EXPECT_EQ(r["transaction"], Json::parse(R"({"task":"rate_limit_settings","idempotencyKey":"f1","stage":"rollback","status":"rolled_back","recoveryAction":"retry"})"));
  EXPECT_EQ(s.File("/etc/config/eqos"), eqos);
  EXPECT_EQ(s.File(kProviderFile), "<absent>");
  std::vector<std::string> ran = s.Ran();
  EXPECT_THAT(ran, ::testing::Contains("reload_config"));
  EXPECT_THAT(ran, ::testing::Not(::testing::Contains("uci commit eqos")));

  // A retry with the same key is no success.
  r = s.Result("v2/rate-limit-settings/apply/",
               R"({"settings":{"enabled":false,"uploadSpeed":5,"downloadSpeed":6,"provider":"eqos"},"idempotencyKey":"f1"})");
  EXPECT_EQ(r["error"], Json::parse(R"({"code":"rolled_back","message":"previous transaction requires review"})"));
  EXPECT_EQ(r["transaction"]["replayed"], true);
}

// The native daemon: a switch writes only the preference; back to eqos is
// refused while an own policy still limits, through either route.
TEST(RateLimitSettingsE2E, NativeSwitchAndBack) {
  Served s({"router", "netpolicy"});
  ASSERT_TRUE(s.router);
  const std::string eqos = s.File("/etc/config/eqos");
  s.Ran();
  Json r = s.Result("v2/rate-limit-settings/apply/", R"({"settings":{"provider":"tessalune-native"}})");
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["current"], Json::parse(R"({"enabled":true,"uploadSpeed":20,"downloadSpeed":100,"provider":"tessalune-native"})"));
  EXPECT_EQ(r["reloadServices"], Json::array());
  EXPECT_EQ(r["transaction"], Json::parse(R"({"task":"rate_limit_settings","stage":"verify","status":"committed"})"));
  EXPECT_EQ(s.File(kProviderFile), "tessalune-native\n");
  EXPECT_EQ(s.File("/etc/config/eqos"), eqos);
  EXPECT_THAT(s.Ran(), ElementsAre());

  r = s.Result("v2/rate-limit-settings/apply/", R"({"settings":{"enabled":true,"provider":"eqos"}})");
  EXPECT_EQ(r["error"], Json({{"code", "provider_has_rules"}, {"message", kHasRules}}));
  EXPECT_EQ(s.Post("enableSpeedLimit/", R"({"enabled":true})"),
            std::string(R"({"error":")") + kHasRules + R"(","success":-1000})" "\n");
  EXPECT_EQ(s.File(kProviderFile), "tessalune-native\n");
  EXPECT_THAT(s.Ran(), ElementsAre());
}

// The page's switch over eqos: {} and the switch written.
TEST(RateLimitSettingsE2E, FirstGenerationSwitch) {
  Served s;
  ASSERT_TRUE(s.router);
  EXPECT_EQ(s.Post("enableSpeedLimit/", R"({"enabled":false,"uploadSpeed":0,"downloadSpeed":0,"provider":"bandix"})"),
            "{}\n");
  EXPECT_THAT(s.File("/etc/config/eqos"),
              HasSubstr("config eqos\n\toption enabled '0'\n\toption download '2000'\n\toption upload '200'\n"));
  EXPECT_EQ(s.File(kProviderFile), "eqos\n");
}

TEST(RateLimitSettingsE2E, DecodeFailures) {
  Served s;
  ASSERT_TRUE(s.router);
  const std::string settings =
      R"({"result":{"changes":null,"reloadServices":null,"version":"","rollbackPoint":"","canApply":false,)"
      R"("error":{"code":"validation_failed","message":"invalid rate limit settings request"}}})" "\n";
  EXPECT_EQ(s.Post("v2/rate-limit-settings/plan/", "{"), settings);
  EXPECT_EQ(s.Post("v2/rate-limit-settings/apply/", R"({"settings":{"enabled":"yes"}})"), settings);
  EXPECT_EQ(s.Post("v2/rate-limit-migration/apply/", "[]"),
            R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid rate limit migration request"}}})" "\n");
  EXPECT_EQ(s.Post("v2/rate-limit-migration/rollback/", R"({"migrationId":5})"),
            R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid rate limit rollback request"}}})" "\n");
  EXPECT_THAT(s.Ran(), ElementsAre());
}

}  // namespace
}  // namespace rate_limit_settings_test
}  // namespace tl
