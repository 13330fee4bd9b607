// The gateway policy store on the simulated router: its snapshot of the real
// LAN status, /etc/config/dhcp and the kernel's neighbour table, and its
// writes with the real dnsmasq dry run, the init-script recorder and the
// restore. The store has no route of its own, so each case runs this very
// program inside a sandbox (the "GatewayStoreInSandbox" half, skipped anywhere else) and
// the host half prepares the router and checks how it ended.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "core/context.h"
#include "core/read_file.h"
#include "core/sha256.h"
#include "e2e/inner_case.h"
#include "gateway/gateway_catalogue.h"
#include "gateway/gateway_store.h"
#include "policystore/device_group_store.h"
#include "ports/command_runner.h"
#include "sandbox/client/sandbox.h"

namespace tl::gateway {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace gateway_store_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tl::testing::ErrorIs;
using tl::testing::IsOk;

// Both halves use this path: the host half places kDhcp at etc/config/dhcp in the fixture, and the
// inner half reads and rewrites it.
constexpr const char* kDhcpFile = "/etc/config/dhcp";
constexpr const char* kGroupsFile = "/etc/tessalune/device-groups.json";
// Must match the nexthop of the default route in kLanStatus; ReadState expects it as LAN.Nexthop,
// and the upstream replacement writes it into dhcp_option 3 and 6.
constexpr const char* kNexthop = "192.168.100.254";

// The LAN's DHCP hands out the bypass router 192.168.100.2 (tag "side"),
// which device "pc" also uses; "office" is a custom target on .3.
constexpr const char* kDhcp = R"(
config dnsmasq
	option domain 'lan'

config dhcp 'lan'
	option interface 'lan'
	option start '100'
	list dhcp_option '3,192.168.100.2'
	list dhcp_option '6,192.168.100.2'
	list dhcp_option '15,lan'

config tag 'side'
	option tag_title 'bypass'
	list dhcp_option '3,192.168.100.2'
	list dhcp_option '6,192.168.100.2'

config tag 'office'
	option tag_title 'Office'
	list dhcp_option '3,192.168.100.3'
	list dhcp_option '6,192.168.100.3'

config host 'pc'
	option mac 'aa:bb:cc:00:00:02'
	option tag 'side'
	option tag_title 'bypass'
)";

// The LAN status with the default route first, so the next hop is known.
constexpr const char* kLanStatus = R"({"up":true,"l3_device":"br-lan","device":"br-lan",
"ipv4-address":[{"address":"192.168.100.1","mask":24}],
"ipv6-prefix-assignment":[{"address":"fd00:ab:cd::","mask":60,"local-address":{"address":"fd00:ab:cd::1","mask":60}}],
"route":[{"target":"0.0.0.0","mask":0,"nexthop":"192.168.100.254","source":"0.0.0.0/0"}]})";

// SetUp creates the sandbox with TL_GATEWAY_INNER=1 in its environment, so this flag decides which
// half of each case runs and which one skips.
bool IsGatewayStoreInner() { return e2e::InnerHalf("TL_GATEWAY_INNER"); }

// A read failure is recorded as a non-fatal failure and yields an empty string, so the caller's
// comparison fails instead of the case aborting.
std::string Dhcp() {
  Result<std::string> text = ReadFile(kDhcpFile);
  EXPECT_TRUE(text) << text.error().text();
  return text ? *text : "";
}

// The router's own store and a fresh snapshot with its catalogue.
struct Router {
  Context ctx = Context::Background();
  policystore::JsonDeviceGroupStore groups;
  std::shared_ptr<gatewayPolicyStore> store = NewDefaultGatewayPolicyStore(&groups);
  gatewayPolicySnapshot snap;
  GatewayTargetIndex index;

  // Each plan built below copies snap into its State, so the cases call Read again after an Apply
  // before building the next plan on the rewritten file.
  void Read() {
    Result<gatewayPolicySnapshot> s = store->ReadState(ctx);
    ASSERT_TRUE(s) << s.error().text();
    snap = std::move(*s);
    index = buildGatewayTargetIndex(snap);
  }
  // Uses at(), so an id missing from the catalogue throws std::out_of_range instead of inserting
  // an empty descriptor.
  const gatewayTargetDescriptor& Target(const std::string& id) { return index.targets.at(id); }
  // Fills the public plan fields, the MAC and the chosen target, with snap as the state the store
  // works from.
  gatewayPolicyExecutionPlan Assign(const std::string& mac, const gatewayTargetDescriptor& target) const {
    return {.Public = GatewayAssignmentPlan{.action = "assign", .targetId = target.Public.id, .changes = std::vector<GatewayPlanChange>{{"assign", "x"}}},
            .State = snap,
            .MAC = mac,
            .Target = target};
  }
  // Reads the group document first so the deletion carries its current version; on a read failure
  // the version is left empty after a non-fatal failure.
  gatewayTargetMutationExecutionPlan Delete(const std::string& id, const std::string& replacement) {
    Result<policystore::DeviceGroupState> g = groups.Read(ctx);
    EXPECT_TRUE(g) << g.error().text();
    return {.Public = GatewayTargetMutationPlan{.action = "delete"},
            .State = snap,
            .Target = Target(id),
            .Replacement = Target(replacement),
            .GroupVersion = g ? g->version : ""};
  }
};

// The catalogue ids for the two tag sections of kDhcp: the bypass router .2 under tag "side", and
// the custom "Office" target on .3.
const std::string kBypass = gatewayOpaqueID("bypass", "192.168.100.2");
const std::string kOffice = gatewayOpaqueID("custom", "Office|192.168.100.3");

// ---- the halves that run inside the router ----

TEST(GatewayStoreInSandbox, ReadState) {
  if (!IsGatewayStoreInner()) GTEST_SKIP() << "runs inside the simulated router";
  auto runner = ports::NewSystemCommandRunner();
  Context ctx = Context::Background();
  // Two neighbour entries in state failed, one IPv4 and one IPv6, are added before the read. Only
  // the IPv4 address is expected among UnreachableGateways.
  for (std::vector<std::string> argv : {std::vector<std::string>{"ip", "neigh", "add", "192.168.100.77", "dev", "br-lan",
                                                                  "nud", "failed"},
                                        {"ip", "-6", "neigh", "add", "fd00:ab:cd::77", "dev", "br-lan", "nud", "failed"}}) {
    ports::CommandResult r = runner->Run(ctx, argv);
    ASSERT_TRUE(r.status) << r.err;
  }
  Router router;
  router.Read();
  const gatewayPolicySnapshot& s = router.snap;
  // The snapshot's version is the SHA-256 of the dhcp file's bytes.
  EXPECT_EQ(s.Version, Sha256Hex(Dhcp()));
  EXPECT_THAT(s.UnreachableGateways, ElementsAre("192.168.100.77"));
  EXPECT_EQ(s.LAN.LanAddr, "192.168.100.1");
  EXPECT_EQ(s.LAN.Nexthop, kNexthop);
  ASSERT_EQ(s.Hosts.size(), 1u);
  EXPECT_EQ(s.Hosts[0].SectionName, "pc");
  EXPECT_EQ(s.Hosts[0].MAC, "aa:bb:cc:00:00:02");
  EXPECT_EQ(s.Hosts[0].TagName, "side");
  EXPECT_TRUE(gatewayInPrefixes("192.168.100.7", s.Prefixes));
  // Bypass counts as the LAN default because the 'lan' section hands out option 3 with
  // 192.168.100.2.
  EXPECT_TRUE(gatewayTargetIsLanDefault(&router.Target(kBypass), s));

  // Removing the file comes last because it breaks the fixture for any later step; each host case
  // builds a fresh sandbox in SetUp.
  ASSERT_EQ(::unlink(kDhcpFile), 0);
  EXPECT_THAT(router.store->ReadState(router.ctx), ErrorIs(HasSubstr("reading config file failed")));
}

TEST(GatewayStoreInSandbox, AssignThenDefault) {
  if (!IsGatewayStoreInner()) GTEST_SKIP() << "runs inside the simulated router";
  Router router;
  router.Read();
  ASSERT_THAT(router.store->Apply(router.ctx, router.Assign("aa:bb:cc:dd:ee:01", router.Target(kOffice))), IsOk());
  // The MAC is stored upper-case, and the section name is built from its lower-case hex digits, so
  // aa:bb:cc:dd:ee:01 becomes tessalune_aabbccddee01. The section is appended after the fixture
  // text.
  const std::string assigned = std::string(kDhcp) +
                               "\nconfig host 'tessalune_aabbccddee01'\n"
                               "\toption mac 'AA:BB:CC:DD:EE:01'\n"
                               "\toption tag 'office'\n"
                               "\toption tag_title 'Office'\n";
  EXPECT_EQ(Dhcp(), assigned + "\n");

  router.Read();
  // The dashed upper-case form maps to the same section. Assigning "default" drops its tag and
  // tag_title but keeps the host section and its mac.
  ASSERT_THAT(router.store->Apply(router.ctx, router.Assign("AA-BB-CC-DD-EE-01", router.Target("default"))), IsOk());
  EXPECT_EQ(Dhcp(), std::string(kDhcp) + "\nconfig host 'tessalune_aabbccddee01'\n\toption mac 'AA:BB:CC:DD:EE:01'\n\n");
}

TEST(GatewayStoreInSandbox, TitlesInTheDryRun) {
  if (!IsGatewayStoreInner()) GTEST_SKIP() << "runs inside the simulated router";
  Router router;
  router.Read();
  gatewayTargetDescriptor target = router.Target(kOffice);
  // A materialized target with a tag derived from its new id, so Apply also writes the tag section
  // that carries the title.
  target.Public.id = "custom:000000000001";
  target.TagName = tessaluneGatewayTag(target.Public.id);
  target.Materialize = true;
  std::string title;
  for (int i = 0; i < 64; ++i) title += "网";
  target.TagTitle = title;  // 64 characters, 192 bytes
  ASSERT_THAT(router.store->Apply(router.ctx, router.Assign("aa:bb:cc:dd:ee:02", target)), IsOk());
  EXPECT_THAT(Dhcp(), HasSubstr("\toption tag_title '" + title + "'\n"));

  router.Read();
  const std::string before = Dhcp();
  // The dry run refuses an apostrophe in the title, and the Apply leaves the file byte for byte as
  // it was.
  target.TagTitle = "Bob's router";
  EXPECT_THAT(router.store->Apply(router.ctx, router.Assign("aa:bb:cc:dd:ee:03", target)),
              ErrorIs("dnsmasq preflight failed: invalid DHCP route title"));
  EXPECT_EQ(Dhcp(), before);
}

TEST(GatewayStoreInSandbox, DeleteLanDefaultForUpstream) {
  if (!IsGatewayStoreInner()) GTEST_SKIP() << "runs inside the simulated router";
  Router router;
  router.Read();
  // Deleting bypass with "upstream" as its replacement does several things. It points the LAN's
  // options at the nexthop and drops option 15. It removes tag "side". It moves host "pc" to a new
  // auto-created tag that records the upstream target.
  ASSERT_THAT(router.store->ApplyTargetMutation(router.ctx, router.Delete(kBypass, "upstream")), IsOk());
  EXPECT_EQ(Dhcp(), R"(
config dnsmasq
	option domain 'lan'

config dhcp 'lan'
	option interface 'lan'
	option start '100'
	list dhcp_option '3,192.168.100.254'
	list dhcp_option '6,192.168.100.254'

config tag 'office'
	option tag_title 'Office'
	list dhcp_option '3,192.168.100.3'
	list dhcp_option '6,192.168.100.3'

config host 'pc'
	option mac 'aa:bb:cc:00:00:02'
	option tag 't_auto_c0a864fe'
	option tag_title 'upstream'

config tag 't_auto_c0a864fe'
	option tag_title 'upstream'
	option AutoCreated '1'
	option tessalune_target_id 'upstream'
	option tessalune_target_kind 'upstream'
	list dhcp_option '3,192.168.100.254'
	list dhcp_option '6,192.168.100.254'

)");
  Result<std::string> groups = ReadFile(kGroupsFile);
  ASSERT_TRUE(groups) << groups.error().text();
  // The fixture's global policy named kBypass; the deletion swaps that reference for the
  // replacement.
  EXPECT_THAT(*groups, HasSubstr(R"("targetId":"upstream")"));
}

// The host half queued a failing first reload: the restore brings back the
// bytes and mode of /etc/config/dhcp, and for a deletion the group document.
TEST(GatewayStoreInSandbox, ReloadFailsOnce) {
  if (!IsGatewayStoreInner()) GTEST_SKIP() << "runs inside the simulated router";
  // A mode other than the file's default, so the check below shows that the restore brings the
  // mode back and does not only rewrite the bytes.
  ASSERT_EQ(::chmod(kDhcpFile, 0600), 0);
  const std::string dhcp_before = Dhcp();
  Result<std::string> groups_before = ReadFile(kGroupsFile);
  ASSERT_TRUE(groups_before);
  Router router;
  router.Read();
  EXPECT_THAT(router.store->Apply(router.ctx, router.Assign("aa:bb:cc:dd:ee:01", router.Target(kOffice))),
              ErrorIs("reload dnsmasq: reload refused: exit status 1"));
  EXPECT_EQ(Dhcp(), dhcp_before);
  struct stat st {};
  ASSERT_EQ(::stat(kDhcpFile, &st), 0);
  // Only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_THAT(router.store->ApplyTargetMutation(router.ctx, router.Delete(kBypass, "upstream")),
              ErrorIs("reload dnsmasq: reload refused: exit status 1"));
  EXPECT_EQ(Dhcp(), dhcp_before);
  // The deletion's rollback also restores the group document it had rewritten.
  EXPECT_EQ(ReadFile(kGroupsFile).value_or(""), *groups_before);
}

TEST(GatewayStoreInSandbox, RestoreFailsToo) {
  if (!IsGatewayStoreInner()) GTEST_SKIP() << "runs inside the simulated router";
  const std::string before = Dhcp();
  Router router;
  router.Read();
  EXPECT_THAT(router.store->Apply(router.ctx, router.Assign("aa:bb:cc:dd:ee:01", router.Target(kOffice))),
              ErrorIs("reload dnsmasq: reload refused: exit status 1; rollback failed: reload refused: exit status 1"));
  EXPECT_EQ(Dhcp(), before);  // the bytes are back even though dnsmasq is not
}

// ---- the host halves ----

class GatewayStoreSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (IsGatewayStoreInner()) GTEST_SKIP() << "the host half";
    // Written into a temporary directory that is layered over the "router" fixture when the
    // sandbox is created.
    fixture_.Put("etc/config/dhcp", kDhcp);
    fixture_.Put("sim/ubus/network.interface.lan/status.json", kLanStatus);
    // The global policy points at bypass, so deleting bypass has a reference to swap.
    fixture_.Put("etc/tessalune/device-groups.json",
                 R"({"schemaVersion":1,"globalPolicy":{"targetId":")" + kBypass +
                     R"("},"groups":[],"devicePolicies":{}})");
    auto sb = sandbox::Sandbox::Create(
        {.fixtures = {"router", fixture_.path()}, .net = true, .env = {"TL_GATEWAY_INNER=1"}});
    ASSERT_TRUE(sb) << sb.error().text();
    sb_.emplace(std::move(*sb));
    // By default, reloads exit 0 and print "reload refused"; that text is the detail in the errors
    // of the failing cases. ReloadFailsOnce queues statuses over this answer, and RestoreFailsToo
    // replaces it.
    ASSERT_THAT(sb_->SetAnswer("/etc/init.d/dnsmasq", "reload", 0, "reload refused\n"), IsOk());
  }

  // Runs the inner case of the same name inside the router.
  void RunInside(const std::string& name) {
    // Runs the GatewayStoreInSandbox case with this name inside sb_, where TL_GATEWAY_INNER is
    // set.
    e2e::RunInnerCase(*sb_, "GatewayStoreInSandbox", name);
  }

  // Returns the first argument of each recorded call to the dnsmasq init script, or nothing when
  // the calls cannot be read.
  std::vector<std::string> InitCalls() {
    auto calls = sb_->Calls();
    EXPECT_TRUE(calls) << calls.error().text();
    return sandbox::FirstArgsOf(calls.value_or(std::vector<sandbox::RecordedCall>{}), "/etc/init.d/dnsmasq");
  }

  tl::testing::TempDir fixture_{"gateway-fixture"};
  std::optional<sandbox::Sandbox> sb_;
};

TEST_F(GatewayStoreSandbox, ReadState) { RunInside("ReadState"); }

TEST_F(GatewayStoreSandbox, AssignThenDefault) {
  RunInside("AssignThenDefault");
  // Each of the two applies reloads dnsmasq and then checks that it is running.
  EXPECT_THAT(InitCalls(), ElementsAre("reload", "running", "reload", "running"));
}

TEST_F(GatewayStoreSandbox, TitlesInTheDryRun) { RunInside("TitlesInTheDryRun"); }

TEST_F(GatewayStoreSandbox, DeleteLanDefaultForUpstream) { RunInside("DeleteLanDefaultForUpstream"); }

TEST_F(GatewayStoreSandbox, ReloadFailsOnce) {
  // The queued statuses run in order. The assign's reload fails, the restore's reload succeeds,
  // and the deletion's reload fails. The reload after that falls back to the exit 0 answer from
  // SetUp.
  ASSERT_THAT(sb_->QueueStatuses("/etc/init.d/dnsmasq", "reload", {1, 0, 1}), IsOk());
  RunInside("ReloadFailsOnce");
  // Each failed reload is followed by the restore's own reload and check.
  EXPECT_THAT(InitCalls(), ElementsAre("reload", "reload", "running", "reload", "reload", "running"));
}

TEST_F(GatewayStoreSandbox, RestoreFailsToo) {
  // Every reload now exits 1, so the restore's reload fails as well.
  ASSERT_THAT(sb_->SetAnswer("/etc/init.d/dnsmasq", "reload", 1, "reload refused\n"), IsOk());
  RunInside("RestoreFailsToo");
}

}  // namespace
}  // namespace gateway_store_test
}  // namespace tl::gateway
