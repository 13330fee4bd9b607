/*
 * Tests the gateway policy store against a real DHCP UCI file in a temporary directory, with the
 * command runner, the DHCP write port and the LAN status faked. Each fixture test reads a
 * snapshot, builds an assignment or target-mutation plan from it with the helpers below, applies
 * it, and then checks the resulting file text, the commands the runner recorded and the
 * device-group document. Plans carry the snapshot they were made from, so a file changed after
 * planning must make an apply fail without writing. Covered: preflight validation, the tag and
 * host writer, version conflicts, serialisation of concurrent applies, and target deletion with
 * the rewriting or restoring of group references.
 */
#include "gateway/gateway_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "core/atomic_file.h"
#include "core/sha256.h"
#include "fakes/dhcp/fake_dhcp_write_port.h"
#include "fakes/ports/fake_command_runner.h"
#include "fakes/ports/fake_uci_writer.h"
#include "policystore/device_group_store.h"
#include "ports/uci_writer.h"
#include "uci/uci.h"

namespace tl::gateway {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tl::testing::ErrorIs;
using tl::testing::IsOk;
using tl::testing::TempDir;

// Starting config: "lan" and tag 'side' both point DHCP options 3 and 6 (router and DNS server) at
// .2. 'office' has a single `option` holding only code 3, not a list. Both hosts sit on 'side',
// with their MACs spelled in two different styles.
constexpr const char* kDhcp = R"(
config dhcp 'lan'
	option interface 'lan'
	list dhcp_option '3,192.168.1.2'
	list dhcp_option '6,192.168.1.2'

config tag 'side'
	option tag_title 'bypass'
	list dhcp_option '3,192.168.1.2'
	list dhcp_option '6,192.168.1.2'

config tag 'office'
	option tag_title 'Office'
	option dhcp_option '3,192.168.1.3'

config host 'laptop'
	option mac 'aa-bb-cc-00-00-05'
	option tag 'side'
	option tag_title 'old title'

config host 'pc'
	option mac 'AA:BB:CC:00:00:06'
	option tag 'side'
)";

// The ids under which the 'side' (title bypass) and 'office' tags appear in the target index; At()
// looks targets up by these.
const std::string kStoreBypass = gatewayOpaqueID("bypass", "192.168.1.2");
const std::string kStoreOffice = gatewayOpaqueID("custom", "Office|192.168.1.3");

// Always reports LAN address .1 and next hop .254; the delete test shows the "upstream"
// replacement writing the .254 next hop into "lan".
class FixedLanStatus final : public dhcp::LanStatusReader {
 public:
  Result<dhcp::LanStatusSnapshot> ReadLanStatus(const Context&) override {
    return dhcp::LanStatusSnapshot{.LanAddr = "192.168.1.1", .Nexthop = "192.168.1.254", .IsDefaultGateway = true};
  }
};

// A store on a scratch /etc/config (and groups file) with the command runner
// faked; the package lock is the process's real one.
class GatewayStoreTest : public ::testing::Test {
 protected:
  // The DHCP config store gets a fake UCI writer, while the gateway store writes through the
  // system writer, so gateway writes land in the temp file that Dhcp() reads. lan_prefixes always
  // fails, which ReadState must tolerate.
  void SetUp() override {
    dir_.Put("config/dhcp", kDhcp);
    uci::SetConfigDir(dir_.file("config"));
    auto fake_uci = std::make_shared<fakes::FakeUciWriter>();
    store_ = NewGatewayPolicyStore({.lan_status = std::make_shared<FixedLanStatus>(),
                                    .dhcp = dhcp::NewDhcpConfigStore(fake_uci, runner_),
                                    .groups = &groups_,
                                    .uci = ports::NewSystemUciWriter(),
                                    .runner = runner_,
                                    .dhcp_write = dhcp_write_,
                                    .lan_prefixes = [](const Context&) -> Result<std::vector<devices::IPPrefix>> {
                                      return Fail("no ubus here");
                                    }});
  }
  // The config directory is set process-wide, so it is put back for whatever runs next.
  void TearDown() override { uci::SetConfigDir(std::string(uci::kDefaultConfigDir)); }

  // Uses EXPECT rather than ASSERT, so a failed read marks the test failed but still returns an
  // empty snapshot.
  gatewayPolicySnapshot Read() {
    Result<gatewayPolicySnapshot> s = store_->ReadState(ctx_);
    EXPECT_TRUE(s) << s.error().text();
    return s.value_or(gatewayPolicySnapshot{});
  }
  // Looks up with .at, so an id missing from the index throws instead of yielding an empty
  // descriptor.
  static gatewayTargetDescriptor At(const gatewayPolicySnapshot& s, const std::string& id) {
    return buildGatewayTargetIndex(s).targets.at(id);
  }
  // The single placeholder change gives Apply something to do; NothingToDoWritesNothing clears it
  // to test the no-op path.
  static gatewayPolicyExecutionPlan Assign(const gatewayPolicySnapshot& s, std::string mac,
                                           gatewayTargetDescriptor target, std::string action = "assign") {
    return {.Public = GatewayAssignmentPlan{.action = std::move(action), .changes = std::vector<GatewayPlanChange>{{"assign", "x"}}},
            .State = s,
            .MAC = std::move(mac),
            .Target = std::move(target)};
  }
  // An empty group_version is the default; the group-reference test passes "stale" or the
  // document's real version.
  static gatewayTargetMutationExecutionPlan Mutation(const gatewayPolicySnapshot& s, std::string action,
                                                     gatewayTargetDescriptor target,
                                                     std::optional<gatewayTargetDescriptor> replacement = {},
                                                     std::string group_version = "") {
    return {.Public = GatewayTargetMutationPlan{.action = std::move(action)},
            .State = s,
            .Target = std::move(target),
            .Replacement = std::move(replacement),
            .GroupVersion = std::move(group_version)};
  }
  std::string Dhcp() const { return dir_.Read("config/dhcp"); }
  // rfind(prefix, 0) == 0 is a prefix test, so only dnsmasq init-script calls (reload, running)
  // are kept, in call order.
  std::vector<std::string> Reloads() const {
    std::vector<std::string> out;
    for (const std::string& c : runner_->Calls()) {
      if (c.rfind("/etc/init.d/dnsmasq", 0) == 0) out.push_back(c);
    }
    return out;
  }

  Context ctx_ = Context::Background();
  TempDir dir_{"gateway-store"};
  std::shared_ptr<fakes::FakeCommandRunner> runner_ = std::make_shared<fakes::FakeCommandRunner>();
  // Shares runner_, so commands issued through the write port show up in runner_->Calls() and
  // Reloads().
  std::shared_ptr<fakes::FakeDhcpWritePort> dhcp_write_ = std::make_shared<fakes::FakeDhcpWritePort>(runner_);
  // Backed by groups.json in the temp dir, which does not exist until a test or a delete writes
  // it.
  policystore::JsonDeviceGroupStore groups_{dir_.file("groups.json")};
  std::shared_ptr<gatewayPolicyStore> store_;
};

TEST_F(GatewayStoreTest, ReadState) {
  // The neighbour table marks .2, the address the 'side' tag and "lan" route through, as FAILED.
  runner_->Answer("ip -4 neigh show", {.out = "192.168.1.2 dev br-lan FAILED\n"});
  gatewayPolicySnapshot s = Read();
  // The version is the SHA-256 hex of the raw file bytes, which is how later edits to the file are
  // detected as conflicts.
  EXPECT_EQ(s.Version, Sha256Hex(kDhcp));
  EXPECT_THAT(s.UnreachableGateways, ElementsAre("192.168.1.2"));
  EXPECT_THAT(s.Prefixes, IsEmpty());  // a prefix error is no error
  // Hosts come back in file order, with their MAC spelling kept exactly as written.
  ASSERT_EQ(s.Hosts.size(), 2u);
  EXPECT_EQ(s.Hosts[0].MAC, "aa-bb-cc-00-00-05");
  EXPECT_EQ(s.Hosts[1].TagName, "side");
  ASSERT_TRUE(s.DHCP);
  EXPECT_EQ(s.DHCP->Tags.size(), 2u);

  // Once the file is gone, ReadState fails with the UCI read error instead of returning an empty
  // snapshot.
  std::filesystem::remove(dir_.file("config/dhcp"));
  EXPECT_THAT(store_->ReadState(ctx_), ErrorIs(HasSubstr("reading config file failed")));
}

TEST(GatewayNeighbors, OnlyFailedIPv4) {
  EXPECT_THAT(parseFailedIPv4Neighbors("10.0.0.5 dev v0 FAILED\n"
                                       "10.0.0.6 dev v0 lladdr 02:00:00:00:00:06 REACHABLE\n"
                                       "10.0.0.7 dev v0 failed\n"
                                       "fe80::1 dev v0 FAILED\n"
                                       "::ffff:10.0.0.8 dev v0 FAILED\n"
                                       "FAILED\n"
                                       "  010.0.0.9   dev v0  FAILED  \n"
                                       "10.0.0.10\tdev v0 Failed"),
              ElementsAre("10.0.0.10", "10.0.0.5", "10.0.0.7"));
}

// Two no-op plans: one with an empty change list and one with no target. Both succeed, and the
// only command run is Read()'s neighbour query: no preflight, write or reload.
TEST_F(GatewayStoreTest, NothingToDoWritesNothing) {
  gatewayPolicySnapshot s = Read();
  gatewayPolicyExecutionPlan no_changes = Assign(s, "aa:bb:cc:00:00:09", At(s, kStoreOffice));
  no_changes.Public->changes->clear();
  gatewayPolicyExecutionPlan no_target = Assign(s, "aa:bb:cc:00:00:09", At(s, kStoreOffice));
  no_target.Target.reset();
  for (const auto& plan : {no_changes, no_target}) EXPECT_THAT(store_->Apply(ctx_, plan), IsOk());
  EXPECT_EQ(Dhcp(), kDhcp);
  EXPECT_THAT(runner_->Calls(), ElementsAre("ip -4 neigh show"));
}

// Each case alters one field of the Office target and must fail with the "dnsmasq preflight
// failed: " prefix, leaving the file untouched.
TEST_F(GatewayStoreTest, AssignmentPreflight) {
  gatewayPolicySnapshot s = Read();
  gatewayTargetDescriptor office = At(s, kStoreOffice);
  struct Case {
    const char* what;
    std::string mac;
    std::string tag;
    std::string title;
    std::vector<std::string> options;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"bad MAC", "aa:bb", "office", "Office", {}, "a valid MAC address is required"},
      {"tag name", "aa:bb:cc:00:00:09", "bad name", "Office", {}, "invalid DHCP route identifier"},
      {"apostrophe", "aa:bb:cc:00:00:09", "office", "Bob's", {}, "invalid DHCP route title"},
      {"control", "aa:bb:cc:00:00:09", "office", "a\x01", {}, "invalid DHCP route title"},
      {"129 characters", "aa:bb:cc:00:00:09", "office", std::string(129, 'a'), {}, "invalid DHCP route title"},
      {"option code", "aa:bb:cc:00:00:09", "office", "Office", {"42,1.1.1.1"}, "unsupported DHCP option"},
      {"three fields", "aa:bb:cc:00:00:09", "office", "Office", {"3,1.1.1.1,x"}, "unsupported DHCP option"},
      {"IPv6 gateway", "aa:bb:cc:00:00:09", "office", "Office", {"3,::1"},
       "gateway DHCP option is not a valid IPv4 address"},
      {"mapped gateway", "aa:bb:cc:00:00:09", "office", "Office", {"6,::ffff:1.1.1.1"},
       "gateway DHCP option is not a valid IPv4 address"},
  };
  for (const Case& c : cases) {
    gatewayTargetDescriptor t = office;
    t.TagName = c.tag;
    t.TagTitle = c.title;
    t.Options = c.options;
    EXPECT_THAT(store_->Apply(ctx_, Assign(s, c.mac, t)), ErrorIs(std::string("dnsmasq preflight failed: ") + c.error))
        << c.what;
  }
  EXPECT_EQ(Dhcp(), kDhcp);

  // 128 characters of three bytes each pass the title rule.
  std::string wide;
  // 128 characters of three bytes each make 384 bytes and still pass, so the title limit counts
  // characters while 129 ASCII characters fail.
  for (int i = 0; i < 128; ++i) wide += "网";
  gatewayTargetDescriptor t = office;
  t.TagTitle = wide;
  // The dnsmasq test output loses its trailing newline and is joined to the exit status with ": ".
  runner_->Answer("dnsmasq --test --conf-file=-", {.out = "dnsmasq: bad tag\n", .status = Fail("exit status 1")});
  EXPECT_THAT(store_->Apply(ctx_, Assign(s, "aa-bb-cc-00-00-09", t)),
              ErrorIs("dnsmasq preflight failed: dnsmasq: bad tag: exit status 1"));
  // The dry-run input disables the DNS port and normalises the dash, lower-case MAC to upper-case
  // colon form with the tag set.
  EXPECT_THAT(runner_->Inputs().back(), "port=0\ndhcp-host=AA:BB:CC:00:00:09,set:office\n");

  // "default" has no tag: the dry run names only the MAC; a deletion has none.
  runner_->Answer("dnsmasq --test --conf-file=-", {});
  EXPECT_THAT(store_->Apply(ctx_, Assign(s, "aa:bb:cc:00:00:09", At(s, "default"))), IsOk());
  // Contains is needed because Inputs() accumulates every run's input, not just the last one.
  EXPECT_THAT(runner_->Inputs(), ::testing::Contains("port=0\ndhcp-host=AA:BB:CC:00:00:09\n"));
}

TEST_F(GatewayStoreTest, AssignmentWriter) {
  gatewayPolicySnapshot s = Read();
  gatewayTargetDescriptor office = At(s, kStoreOffice);
  EXPECT_TRUE(office.Materialize);  // its one option lacks "6,"
  office.TagTitle = "";             // keeps the host's old title
  // The upper-case, colon-form MAC finds 'laptop', which is stored in lower-case dash form.
  ASSERT_THAT(store_->Apply(ctx_, Assign(s, "AA:BB:CC:00:00:05", office)), IsOk());
  std::string text = Dhcp();
  // Materialising rewrites 'office': AutoCreated is added, the single option becomes a list, and a
  // code 6 entry is added with the same address.
  EXPECT_THAT(text, HasSubstr("config tag 'office'\n\toption tag_title 'Office'\n\toption AutoCreated '1'\n"
                              "\tlist dhcp_option '3,192.168.1.3'\n\tlist dhcp_option '6,192.168.1.3'\n\n"));
  // The host found by MAC is reused whatever its name and spelling.
  EXPECT_THAT(text, HasSubstr("config host 'laptop'\n\toption mac 'aa-bb-cc-00-00-05'\n\toption tag 'office'\n"
                              "\toption tag_title 'old title'\n"));
  // No generated host section is added, because the existing host was reused.
  EXPECT_THAT(text, Not(HasSubstr("tessalune_")));
  // A reload is followed by a "running" check, in that order.
  EXPECT_THAT(Reloads(), ElementsAre("/etc/init.d/dnsmasq reload", "/etc/init.d/dnsmasq running"));

  // Through the writer alone: the unsupported actions and deletions.
  s = Read();
  // Called directly on the config directory, bypassing the store.
  EXPECT_THAT(mutateGatewayPolicyConfigAt(dir_.file("config"), Assign(s, "aa:bb:cc:00:00:05", office, "move")),
              ErrorIs("unsupported gateway policy action"));
  EXPECT_THAT(mutateGatewayPolicyConfigAt(dir_.file("config"), Assign(s, "", At(s, "default"), "delete_target")),
              ErrorIs("built-in gateway target cannot be deleted"));
  // Deleting through the writer removes only the tag section; unlike the store's delete, it leaves
  // "lan" options and host tags pointing at 'side'.
  ASSERT_THAT(mutateGatewayPolicyConfigAt(dir_.file("config"), Assign(s, "", At(s, kStoreBypass), "delete_target")),
              IsOk());
  text = Dhcp();
  EXPECT_THAT(text, Not(HasSubstr("config tag 'side'")));
  EXPECT_THAT(text, HasSubstr("list dhcp_option '3,192.168.1.2'"));  // "lan" untouched
  EXPECT_THAT(text, HasSubstr("option tag 'side'"));                 // so are the hosts

  // A section of another type under the tag's name is the add error.
  dir_.Put("config/dhcp", "config host 'office'\n");
  // Forces the tag to be written, so that the clash with the host section named 'office' is hit.
  office.Materialize = true;
  EXPECT_THAT(mutateGatewayPolicyConfigAt(dir_.file("config"), Assign(s, "aa:bb:cc:00:00:05", office)),
              ErrorIs(HasSubstr("type mismatch")));
}

TEST_F(GatewayStoreTest, StaleVersionWritesNothing) {
  gatewayPolicySnapshot s = Read();
  // Both plans carry s.Version, taken before the file is changed below.
  gatewayPolicyExecutionPlan plan = Assign(s, "aa:bb:cc:00:00:09", At(s, kStoreOffice));
  gatewayTargetMutationExecutionPlan mutation = Mutation(s, "delete", At(s, kStoreBypass));
  // Appending a section changes the file bytes and hence the version the store compares against.
  dir_.Put("config/dhcp", std::string(kDhcp) + "\nconfig host 'other'\n");
  const std::string changed = Dhcp();
  // Assignment and target mutation fail alike, with the same message and a
  // GatewayConfigChangedDetail callers can test for.
  for (Status st : {store_->Apply(ctx_, plan), store_->ApplyTargetMutation(ctx_, mutation)}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "gateway configuration changed; plan again");
    EXPECT_NE(st.error().Find<GatewayConfigChangedDetail>(), nullptr);
  }
  // The changed file is kept byte for byte and nothing is reloaded.
  EXPECT_EQ(Dhcp(), changed);
  EXPECT_THAT(Reloads(), IsEmpty());
}

// Two applies planned on one file: the second waits for the first to finish
// (reload included), then finds the file changed and writes nothing.
TEST_F(GatewayStoreTest, SecondWriterWaitsThenConflicts) {
  gatewayPolicySnapshot s = Read();
  std::mutex mu;
  std::vector<std::string> events;
  auto note = [&](std::string e) {
    std::lock_guard l(mu);
    events.push_back(std::move(e));
  };
  std::promise<void> in_reload, release;
  std::shared_future<void> released = release.get_future().share();
  // Records each time an apply snapshots the dhcp file, which marks when it read the file under
  // the lock.
  dhcp_write_->on_snapshot = [&](const std::string& dir) {
    note("snapshot");
    return dhcp::snapshotDhcpConfig(dir);
  };
  std::atomic<int> reloads{0};
  dhcp_write_->on_reload = [&](const Context&) -> Status {
    // Only the first reload blocks; later reloads return at once.
    if (reloads++ == 0) {
      note("reload begins");
      in_reload.set_value();
      released.wait();
      note("reload ends");
    }
    return Ok();
  };

  auto first = std::async(std::launch::async,
                          [&] { return store_->Apply(ctx_, Assign(s, "aa:bb:cc:00:00:09", At(s, kStoreOffice))); });
  // The second apply is started only once the first is inside its reload.
  in_reload.get_future().wait();
  auto second = std::async(std::launch::async,
                           [&] { return store_->Apply(ctx_, Assign(s, "aa:bb:cc:00:00:0a", At(s, kStoreBypass))); });
  // Gives the second thread time to run ahead if the store did not hold it back; the event order
  // below would then show its snapshot before "reload ends".
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.set_value();
  EXPECT_THAT(first.get(), IsOk());
  Status st = second.get();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Find<GatewayConfigChangedDetail>(), nullptr);
  EXPECT_THAT(events, ElementsAre("snapshot", "reload begins", "reload ends", "snapshot"));
  // The first apply's host for the ...:09 MAC is written, and the second's for ...:0a is not.
  EXPECT_THAT(Dhcp(), HasSubstr("tessalune_aabbcc000009"));
  EXPECT_THAT(Dhcp(), Not(HasSubstr("tessalune_aabbcc00000a")));
}

TEST_F(GatewayStoreTest, TargetCreateAndUpdate) {
  gatewayPolicySnapshot s = Read();
  gatewayTargetDescriptor t;
  t.Public = {.id = "custom:0123456789ab", .kind = "custom"};
  // The tag name is derived from the target id; the created section below records that id and kind
  // as options.
  t.TagName = tessaluneGatewayTag(t.Public.id);
  t.Options = {"3,192.168.1.4"};
  ASSERT_THAT(store_->ApplyTargetMutation(ctx_, Mutation(s, "create", t)), IsOk());
  // A created target has an empty title, AutoCreated set, and its options written as a list.
  EXPECT_THAT(Dhcp(), HasSubstr("config tag '" + t.TagName +
                                "'\n\toption tag_title ''\n\toption AutoCreated '1'\n"
                                "\toption tessalune_target_id 'custom:0123456789ab'\n"
                                "\toption tessalune_target_kind 'custom'\n"
                                "\tlist dhcp_option '3,192.168.1.4'\n"));

  s = Read();
  // An update rewrites the existing tag the way materialising does: list form plus the added code
  // 6 entry.
  gatewayTargetDescriptor office = At(s, kStoreOffice);  // a single-value option becomes a list
  ASSERT_THAT(store_->ApplyTargetMutation(ctx_, Mutation(s, "update", office)), IsOk());
  EXPECT_THAT(Dhcp(), HasSubstr("\tlist dhcp_option '3,192.168.1.3'\n\tlist dhcp_option '6,192.168.1.3'\n"));

  s = Read();
  const std::string before = Dhcp();
  t.Options = {"3,192.168.1.4", "15,lan"};
  // Code 15 is accepted by nothing here, and the error has no "write gateway target" prefix,
  // unlike the unknown action below.
  EXPECT_THAT(store_->ApplyTargetMutation(ctx_, Mutation(s, "create", t)), ErrorIs("unsupported gateway target option"));
  // An octet with a leading zero is not accepted as IPv4.
  t.Options = {"3,192.168.001.4"};
  EXPECT_THAT(store_->ApplyTargetMutation(ctx_, Mutation(s, "create", t)),
              ErrorIs("gateway DHCP option is not a valid IPv4 address"));
  gatewayTargetMutationExecutionPlan bare = Mutation(s, "create", t);
  bare.Target.reset();
  EXPECT_THAT(store_->ApplyTargetMutation(ctx_, bare), ErrorIs("invalid gateway target mutation"));
  t.Options = {};
  // An unknown action gets past validation and is refused at the write stage, hence the prefix.
  EXPECT_THAT(store_->ApplyTargetMutation(ctx_, Mutation(s, "rename", t)),
              ErrorIs("write gateway target: unsupported gateway target mutation"));
  // None of the four refused mutations changed the file.
  EXPECT_EQ(Dhcp(), before);
}

TEST_F(GatewayStoreTest, DeleteMovesHostsAndLanDefault) {
  struct Case {
    const char* replacement;  // "" for none
    const char* lan_options;  // what "lan" keeps
    const char* host_tag;     // what the hosts of the deleted tag hold
  };
  // "lan" used the deleted tag's .2 options. With "upstream" it takes the upstream options; with
  // any other choice it keeps none. Hosts move to a generated tag titled after the replacement, or
  // lose their tag entirely for "default" or no replacement.
  const std::vector<Case> cases = {
      {"upstream", "\tlist dhcp_option '3,192.168.1.254'\n\tlist dhcp_option '6,192.168.1.254'\n",
       "\toption tag 't_auto_c0a801fe'\n\toption tag_title 'upstream'\n"},
      {"self", "", "\toption tag 't_auto_c0a80101'\n\toption tag_title 'self'\n"},
      {"default", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    dir_.Put("config/dhcp", kDhcp);
    // Removing the group document shows that the delete writes it anew.
    std::filesystem::remove(dir_.file("groups.json"));
    gatewayPolicySnapshot s = Read();
    std::optional<gatewayTargetDescriptor> replacement;
    // An empty replacement string means the plan has no replacement target.
    if (*c.replacement != '\0') replacement = At(s, c.replacement);
    ASSERT_THAT(store_->ApplyTargetMutation(ctx_, Mutation(s, "delete", At(s, kStoreBypass), replacement)), IsOk())
        << c.replacement;
    const std::string text = Dhcp();
    EXPECT_THAT(text, HasSubstr(std::string("config dhcp 'lan'\n\toption interface 'lan'\n") + c.lan_options + "\n"))
        << c.replacement;
    EXPECT_THAT(text, HasSubstr(std::string("config host 'pc'\n\toption mac 'AA:BB:CC:00:00:06'\n") + c.host_tag + "\n"))
        << c.replacement;
    // No section or host still names 'side'.
    EXPECT_THAT(text, Not(HasSubstr("'side'")));
    // The group document is written even with nothing to replace.
    EXPECT_TRUE(dir_.Exists("groups.json")) << c.replacement;
  }
}

// A replacement whose stored UCI id the group document refuses is not
// written there: the references and dhcp are put back and the delete fails.
TEST_F(GatewayStoreTest, DeleteRefusesAReplacementIdTheGroupFileCannotHold) {
  // A group document whose global policy points at the target being deleted, so the delete must
  // rewrite it.
  const std::string doc = R"({"schemaVersion":1,"globalPolicy":{"targetId":")" + kStoreBypass +
                          R"("},"groups":[],"devicePolicies":{}})";
  // One id with a leading space and one of 7 + 122 = 129 characters; both are refused by the group
  // document.
  for (const std::string& id : {std::string(" custom:lead"), "custom:" + std::string(122, 'x')}) {
    SCOPED_TRACE(id);
    const std::string dhcp = std::string(kDhcp) + "\nconfig tag 'stored'\n\toption tag_title 'Stored'\n"
                             "\tlist dhcp_option '3,192.168.1.4'\n\toption tessalune_target_id '" + id +
                             "'\n\toption tessalune_target_kind 'custom'\n";
    dir_.Put("config/dhcp", dhcp);
    dir_.Put("groups.json", doc);
    gatewayPolicySnapshot s = Read();
    EXPECT_THAT(store_->ApplyTargetMutation(ctx_, Mutation(s, "delete", At(s, kStoreBypass), At(s, id))),
                ErrorIs("replace gateway references: invalid internet path target"));
    // The dhcp file, the group document and its readability all come out as they were before the
    // failed delete.
    EXPECT_EQ(Dhcp(), dhcp);
    EXPECT_EQ(dir_.Read("groups.json"), doc);
    EXPECT_TRUE(groups_.Read(ctx_));
  }
}

TEST_F(GatewayStoreTest, DeleteRewritesGroupReferencesOrRestores) {
  const std::string doc = R"({"schemaVersion":1,"globalPolicy":{"targetId":")" + kStoreBypass +
                          R"("},"groups":[],"devicePolicies":{}})";
  dir_.Put("groups.json", doc);
  std::vector<std::string> restored;
  // Records each restore's snapshot bytes and writes them back atomically, so the test can see
  // what was restored.
  dhcp_write_->on_restore = [&](const Context&, const std::string& dir, const dhcp::DhcpSnapshot& snap) -> Status {
    restored.push_back(snap.bytes);
    return WriteFileAtomic(dir + "/dhcp", snap.bytes);
  };

  // A stale group version: the group document stays, dhcp is put back.
  gatewayPolicySnapshot s = Read();
  // "stale" does not match the document's version, so rewriting references fails after dhcp was
  // changed, and dhcp is restored.
  EXPECT_THAT(store_->ApplyTargetMutation(ctx_, Mutation(s, "delete", At(s, kStoreBypass), At(s, "upstream"), "stale")),
              ErrorIs("replace gateway references: device groups changed during gateway update"));
  EXPECT_EQ(Dhcp(), kDhcp);
  EXPECT_EQ(dir_.Read("groups.json"), doc);
  // Exactly one restore happened, and it carried the original file bytes.
  EXPECT_THAT(restored, ElementsAre(kDhcp));

  // The right version: the global policy now names the replacement.
  Result<policystore::DeviceGroupState> g = groups_.Read(ctx_);
  ASSERT_TRUE(g);
  // With the current version, the delete succeeds and the global policy is rewritten to the
  // replacement's id.
  ASSERT_THAT(store_->ApplyTargetMutation(ctx_, Mutation(s, "delete", At(s, kStoreBypass), At(s, "upstream"), g->version)),
              IsOk());
  EXPECT_THAT(dir_.Read("groups.json"), HasSubstr(R"("targetId":"upstream")"));

  // Without a group store the document is left alone.
  dir_.Put("config/dhcp", kDhcp);
  dir_.Put("groups.json", doc);
  // Same wiring but with no group store; here lan_prefixes returns a default-constructed result.
  auto plain = NewGatewayPolicyStore({.lan_status = std::make_shared<FixedLanStatus>(),
                                      .dhcp = dhcp::NewDhcpConfigStore(std::make_shared<fakes::FakeUciWriter>(), runner_),
                                      .groups = nullptr,
                                      .uci = ports::NewSystemUciWriter(),
                                      .runner = runner_,
                                      .dhcp_write = dhcp_write_,
                                      .lan_prefixes = [](const Context&) { return Result<std::vector<devices::IPPrefix>>{}; }});
  // Read() goes through store_, which shares the config directory, so the snapshot is valid for
  // plain too.
  s = Read();
  ASSERT_THAT(plain->ApplyTargetMutation(ctx_, Mutation(s, "delete", At(s, kStoreBypass), At(s, "upstream"))), IsOk());
  // With no group store, the group document is never touched, even though it still names the
  // deleted target.
  EXPECT_EQ(dir_.Read("groups.json"), doc);
}

}  // namespace
}  // namespace tl::gateway
