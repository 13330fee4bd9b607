/*
 * Tests the netbasics UCI routines against config files in a temporary directory, with fakes for
 * the command runner and the UCI writer. Reads go through a real config reader pointed at that
 * directory. Writes are checked as the uci command lines the runner received and the lock, commit
 * and unlock events the writer logged. The cases cover LAN address changes, their validation and
 * rollback, reads of address, mask, DNS and DHCP state, LAN masquerading, and DHCP server
 * defaults.
 */
#include "netbasics/uci_routines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "fakes/ports/fake_command_runner.h"
#include "fakes/ports/fake_uci_writer.h"
#include "uci/uci.h"

namespace tl::netbasics {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tl::testing::IsOk;

// A static lan with address and mask, and a wan on DHCP.
constexpr const char* kNetwork = R"(
config interface 'lan'
	option proto 'static'
	option ipaddr '192.168.100.1'
	option netmask '255.255.255.0'

config interface 'wan'
	option proto 'dhcp'
)";

// Three zones by position: 0 is named wan, and 1 and 2 are both named lan. Zone 2 also carries the
// section name lan2, so a lookup by name alone could pick the wrong one.
constexpr const char* kFirewall = R"(
config zone
	option name 'wan'

config zone
	option name 'lan'

config zone 'lan2'
	option name 'lan'
)";

// SetUp points uci at the temporary directory before writing any file. TearDown points it back at
// the default directory, so later tests do not read this fixture's files.
struct RoutinesTest : ::testing::Test {
  void SetUp() override {
    uci::SetConfigDir(dir.path());
    Write("network", kNetwork);
    Write("firewall", kFirewall);
    Write("dhcp", "config dhcp 'lan'\n\toption start '100'\n");
  }
  void TearDown() override { uci::SetConfigDir(std::string(uci::kDefaultConfigDir)); }
  // Replaces the whole package file. Tests do this mid-test, and the reader sees the new text on
  // its next read.
  void Write(const std::string& pkg, const std::string& text) { dir.Put(pkg, text); }
  // Bundles the fixture's fakes. Tests that need call logs starting empty build their own Env.
  Env env() { return Env{.runner = runner, .uci = writer, .reader = *reader}; }

  ::tl::testing::TempDir dir;
  fakes::FakeCommandRunner runner;
  fakes::FakeUciWriter writer;
  std::shared_ptr<ConfigReader> reader = NewSystemConfigReader();
};

// No row may reach the runner, so every check must happen before any command is sent. The texts
// are compared exactly.
TEST_F(RoutinesTest, LanSettingValidatesBeforeAnythingRuns) {
  struct Row {
    const char *ip, *mask, *error;
  } rows[] = {
      {"192.168.1.300", "255.255.255.0", "ip不合法"},
      {"", "255.255.255.0", "ip不合法"},
      {"192.168.1.1", "0.0.0.0", "mask不合法"},
      {"192.168.1.1", "255.0.255.0", "mask不合法"},
      {"192.168.1.1", "255.255.255", "netmask:255.255.255 is not valid, pattern should like: 255.255.255.0"},
      {"192.168.1.1", "255.255.256.0", "netmask cannot greater than 255, current value is: [256]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.ip) + " " + r.mask);
    // The last argument is keep_proto.
    Status s = LanSetting(Context::Background(), env(), r.ip, r.mask, false);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), r.error);
  }
  EXPECT_THAT(runner.Calls(), IsEmpty());
}

// Fresh fakes per pass keep the logs apart. The second pass rewrites network with a DHCP lan. All
// lines go to the runner as one newline-joined call. The DHCP case appends the static proto line
// and the dhcp ignore line.
TEST_F(RoutinesTest, LanSettingOnADhcpLanMakesItStaticAndCommitsDhcpToo) {
  for (bool dhcp_lan : {false, true}) {
    SCOPED_TRACE(dhcp_lan ? "proto dhcp" : "proto static");
    fakes::FakeCommandRunner r;
    fakes::FakeUciWriter w;
    if (dhcp_lan) Write("network", "config interface 'lan'\n\toption proto 'dhcp'\n");
    ASSERT_THAT(LanSetting(Context::Background(), Env{.runner = r, .uci = w, .reader = *reader}, "192.168.2.1",
                           "255.255.255.0", false),
                IsOk());
    std::string lines =
        "uci delete network.lan.ipaddr\nuci delete network.lan.netmask\n"
        "uci set network.lan.ipaddr='192.168.2.1'\nuci set network.lan.netmask='255.255.255.0'";
    if (dhcp_lan) {
      EXPECT_THAT(r.Calls(), ElementsAre(lines + "\nuci set network.lan.proto=static\nuci set dhcp.lan.ignore=1"));
      // Locks are taken dhcp then network and released in reverse; network is committed before
      // dhcp.
      EXPECT_THAT(w.Events(), ElementsAre("lock dhcp", "lock network", "commit network", "commit dhcp",
                                          "unlock network", "unlock dhcp"));
    } else {
      EXPECT_THAT(r.Calls(), ElementsAre(lines));
      EXPECT_THAT(w.Events(), ElementsAre("lock dhcp", "lock network", "commit network", "unlock network",
                                          "unlock dhcp"));
    }
  }
  // keep_proto (the guide) never touches the protocol.
  fakes::FakeCommandRunner r;
  fakes::FakeUciWriter w;
  // The Locked variant logs only the commit, so taking and releasing the locks is left to its
  // caller.
  ASSERT_THAT(LanSettingLocked(Context::Background(), Env{.runner = r, .uci = w, .reader = *reader}, "10.0.0.1",
                               "255.0.0.0", true),
              IsOk());
  EXPECT_THAT(w.Events(), ElementsAre("commit network"));
}

// A DHCP lan stages lines in both network and dhcp. A failed commit therefore reverts both
// sections after the one batch call, and the commit's error text is returned unchanged.
TEST_F(RoutinesTest, AFailedLanSettingTakesItsLinesBack) {
  Write("network", "config interface 'lan'\n\toption proto 'dhcp'\n");
  writer.FailNextCommit("commit failed");
  Status s = LanSetting(Context::Background(), env(), "192.168.2.1", "255.255.255.0", false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "commit failed");
  std::vector<std::string> calls = runner.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], "uci revert network.lan");
  EXPECT_EQ(calls[2], "uci revert dhcp.lan");
}

// A prefix on ipaddr overrides the netmask option: /20 gives 255.255.240.0. An unparsable prefix
// gives 0.0.0.0. A plain address takes its netmask, and a section or option that is missing gives
// empty strings.
TEST_F(RoutinesTest, Reads) {
  Write("network", R"(
config interface 'lan'
	option ipaddr '10.1.2.3/20'
	option netmask '255.0.0.0'
	option peerdns '0'
	list dns '1.1.1.1'
	list dns '8.8.8.8'

config interface 'guest'
	option ipaddr '10.9.0.1/x'

config interface 'iot'
	option ipaddr '10.8.0.1'
	option netmask '255.255.0.0'

config interface 'wan'
	option peerdns '1'
)");
  struct Row {
    const char *iface, *ip, *mask;
  } rows[] = {{"lan", "10.1.2.3", "255.255.240.0"},
              {"guest", "10.9.0.1", "0.0.0.0"},
              {"iot", "10.8.0.1", "255.255.0.0"},
              {"wan", "", ""},
              {"none", "", ""}};
  for (const Row& r : rows) {
    IPAndMask got = uciGetIPAndMask(*reader, r.iface);
    EXPECT_EQ(got.ip, r.ip) << r.iface;
    EXPECT_EQ(got.mask, r.mask) << r.iface;
  }
  // peerdns '0' reads as manual with the dns list in file order. peerdns '1' reads as auto.
  DnsClient lan = uciGetNetDNSClient(*reader, "lan");
  EXPECT_EQ(lan.proto, "manual");
  EXPECT_THAT(lan.servers, ElementsAre("1.1.1.1", "8.8.8.8"));
  EXPECT_EQ(uciGetNetDNSClient(*reader, "wan").proto, "auto");
  // A wan section without proto is no WAN.
  EXPECT_FALSE(IsWanPresent(*reader));
  // The SetUp pool has no ignore option and counts as enabled. Only '1' disables it, so 'yes'
  // still reads as enabled.
  EXPECT_TRUE(isLanDHCPServerEnabled(*reader));
  Write("dhcp", "config dhcp 'lan'\n\toption ignore '1'\n");
  EXPECT_FALSE(isLanDHCPServerEnabled(*reader));
  Write("dhcp", "config dhcp 'lan'\n\toption ignore 'yes'\n");
  EXPECT_TRUE(isLanDHCPServerEnabled(*reader));
}

// false writes an empty masq value and true writes 1, both on the first zone named lan.
TEST_F(RoutinesTest, MasqGoesToTheFirstZoneNamedLan) {
  StagedPaths staged;
  EXPECT_TRUE(uciSetLanMasq(Context::Background(), env(), false, staged));
  EXPECT_TRUE(uciSetLanMasq(Context::Background(), env(), true, staged));
  EXPECT_THAT(runner.Calls(), ElementsAre("uci -q set 'firewall.@zone[1].masq='", "uci -q set 'firewall.@zone[1].masq=1'"));
  // Two calls on the same section leave one staged path.
  EXPECT_THAT(staged.paths(), ElementsAre("firewall.@zone[1]"));
  Write("firewall", "config zone\n\toption name 'wan'\n");
  fakes::FakeCommandRunner r;
  // With no zone named lan the call returns false and runs nothing.
  EXPECT_FALSE(uciSetLanMasq(Context::Background(), Env{.runner = r, .uci = writer, .reader = *reader}, false, staged));
  EXPECT_THAT(r.Calls(), IsEmpty());
}

// The SetUp pool has a start but no limit or lease time, and all three defaults are written, start
// included. Once the file holds all three, only the fixed lines go out.
TEST_F(RoutinesTest, DhcpServerDefaultsOnlyWhereTheCommittedPoolLacksThem) {
  StagedPaths staged;
  enabledLanDHCPServer(Context::Background(), env(), staged);  // start only, no limit or lease time
  Write("dhcp", "config dhcp 'lan'\n\toption start '10'\n\toption limit '5'\n\toption leasetime '1h'\n");
  enabledLanDHCPServer(Context::Background(), env(), staged);
  const std::string fixed =
      "uci set dhcp.lan.dhcpv6=server\nuci set dhcp.lan.ra=server\nuci set dhcp.lan.ra_slaac=1\n"
      "uci del dhcp.lan.ra_flags\nuci add_list dhcp.lan.ra_flags=managed-config\n"
      "uci add_list dhcp.lan.ra_flags=other-config\nuci del dhcp.lan.ignore\nuci set dhcp.lan.dhcpv4=server";
  EXPECT_THAT(runner.Calls(),
              ElementsAre(fixed + "\nuci set dhcp.lan.start=100\nuci set dhcp.lan.limit=150\nuci set dhcp.lan.leasetime=12h",
                          fixed));
}

TEST_F(RoutinesTest, UciGetDropsEveryLineFeed) {
  runner.Answer("uci get 'network.lan.dns'", {.out = "1.1.1.1\n8.8.8.8", .err = "", .status = Ok()});
  runner.Answer("uci get 'network.lan.x'", {.out = "", .err = "", .status = Fail("exit status 1")});
  EXPECT_EQ(uciGet(Context::Background(), runner, "network.lan.dns").value_or("?"), "1.1.1.18.8.8.8");
  EXPECT_FALSE(uciGet(Context::Background(), runner, "network.lan.x"));
}

}  // namespace
}  // namespace tl::netbasics
