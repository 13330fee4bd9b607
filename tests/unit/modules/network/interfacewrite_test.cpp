// The interface configuration writer: refusals before anything runs, and the
// default store and apply through the simulated router's `uci` stand-in
// (the committed files and the recorded calls), a fake runner for a plan that
// fails part-way.
#include "modules/network/interfacewrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "fakes/ports/fake_command_runner.h"
#include "json/json.h"
#include "sandbox/client/sandbox_runner.h"
#include "uci/uci.h"

namespace tl::network::interfacewrite {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The zone defaults to empty, meaning the request asks for no firewall zone.
NetworkInterfaceConfig Config(std::string name, std::string proto, std::vector<std::string> devices,
                              std::string zone = "") {
  return {.devices = std::move(devices), .firewall_type = std::move(zone), .name = std::move(name), .proto = std::move(proto)};
}

// An interface is deleted only when it appears in this view and in the network file and is absent
// from the request. wan6 is in no view below and survives every write.
std::vector<NetworkInterfaceInfo> View(std::initializer_list<const char*> names) {
  std::vector<NetworkInterfaceInfo> out;
  for (const char* n : names) out.push_back({.name = n});
  return out;
}

// A store that records what was asked of it.
class RecordingStore final : public Store {
 public:
  // Each store entry point appends its name, so a test can check both whether and in what order
  // the service reached the store.
  std::vector<std::string> calls;
  Status ApplyPlan(const Context&, const CommandPlan&) override {
    calls.push_back("plan");
    return Ok();
  }
  // Returns the devices as given, so no bridge name or virtual link is added in these tests.
  std::vector<std::string> NormalizeDevices(const std::string&, const std::vector<std::string>& d) override { return d; }
  Result<Snapshot> ReadSnapshot(const Context&) override {
    calls.push_back("snapshot");
    return Snapshot{};
  }
  ports::PackageLock Lock(std::vector<std::string_view>) override {
    calls.push_back("lock");
    return {};
  }
  void Revert(const Context&, const std::vector<std::string>&) override { calls.push_back("revert"); }
};
class RecordingApply final : public PackageApply {
 public:
  int calls = 0;
  Status Apply(const Context&, const std::vector<std::string>&) override {
    ++calls;
    return Ok();
  }
};

// Any malformed name, device, zone or protocol in any entry refuses the whole set, including a bad
// zone only in the second entry. An empty set and a set holding only a null entry are refused too.
TEST(InterfaceWrite, UnusableNamesAndEmptySetsAreRefusedBeforeAnythingRuns) {
  using Configs = std::vector<std::optional<NetworkInterfaceConfig>>;
  const std::vector<Configs> refused = {
      {Config("lan.x", "static", {"eth0"})},
      {Config("a=b", "static", {"eth0"})},
      {Config("@zone[0]", "static", {"eth0"})},
      {Config("", "static", {"eth0"})},
      {Config("lan", "static", {"-x"})},
      {Config("lan", "static", {"eth0\n"})},
      {Config("lan", "static", {""})},
      {Config("lan", "static", {"eth0"}, "lan'x")},
      {Config("lan", "static\nset network.wan.proto=none", {"eth0"})},
      {Config("lan", "static\x1b[2J", {"eth0"})},
      {Config("lan", "st\tatic", {"eth0"})},
      {Config("lan", "static\x7f", {"eth0"})},
      {Config("lan", "static", {"eth0"}), Config("wan", "dhcp", {"eth1"}, "w.an")},
      {},
      {std::nullopt},
  };
  for (const Configs& c : refused) {
    auto store = std::make_shared<RecordingStore>();
    auto apply = std::make_shared<RecordingApply>();
    // Every refusal must return the fixed parse message with neither the store nor the apply
    // touched.
    auto r = Service(store, apply).ApplyConfigSet(Context::Background(), {c});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "请求解析失败");
    EXPECT_THAT(store->calls, IsEmpty());
    EXPECT_EQ(apply->calls, 0);
  }
  auto store = std::make_shared<RecordingStore>();
  auto apply = std::make_shared<RecordingApply>();
  // Null entries beside a valid one are skipped. An underscore in the name and dotted or dashed
  // device names are accepted.
  auto ok = Service(store, apply).ApplyConfigSet(
      Context::Background(), {{std::nullopt, Config("lan_2", "static", {"eth0.1", "vm-ext"}, ""), std::nullopt}});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(json::Encode(json::ToValue(*ok)).value_or(""), R"({"success":0})");
  // The lock is taken before the snapshot is read, the plan runs after both, and the apply follows
  // once.
  EXPECT_THAT(store->calls, ElementsAre("lock", "snapshot", "plan"));
  EXPECT_EQ(apply->calls, 1);
}

// The starting file has one bridge br-lan with ports eth0 and eth5, lan on that bridge, wan and
// wan6 sharing eth1, and iot on eth3.
constexpr char kNetwork[] = R"(
config interface 'loopback'
	option device 'lo'
	option proto 'static'

config device
	option name 'br-lan'
	option type 'bridge'
	list ports 'eth0'
	list ports 'eth5'

config interface 'lan'
	option device 'br-lan'
	option proto 'static'
	option ipaddr '192.168.1.1'

config interface 'wan'
	option device 'eth1'
	option proto 'dhcp'

config interface 'wan6'
	option device 'eth1'
	option proto 'dhcpv6'

config interface 'iot'
	option device 'eth3'
	option proto 'static'
)";

// The default store and apply over the simulated router: its `uci` stages
// and commits, `ubus` records the events.
class WriterOnRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sb = sandbox::Sandbox::Create({.fixtures = {"router"}});
    ASSERT_TRUE(sb) << sb.error().text();
    sb_.emplace(std::move(*sb));
    ASSERT_TRUE(sb_->WriteFile("/etc/config/network", kNetwork));
    auto runner = sandbox::SandboxRunner::Open(*sb_);
    ASSERT_TRUE(runner) << runner.error().text();
    runner_ = std::move(*runner);
    // The process's tree reads what the router's uci commits.
    uci::SetConfigDir(sb_->HostPath("/etc/config").string());
    // Clears whatever the sandbox recorded during setup, so Calls() sees only the write under
    // test.
    ASSERT_TRUE(sb_->ClearCalls());
  }
  void TearDown() override {
    // Restores the default config directory so later tests in this process don't read the
    // sandbox's files.
    uci::SetConfigDir(std::string(uci::kDefaultConfigDir));
    runner_.reset();
  }

  Result<json::SDKNormalResponse> Write(std::vector<std::optional<NetworkInterfaceConfig>> configs,
                                        std::vector<NetworkInterfaceInfo> view, LinkExistsFn exists = nullptr) {
    // With no exists function given, no virtual link is treated as existing.
    if (!exists) exists = [](const std::string&) { return false; };
    // The no-op deleter leaves ownership with runner_, which outlives the store and the apply
    // built here.
    std::shared_ptr<ports::CommandRunner> runner(runner_.get(), [](ports::CommandRunner*) {});
    auto store = NewDefaultStore([view](const Context&) -> Result<std::vector<NetworkInterfaceInfo>> { return view; },
                                 exists, runner);
    return Service(store, std::make_shared<defaultNetworkInterfaceConfigApply>(runner))
        .ApplyConfigSet(Context::Background(), {std::move(configs)});
  }

  // The uci and ubus calls, one line each.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    auto calls = sb_->Calls();
    EXPECT_TRUE(calls) << calls.error().text();
    for (const auto& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
      if (c.tool != "uci" && c.tool != "ubus") continue;
      out.push_back(sandbox::CallLine(c));
    }
    return out;
  }
  // A failed read yields a marker text, so the comparison fails visibly instead of matching an
  // empty file.
  std::string File(const char* pkg) { return sb_->ReadFile(std::string("/etc/config/") + pkg).value_or("<missing>"); }
  // uci changes lists staged, uncommitted lines, so empty output means nothing is left staged.
  std::string Changes() {
    auto r = runner_->Batch(Context::Background(), {"uci changes"});
    return r.out;
  }

  std::optional<sandbox::Sandbox> sb_;
  std::unique_ptr<sandbox::SandboxRunner> runner_;
};

// The event lines as the sandbox records them, one after each committed package.
constexpr char kEventFirewall[] =
    R"(ubus call service event {"type":"config.change", "data":{"package":"firewall"}})";
constexpr char kEventNetwork[] = R"(ubus call service event {"type":"config.change", "data":{"package":"network"}})";

// iot is in the view and the file but not the request, so it is deleted. br-lan's ports are
// replaced (eth5 goes), lan keeps br-lan, and wan's device is deleted then set. Firewall is
// committed and announced before network.
TEST_F(WriterOnRouter, ReplacesTheSetAsTheExampleAsks) {
  const std::string firewall = File("firewall");
  // "ghost" runs but is not in the file: no delete line for it.
  auto r = Write({Config("lan", "static", {"eth0", "eth2"}, "lan"), Config("wan", "dhcp", {"eth1"}, "wan")},
                 View({"lan", "wan", "iot", "ghost"}));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_THAT(Calls(), ElementsAre("uci del network.iot",  //
                                   "uci del network.@device[0].ports", "uci add_list network.@device[0].ports=eth0",
                                   "uci add_list network.@device[0].ports=eth2",  //
                                   "uci set network.lan=interface", "uci set network.lan.proto=static",
                                   "uci set network.lan.device=br-lan",  //
                                   "uci set network.wan=interface", "uci set network.wan.proto=dhcp",
                                   "uci del network.wan.device", "uci set network.wan.device=eth1",  //
                                   "uci commit firewall", kEventFirewall, "uci commit network", kEventNetwork));
  // The rewritten wan section keeps its options in set order, so proto now precedes device. wan6
  // and lan's ipaddr survive untouched.
  EXPECT_EQ(File("network"), R"(
config interface 'loopback'
	option device 'lo'
	option proto 'static'

config device
	option name 'br-lan'
	option type 'bridge'
	list ports 'eth0'
	list ports 'eth2'

config interface 'lan'
	option device 'br-lan'
	option proto 'static'
	option ipaddr '192.168.1.1'

config interface 'wan'
	option proto 'dhcp'
	option device 'eth1'

config interface 'wan6'
	option device 'eth1'
	option proto 'dhcpv6'

)");
  // The firewall file is unchanged even though the firewall package is still committed and
  // announced.
  EXPECT_EQ(File("firewall"), firewall) << "lan and wan keep their zones";
}

TEST_F(WriterOnRouter, NewBridgeVirtualLinksAndZoneBindings) {
  // lan with one device is still bridged, with vm-ext appended; guest gets a
  // new bridge section and joins the lan zone; wan stays in its zone although
  // the request names another.
  auto r = Write({Config("lan", "static", {"eth0"}, "lan"), Config("guest", "static", {"eth3", "eth4"}, "lan"),
                  Config("wan", "dhcp", {"eth1"}, "lan")},
                 View({"lan", "wan"}), [](const std::string& n) { return n == "vm-ext"; });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_THAT(Calls(), ElementsAre("uci del network.@device[0].ports", "uci add_list network.@device[0].ports=eth0",
                                   "uci add_list network.@device[0].ports=vm-ext",  //
                                   "uci add network device", "uci set network.@device[-1].type=bridge",
                                   "uci set network.@device[-1].name=br-guest",
                                   "uci add_list network.@device[-1].ports=eth3",
                                   "uci add_list network.@device[-1].ports=eth4",  //
                                   "uci set network.lan=interface", "uci set network.lan.proto=static",
                                   "uci set network.lan.device=br-lan",  //
                                   "uci set network.guest=interface", "uci set network.guest.proto=static",
                                   "uci set network.guest.device=br-guest",  //
                                   "uci set network.wan=interface", "uci set network.wan.proto=dhcp",
                                   "uci del network.wan.device", "uci set network.wan.device=eth1",  //
                                   "uci add_list firewall.@zone[0].network=guest",  //
                                   "uci commit firewall", kEventFirewall, "uci commit network", kEventNetwork));
  const std::string network = File("network");
  EXPECT_NE(network.find("\tlist ports 'eth0'\n\tlist ports 'vm-ext'\n"), std::string::npos) << network;
  // The new bridge section keeps the order of the calls: type, then name, then its ports.
  EXPECT_NE(network.find("config device\n\toption type 'bridge'\n\toption name 'br-guest'\n\tlist ports 'eth3'\n"
                         "\tlist ports 'eth4'\n"),
            std::string::npos)
      << network;
  EXPECT_NE(network.find("config interface 'guest'\n\toption proto 'static'\n\toption device 'br-guest'\n"),
            std::string::npos)
      << network;
  const std::string firewall = File("firewall");
  EXPECT_NE(firewall.find("\tlist network 'lan'\n\tlist network 'guest'\n"), std::string::npos) << firewall;
  // The wan zone keeps only wan and wan6, so the request's lan zone for wan was not applied.
  EXPECT_NE(firewall.find("\tlist network 'wan'\n\tlist network 'wan6'\n\toption input"), std::string::npos) << firewall;
}

// A deleted interface leaves every zone that listed it, so one created again
// under that name goes to the zone it asks for.
TEST_F(WriterOnRouter, ADeletedInterfaceLeavesItsZones) {
  std::string firewall = File("firewall");
  const std::string lan_zone = "\tlist network 'lan'\n";
  const std::string wan_zone = "\tlist network 'wan'\n\tlist network 'wan6'\n";
  ASSERT_NE(firewall.find(lan_zone), std::string::npos);
  ASSERT_NE(firewall.find(wan_zone), std::string::npos);
  // Puts iot into both zones and appends a guest zone with no networks, so the delete must reach
  // every zone that lists iot.
  firewall.replace(firewall.find(lan_zone), lan_zone.size(), lan_zone + "\tlist network 'iot'\n");
  firewall.replace(firewall.find(wan_zone), wan_zone.size(), "\tlist network 'iot'\n" + wan_zone);
  firewall += "\nconfig zone 'guest_zone'\n\toption name 'guest'\n";
  ASSERT_TRUE(sb_->WriteFile("/etc/config/firewall", firewall));

  auto r = Write({Config("lan", "static", {"eth0"}, "lan"), Config("wan", "dhcp", {"eth1"}, "wan")},
                 View({"lan", "wan", "iot"}));
  ASSERT_TRUE(r) << r.error().text();
  auto calls = Calls();
  ASSERT_GE(calls.size(), 3u);
  // Deleting iot is followed by a del_list for each zone listing it, in zone order, before any
  // other change.
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              ElementsAre("uci del network.iot", "uci del_list firewall.@zone[0].network=iot",
                          "uci del_list firewall.@zone[1].network=iot"));
  const std::string after = File("firewall");
  EXPECT_EQ(after.find("'iot'"), std::string::npos) << after;
  EXPECT_NE(after.find(lan_zone + "\toption input"), std::string::npos) << after;
  EXPECT_NE(after.find(wan_zone + "\toption input"), std::string::npos) << after;

  ASSERT_TRUE(sb_->ClearCalls());
  // iot, gone from the file and not in the view, is created again and asks for the guest zone.
  // Because that zone had no networks, iot becomes its first list entry.
  r = Write({Config("lan", "static", {"eth0"}, "lan"), Config("wan", "dhcp", {"eth1"}, "wan"),
             Config("iot", "static", {"eth3"}, "guest")},
            View({"lan", "wan"}));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NE(File("firewall").find("config zone 'guest_zone'\n\toption name 'guest'\n\tlist network 'iot'\n"),
            std::string::npos)
      << File("firewall");
}

TEST_F(WriterOnRouter, AFailedCommitIsReportedAndTheStagedLinesReverted) {
  // Makes only the firewall commit exit with status 1. Its error text is what the write must
  // return.
  ASSERT_TRUE(sb_->SetAnswer("uci", "commit firewall", 1));
  auto r = Write({Config("lan", "static", {"eth0"}, "lan"), Config("wan", "dhcp", {"eth1"}, "wan")},
                 View({"lan", "wan"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exit status 1");
  auto calls = Calls();
  ASSERT_GE(calls.size(), 3u);
  // After the failed commit, both packages are reverted, firewall first, leaving nothing staged
  // and the network file as it began.
  EXPECT_THAT(std::vector<std::string>(calls.end() - 3, calls.end()),
              ElementsAre("uci commit firewall", "uci revert firewall", "uci revert network"));
  EXPECT_EQ(Changes(), "");
  EXPECT_EQ(File("network"), kNetwork);
}

// A plan whose third batch fails: nothing after it runs, nothing is
// committed, both packages are reverted.
TEST(InterfaceWrite, AFailingBatchStopsThePlanAndReverts) {
  testing::TempDir conf("tl-conf");
  conf.Put("network", kNetwork);
  // The first zone lists lan and the second lists nothing, so the plan stages no zone change for
  // wan beyond what it needs.
  conf.Put("firewall", "\nconfig zone\n\toption name 'lan'\n\tlist network 'lan'\n\nconfig zone\n\toption name 'wan'\n");
  uci::SetConfigDir(conf.path());
  auto runner = std::make_shared<fakes::FakeCommandRunner>();
  // Each batch is a set -e script of uci lines with quoted names. The fake fails only this exact
  // script, the one that sets up lan.
  const std::string third =
      "set -e\nuci set network.'lan'=interface\nuci set network.'lan'.proto='static'\nuci set network.'lan'.device='br-lan'";
  runner->Answer(third, {.status = Fail("exit status 1")});
  // iot is in the view and the file but not the request, so the first batch deletes it. The second
  // batch rewrites the bridge ports.
  auto store = NewDefaultStore([](const Context&) -> Result<std::vector<NetworkInterfaceInfo>> { return View({"lan", "iot"}); },
                               [](const std::string&) { return false; }, runner);
  auto r = Service(store, std::make_shared<defaultNetworkInterfaceConfigApply>(runner))
               .ApplyConfigSet(Context::Background(), {{Config("lan", "static", {"eth0"}), Config("wan", "dhcp", {"eth1"}, "wan")}});
  // Resets the config directory before any assertion, since a failing ASSERT returns early and
  // would leave it pointing at the temporary directory.
  uci::SetConfigDir(std::string(uci::kDefaultConfigDir));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exit status 1");
  // The plan stops at the failing batch: no wan lines and no commit run. Only plain revert
  // commands follow, firewall then network.
  EXPECT_THAT(runner->Calls(),
              ElementsAre("set -e\nuci del network.'iot'",
                          "set -e\nuci del network.'@device[0]'.ports\nuci add_list network.'@device[0]'.ports='eth0'",
                          third, "uci revert firewall", "uci revert network"));
}

}  // namespace
}  // namespace tl::network::interfacewrite
