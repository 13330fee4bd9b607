// The LAN control page's global configuration on the simulated router, over
// the fixtures' package combinations and the rate-limit daemons' loopback
// peers in the sandbox's own network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "common/temp_dir.h"
#include "e2e/reply_body.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace lancontrol_global_test {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kGlobal = "/cgi-bin/luci/orvane/lanctrl/globalConfigs/";
constexpr const char* kProviderFile = "/etc/tessalune/rate-limit-provider";

// A router from fixtures, the last one a directory of the test's own with
// `files` (router path -> contents): the router's own /etc directories
// (/etc/tessalune, /etc/apk) come only from fixtures.
struct Served {
  explicit Served(std::vector<std::string> fixtures,
                  const std::vector<std::pair<std::string, std::string>>& files = {}) {
    for (const auto& [path, text] : files) own.Put(path.substr(1), text);
    fixtures.push_back(own.path());
    auto r = sandbox::ServedRouter::Start({.fixtures = std::move(fixtures)});
    EXPECT_TRUE(r) << r.error().text();
    if (r) router.emplace(std::move(*r));
  }
  std::string Text() {
    return e2e::BodyOf(router->AuthedGet(kGlobal));
  }
  Json Get() { return Json::parse(Text()); }
  // The peer requests since the last call, "METHOD path" each.
  std::vector<std::string> PeerCalls(const std::string& tool) {
    std::vector<std::string> out;
    auto calls = router->Calls();
    EXPECT_TRUE(calls);
    for (const auto& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
      if (c.tool == tool) out.push_back(sandbox::ArgLine(c));
    }
    EXPECT_TRUE(router->sandbox().ClearCalls());
    return out;
  }
  testing::TempDir own{"tl-global-fixture"};
  std::optional<sandbox::ServedRouter> router;
};

Json Provider(const char* id, bool available, bool installed, const char* reason = "") {
  Json p{{"id", id}, {"available", available}, {"installed", installed}};
  if (*reason != '\0') p["reason"] = reason;
  return p;
}

const Json kEnable = Json::parse(R"({"state":"disabled","actions":[{"kind":"enable","requiresConfirmation":true}]})");
const Json kRetry = Json::parse(R"({"state":"error","reason":"status_unavailable","actions":[{"kind":"retry"}]})");

// eqos in force, the floating gateway installed but off, neither daemon.
TEST(LanGlobalConfigE2E, EqosRouter) {
  Served s({"router"});
  ASSERT_TRUE(s.router);
  Json r = s.Get()["result"];
  EXPECT_EQ(r["capabilities"]["speedLimit"], Json::parse(R"({"state":"available"})"));
  EXPECT_EQ(r["capabilities"]["items"]["device_speed_limit"], r["capabilities"]["speedLimit"]);
  EXPECT_EQ(r["capabilities"]["floatGateway"], kEnable);
  EXPECT_EQ(r["floatGateway"], Json::parse(R"({"checkIP":"192.168.100.1","installed":true,"role":"main",)"
                                          R"("setIP":"192.168.100.2"})"));
  EXPECT_EQ(r["speedLimit"]["provider"], "eqos");
  EXPECT_EQ(r["speedLimit"]["uploadSpeed"], 20);
  EXPECT_EQ(r["speedLimit"]["downloadSpeed"], 100);
  EXPECT_EQ(r["speedLimit"]["providers"],
            Json::array({Provider("tessalune-native", false, false, "dependency_not_installed"),
                         Provider("eqos", true, true), Provider("bandix", false, false, "dependency_not_installed")}));
  EXPECT_EQ(r["dhcpGlobal"]["gatewaySels"][0], Json::parse(R"({"title":"myself"})"));
}

// apk in use and none of the packages: install actions, the native daemon
// for speed limits.
TEST(LanGlobalConfigE2E, RouterWithoutThePackages) {
  Served s({"router"}, {{"/etc/apk/repositories.d/distfeeds.list", "\n"}});
  ASSERT_TRUE(s.router);
  Json r = s.Get()["result"];
  EXPECT_EQ(r["capabilities"]["speedLimit"],
            Json::parse(R"({"state":"not_installed","reason":"dependency_not_installed",)"
                        R"("actions":[{"kind":"install","target":"tessalune-netpolicy","requiresConfirmation":true}]})"));
  EXPECT_EQ(r["capabilities"]["floatGateway"],
            Json::parse(R"({"state":"not_installed","reason":"dependency_not_installed",)"
                        R"("actions":[{"kind":"install","target":"app-meta-skavel","requiresConfirmation":true}]})"));
  EXPECT_EQ(r["speedLimit"]["providers"][1], Provider("eqos", false, false, "dependency_not_installed"));
}

// The native daemon in force: probed once for the capability and again for
// the model; a daemon that accepts and never answers costs its 3 s client
// time-out plus the model's 800 ms, and shows as an error to retry.
TEST(LanGlobalConfigE2E, NativeDaemonInForce) {
  Served s({"router", "netpolicy"}, {{kProviderFile, "tessalune-native\n"}});
  ASSERT_TRUE(s.router);
  s.PeerCalls("netpolicy-api");
  Json r = s.Get()["result"];
  EXPECT_EQ(r["capabilities"]["speedLimit"], Json::parse(R"({"state":"available"})"));
  EXPECT_EQ(r["speedLimit"]["provider"], "tessalune-native");
  EXPECT_EQ(r["speedLimit"]["enabled"], true);
  EXPECT_EQ(r["speedLimit"]["providers"][0], Provider("tessalune-native", true, true));
  // eqos's own entry, whichever provider is in force.
  EXPECT_EQ(r["speedLimit"]["providers"][1], Provider("eqos", true, true));
  EXPECT_THAT(s.PeerCalls("netpolicy-api"),
              ElementsAre("GET /api/v1/system/capabilities", "GET /api/v1/system/health",
                          "GET /api/v1/system/capabilities", "GET /api/v1/system/health"));

  ASSERT_TRUE(s.router->sandbox().WriteFile("/sim/answers/netpolicy-api/capabilities.hang", ""));
  auto start = std::chrono::steady_clock::now();
  r = s.Get()["result"];
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 3500ms);
  EXPECT_LT(took, 7s);
  EXPECT_EQ(r["capabilities"]["speedLimit"], kRetry);
  EXPECT_EQ(r["speedLimit"].value("enabled", false), false);
  EXPECT_EQ(r["speedLimit"]["providers"][0], Provider("tessalune-native", false, true, "engine_unavailable"));
}

// bandix in force on a kernel that supports it, its API answering; then
// failing.
TEST(LanGlobalConfigE2E, BandixInForce) {
  Served s({"router", "bandix"}, {{kProviderFile, "bandix\n"}});
  ASSERT_TRUE(s.router);
  ASSERT_TRUE(s.router->sandbox().WriteFile(
      "/sim/bandix/rules.json", R"([{"id":1,"mac":"3C:22:FB:12:34:56","time_slot":{"start":"00:00","end":"23:59",)"
                                R"("days":[1,2,3,4,5,6,7]},"wan_tx_rate_limit":125000,"wan_rx_rate_limit":250000}])"));
  s.PeerCalls("bandix-api");
  Json r = s.Get()["result"];
  EXPECT_EQ(r["capabilities"]["speedLimit"], Json::parse(R"({"state":"available"})"));
  EXPECT_EQ(r["speedLimit"]["provider"], "bandix");
  EXPECT_EQ(r["speedLimit"]["providers"][2], Provider("bandix", true, true));
  EXPECT_THAT(s.PeerCalls("bandix-api"),
              ElementsAre("GET /api/traffic/limits/schedule", "GET /api/traffic/limits/schedule"));

  ASSERT_TRUE(s.router->sandbox().WriteFile("/sim/answers/bandix-api/GET.status", "500\n"));
  r = s.Get()["result"];
  EXPECT_EQ(r["capabilities"]["speedLimit"], kRetry);
  EXPECT_EQ(r["speedLimit"]["providers"][2], Provider("bandix", false, true, "engine_unavailable"));
}

// The capability actions act on what the page shows: skavel's package
// missing, the package tool's stand-in lays its control file on the install,
// and the apply sees the floating gateway move on to "disabled" at once.
TEST(LanGlobalConfigE2E, CapabilityActionInstallsTheFloatingGateway) {
  Served s({"router"});
  ASSERT_TRUE(s.router);
  sandbox::Sandbox& sb = s.router->sandbox();
  ASSERT_TRUE(sb.RemoveFile("/usr/lib/opkg/info/skavel.control"));
  ASSERT_TRUE(sb.WriteFile("/sim/answers/orvane-opkg/install app-meta-skavel.installs", "skavel\n"));
  ASSERT_TRUE(sb.ClearCalls());
  const std::string body = R"({"capabilityKey":"floating_gateway","action":"install","draftToken":"t-1"})";

  auto plan = s.router->AuthedPost("/cgi-bin/luci/orvane/lanctrl/v2/capability-action/plan/", body);
  ASSERT_TRUE(plan) << plan.error().text();
  Json p = Json::parse(plan->body)["result"];
  EXPECT_EQ(p["plan"]["canApply"], true) << plan->body;
  EXPECT_EQ(p["plan"]["current"]["state"], "not_installed");
  EXPECT_EQ(p["plan"]["target"], "app-meta-skavel");
  EXPECT_GE(p["plan"]["availableFreeBytes"].get<int64_t>(), 8388608);
  EXPECT_THAT(s.PeerCalls("orvane-opkg"), ::testing::IsEmpty());

  auto apply = s.router->AuthedPost("/cgi-bin/luci/orvane/lanctrl/v2/capability-action/apply/",
                                    R"({"capabilityKey":"floating_gateway","action":"install","confirm":true,)"
                                    R"("expectedState":"not_installed"})");
  ASSERT_TRUE(apply) << apply.error().text();
  Json a = Json::parse(apply->body)["result"];
  EXPECT_EQ(a["changed"], true) << apply->body;
  EXPECT_EQ(a["current"], kEnable) << apply->body;
  EXPECT_FALSE(a.contains("error"));
  auto calls = sb.Calls();
  ASSERT_TRUE(calls);
  std::vector<std::string> opkg;
  for (const auto& c : *calls) {
    if (c.tool == "orvane-opkg") opkg.push_back(::testing::PrintToString(c.argv));
  }
  EXPECT_THAT(opkg, ElementsAre(::testing::PrintToString(std::vector<std::string>{"install", "app-meta-skavel"})));
  // Installing a component is no policy change: nothing in the audit log.
  EXPECT_THAT(sb.ReadFile("/etc/tessalune/network-audit.json").value_or(""),
              ::testing::Not(::testing::HasSubstr(R"("resource")")));
}

}  // namespace
}  // namespace lancontrol_global_test
}  // namespace tl
