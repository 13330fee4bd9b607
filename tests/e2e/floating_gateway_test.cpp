// The floating gateway routes on the real `serve` in the simulated router:
// the stored configuration and status, a plan and its apply (package
// "skavel" rewritten, the component reloaded and checked, one audit event),
// and the decode-failure reply.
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
namespace floating_gateway_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kSkavel = "/etc/config/skavel";
constexpr const char* kAudit = "/etc/tessalune/network-audit.json";

class FloatingGatewayE2E : public e2e::LanControlV2Test {
 protected:
  std::vector<std::string> SkavelCalls() { return InitCalls("/etc/init.d/skavel"); }
};

TEST_F(FloatingGatewayE2E, PlanAndApplyThroughTheRoutes) {
  json::Value got = Call("GET", "floating-gateway/");
  EXPECT_EQ(got["result"]["config"].dump(),
            R"({"enabled":false,"role":"preferred","virtualIP":"192.168.100.2","peerIPs":["192.168.100.1"],)"
            R"("healthTimeoutSec":5})");
  EXPECT_EQ(got["result"]["status"]["capability"], "available");
  EXPECT_EQ(got["result"]["status"]["state"], "disabled");
  EXPECT_EQ(got["result"]["changed"], false);
  EXPECT_FALSE(got["result"].contains("plan"));
  json::Value drill = Call("GET", "floating-gateway/drill-plan/");
  EXPECT_EQ(drill["result"]["canRun"], false);
  EXPECT_EQ(drill["result"]["error"]["code"], "dependency_not_installed");
  (void)SkavelCalls();

  const std::string config =
      R"({"enabled":true,"role":"takeover","virtualIP":"192.168.100.250/24","peerIPs":["192.168.100.3"," 192.168.100.1"]})";
  json::Value plan = Call("POST", "floating-gateway/plan/", R"({"config":)" + config + "}");
  ASSERT_EQ(plan["result"]["plan"]["canApply"], true) << plan.dump();
  const std::string version = plan["result"]["plan"]["version"].get<std::string>();
  EXPECT_EQ(version, Sha256Hex(File(kSkavel)));
  EXPECT_THAT(SkavelCalls(), ElementsAre("running"));  // plans only read

  json::Value applied =
      Call("POST", "floating-gateway/apply/", R"({"config":)" + config + R"(,"expectedVersion":")" + version + "\"}");
  EXPECT_EQ(applied["result"]["changed"], true) << applied.dump();
  EXPECT_EQ(applied["result"]["config"]["virtualIP"], "192.168.100.250");
  EXPECT_EQ(applied["result"]["status"]["state"], "starting");
  const std::string file = File(kSkavel);
  EXPECT_THAT(file, HasSubstr("\toption enabled '1'\n\toption role 'fallback'\n\toption set_ip '192.168.100.250'\n"
                              "\tlist check_ip '192.168.100.1'\n\tlist check_ip '192.168.100.3'\n"
                              "\toption check_url_timeout '5'\n"));
  EXPECT_THAT(SkavelCalls(), ElementsAre("running", "reload", "running", "running"));
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"floating_gateway")"), 1);

  // Applying the same plan again: the version moved on.
  json::Value stale =
      Call("POST", "floating-gateway/apply/", R"({"config":)" + config + R"(,"expectedVersion":")" + version + "\"}");
  EXPECT_EQ(stale["result"]["plan"]["error"]["code"], "conflict");
  EXPECT_EQ(File(kSkavel), file);
  EXPECT_EQ(e2e::CountOf(File(kAudit), R"("resource":"floating_gateway")"), 1);

  EXPECT_EQ(Raw("POST", "floating-gateway/apply/", ""),
            R"({"result":{"changed":false,"error":{"code":"validation_failed",)"
            R"("message":"invalid floating gateway request"}}})"
            "\n");
}

}  // namespace
}  // namespace floating_gateway_test
}  // namespace tl
