// The eqos rate-limit provider and the runtime inspector on the simulated
// router with its own network: the eqos package written and announced
// through the uci and ubus stand-ins, the real `tc` on br-lan, an
// /etc/init.d/eqos recorder. The provider has no route of its own, so the
// case runs this very program inside the sandbox (the "RateLimitInSandbox" half,
// skipped anywhere else) and the host half prepares the router and checks
// how it ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/result_matchers.h"
#include "core/atomic_file.h"
#include "core/context.h"
#include "e2e/inner_case.h"
#include "exec/runner.h"
#include "policystore/device_restriction.h"
#include "ratelimit/eqos_provider.h"
#include "sandbox/client/sandbox.h"

namespace tl::ratelimit {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace rate_limit_test {
namespace {

using ::testing::HasSubstr;
using tl::testing::IsOk;

bool IsRateLimitInner() { return e2e::InnerHalf("TL_RATELIMIT_INNER"); }

// A limit for 192.168.1.20 filed under a hand-made name and a duplicate of
// it, beside the global switch.
constexpr const char* kEqos = R"(
config eqos
	option enabled '1'

config device 'hand'
	option ip '192.168.1.20'
	option download '8'
	option upload '2'

config device 'dup'
	option ip '192.168.1.20'
	option download '9'
)";

TEST(RateLimitInSandbox, EqosProviderOnTheRouter) {
  if (!IsRateLimitInner()) GTEST_SKIP() << "runs inside the simulated router";
  Context ctx = Context::Background();
  eqosRateLimitProvider eqos(policystore::deviceRestrictionConfigDir(),
                             std::make_shared<systemRateLimitRuntimeInspector>());
  const rateLimitTarget t{.MAC = "AA:BB:CC:DD:EE:FF", .DisplayName = "tv", .CurrentIPv4 = "192.168.1.20",
                          .ReservedIP = "192.168.1.20"};

  // The hand-made section is the device's rule; the bare bridge has no queues.
  Result<rateLimitProviderObservation> obs = eqos.Inspect(ctx, t);
  ASSERT_THAT(obs, IsOk());
  EXPECT_TRUE(obs->Configured);
  EXPECT_EQ(obs->Policy.download_speed, 8);
  EXPECT_FALSE(obs->Loaded);
  EXPECT_EQ(obs->Offload, "compatible");

  ASSERT_THAT(exec::BatchRun(ctx, {"tc qdisc add dev br-lan root handle 1: htb default 10"}, 30), IsOk());
  obs = eqos.Inspect(ctx, t);
  ASSERT_THAT(obs, IsOk());
  EXPECT_TRUE(obs->Loaded);
  EXPECT_TRUE(obs->Verified);

  // eqos says it is not running: nothing is loaded, whatever tc shows.
  ASSERT_THAT(WriteFileAtomicWith("/sim/answers/etc/init.d/eqos/running.status", "1\n",
                                  {.temp_prefix = ".answer-", .mode = 0644, .dir_mode = 0755}),
              IsOk());
  obs = eqos.Inspect(ctx, t);
  ASSERT_THAT(obs, IsOk());
  EXPECT_FALSE(obs->Loaded);

  ASSERT_THAT(eqos.Apply(ctx, t, {.enabled = true, .upload_speed = 10, .download_speed = 50}), IsOk());
  std::string after_enable;
  {
    auto f = std::ifstream(policystore::deviceRestrictionConfigDir() + "/eqos");
    after_enable.assign(std::istreambuf_iterator<char>(f), {});
  }
  EXPECT_THAT(after_enable, HasSubstr("config device 'tessalune_speed_552354592821'\n\toption ip '192.168.1.20'\n"
                                      "\toption download '50'\n\toption upload '10'\n\toption comment 'tv'\n"));
  EXPECT_THAT(after_enable, HasSubstr("config device 'dup'"));  // the enabled write replaces the first only

  // Lifting it: the current address is another now; every section of both
  // addresses goes, the duplicate included.
  ASSERT_THAT(eqos.Apply(ctx, {.CurrentIPv4 = "192.168.1.30", .ReservedIP = "192.168.1.20"}, {}), IsOk());
}

class RateLimitSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (IsRateLimitInner()) GTEST_SKIP() << "the host half";
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    auto sb = sandbox::Sandbox::Create({.fixtures = {"router"}, .net = true, .env = {"TL_RATELIMIT_INNER=1"}});
    ASSERT_TRUE(sb) << sb.error().text();
    sb_.emplace(std::move(*sb));
  }
  std::optional<sandbox::Sandbox> sb_;
};

TEST_F(RateLimitSandbox, EqosProviderAndRuntimeInspector) {
  ASSERT_THAT(sb_->WriteFile("/etc/config/eqos", kEqos), IsOk());
  ASSERT_THAT(sb_->WriteFile("/etc/init.d/eqos", "#!/bin/sh\nexec /sim/bin/sim-record \"$0\" \"$@\"\n", 0755), IsOk());
  ASSERT_THAT(sb_->ClearCalls(), IsOk());
  ASSERT_NO_FATAL_FAILURE(e2e::RunInnerCase(*sb_, "RateLimitInSandbox", "EqosProviderOnTheRouter"));

  EXPECT_EQ(sb_->ReadFile("/etc/config/eqos").value_or("?"), "\nconfig eqos\n\toption enabled '1'\n\n");
  auto calls = sb_->Calls();
  ASSERT_TRUE(calls) << calls.error().text();
  std::vector<std::string> ran;
  for (const auto& c : *calls) {
    if (c.tool == "ubus" && !c.argv.empty() && c.argv[0] == "-S") continue;
    ran.push_back(sandbox::CallLine(c));
  }
  const std::string event = R"(ubus call service event {"type":"config.change", "data":{"package":"eqos"}})";
  EXPECT_THAT(ran, ::testing::ElementsAre("/etc/init.d/eqos running", "/etc/init.d/eqos running",
                                          "/etc/init.d/eqos running", "uci commit eqos", event, "uci commit eqos",
                                          event));
}

}  // namespace
}  // namespace rate_limit_test
}  // namespace tl::ratelimit
