// The device access rules on the simulated router: the checked firewall
// restart and commit-and-announce against the uci stand-in and the init
// script recorder, and a block that really stops a client: the include the
// writer produced, loaded by the real nft into a table like the firewall's,
// between a client namespace on br-lan and a host on the WAN side. The
// writers have no route of their own, so each case runs this very program
// inside a sandbox (the "RestrictionInSandbox" half, skipped anywhere else) and the host
// half prepares the router and checks how it ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/result_matchers.h"
#include "core/context.h"
#include "core/read_file.h"
#include "core/text.h"
#include "e2e/inner_case.h"
#include "exec/runner.h"
#include "policystore/device_restriction.h"
#include "sandbox/client/sandbox.h"

namespace tl::policystore {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace device_restriction_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tl::testing::IsOk;

constexpr const char* kClientMAC = "3c:22:fb:00:00:78";

bool IsRestrictionInner() { return e2e::InnerHalf("TL_RESTRICTION_INNER"); }

// Runs lines in one shell that stops at the first failure; its standard
// error is the failure's text.
Status Shell(const std::vector<std::string>& lines) {
  exec::BatchOutErrResult r = exec::BatchOutErr(Context::Background(), lines, 60);
  if (!r.status) return Fail(r.status.error().text() + ": " + r.err);
  return Ok();
}

// Whether the client gets an answer from the WAN host.
bool ClientReachesWan() {
  return exec::BatchRun(Context::Background(), {"ip netns exec tlcli busybox ping -c 1 -W 1 10.0.2.2 >/dev/null"}, 30)
      .has_value();
}

// ---- the halves that run inside the router ----

TEST(RestrictionInSandbox, CheckedSteps) {
  if (!IsRestrictionInner()) GTEST_SKIP() << "runs inside the simulated router";
  Context ctx = Context::Background();
  EXPECT_FALSE(restartFirewallService(ctx));  // the commit fails, the restart would not
  EXPECT_THAT(restartFirewallService(ctx), IsOk());
  EXPECT_FALSE(applyDeviceRestrictionConfigs(ctx, {"eqos", "firewall"}));  // "uci commit eqos" fails
}

TEST(RestrictionInSandbox, BlockStopsTheClient) {
  if (!IsRestrictionInner()) GTEST_SKIP() << "runs inside the simulated router";
  // The WAN host takes the other end of eth1 as the gateway's address; the
  // client sits on br-lan with its own MAC.
  ASSERT_THAT(Shell({"set -e", "echo 1 > /proc/sys/net/ipv4/ip_forward",
                     "ip netns add tlwan", "ip link set wanwire0 netns tlwan",
                     "ip -n tlwan addr add 10.0.2.2/24 dev wanwire0", "ip -n tlwan link set wanwire0 up",
                     "ip -n tlwan link set lo up", "ip -n tlwan route add 192.168.100.0/24 via 10.0.2.15",
                     "ip netns add tlcli", "ip link add vcl0 type veth peer name vcl1",
                     "ip link set vcl0 master br-lan", "ip link set vcl0 up",
                     std::string("ip link set vcl1 address ") + kClientMAC, "ip link set vcl1 netns tlcli",
                     "ip -n tlcli addr add 192.168.100.78/24 dev vcl1", "ip -n tlcli link set vcl1 up",
                     "ip -n tlcli link set lo up", "ip -n tlcli route add default via 192.168.100.1"}),
              IsOk());
  const std::string dir = deviceRestrictionConfigDir();
  const std::string include = accessIncludePath(dir);
  // The firewall's own chains stand in as a table of the same shape, the
  // include at the head of its forward chain; reloaded after every write.
  const std::vector<std::string> reload = {
      "set -e", "nft delete table inet tl_fw 2>/dev/null || true",  // only the table of this test
      "printf 'table inet tl_fw {\\n chain reject_to_wan {\\n  reject\\n }\\n chain forward {\\n"
      "  type filter hook forward priority filter; policy accept;\\n  include \"%s\"\\n }\\n}\\n' '" +
          include + "' >/tmp/tl_fw.nft",
      "nft -f /tmp/tl_fw.nft"};

  ASSERT_THAT(writeDeviceAccessPolicyAt(dir, "AA:BB:CC:DD:EE:99", false), IsOk());  // another device
  ASSERT_THAT(Shell(reload), IsOk());
  EXPECT_TRUE(ClientReachesWan());

  ASSERT_THAT(writeDeviceAccessPolicyAt(dir, AsciiUpper(kClientMAC), false), IsOk());
  EXPECT_THAT(ReadFile(include).value_or(""), HasSubstr(std::string("ether saddr ") + kClientMAC + " jump"));
  ASSERT_THAT(Shell(reload), IsOk());
  EXPECT_FALSE(ClientReachesWan());

  ASSERT_THAT(writeDeviceAccessPolicyAt(dir, AsciiUpper(kClientMAC), true), IsOk());
  ASSERT_THAT(Shell(reload), IsOk());
  EXPECT_TRUE(ClientReachesWan());
}

// ---- the host halves ----

class RestrictionSandbox : public ::testing::Test {
 protected:
  void Start(bool net) {
    auto sb = sandbox::Sandbox::Create({.fixtures = {"router"}, .net = net, .env = {"TL_RESTRICTION_INNER=1"}});
    ASSERT_TRUE(sb) << sb.error().text();
    sb_.emplace(std::move(*sb));
  }
  // Runs the inner case of the same name inside the router.
  void RunInside(const std::string& name) {
    e2e::RunInnerCase(*sb_, "RestrictionInSandbox", name);
  }
  std::optional<sandbox::Sandbox> sb_;
};

// A failed commit ends the line: no restart after "uci commit firewall"
// failed, no event and no second package after "uci commit eqos" failed.
TEST_F(RestrictionSandbox, EveryCommandIsChecked) {
  if (IsRestrictionInner()) GTEST_SKIP() << "the host half";
  Start(false);
  ASSERT_THAT(sb_->QueueStatuses("uci", "commit firewall", {1}), IsOk());
  ASSERT_THAT(sb_->QueueStatuses("uci", "commit eqos", {1}), IsOk());
  ASSERT_THAT(sb_->ClearCalls(), IsOk());
  RunInside("CheckedSteps");
  auto calls = sb_->Calls();
  ASSERT_TRUE(calls) << calls.error().text();
  std::vector<std::string> ran;
  for (const auto& c : *calls) {
    ran.push_back(sandbox::CallLine(c));
  }
  EXPECT_THAT(ran, ElementsAre("uci commit firewall", "uci commit firewall", "/etc/init.d/firewall restart",
                               "uci commit eqos"));
}

TEST_F(RestrictionSandbox, BlockedClientCannotReachTheWanUntilUnblocked) {
  if (IsRestrictionInner()) GTEST_SKIP() << "the host half";
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  Start(true);
  RunInside("BlockStopsTheClient");
  // The writer's include is what the table loaded; after the unblock it is
  // back to the other device alone.
  auto text = sb_->ReadFile("/etc/config/tessalune-access.nft");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "ether saddr aa:bb:cc:dd:ee:99 jump reject_to_wan comment \"Tessalune pause AA:BB:CC:DD:EE:99\"\n");
}

}  // namespace
}  // namespace device_restriction_test
}  // namespace tl::policystore
