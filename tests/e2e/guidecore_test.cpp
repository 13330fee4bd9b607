// The guide's network pages on the real `serve` in the simulated router, and
// the four commands that share their operations: what each request commits
// (the files), in which order (commits and change events), and that a
// refused request leaves nothing committed or staged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/reply_body.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace guidecore_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The prefix of every guide route; Post and Get append the page path to it.
constexpr const char* kGuide = "/cgi-bin/luci/orvane/guide";

// The router fixture's network with an IPv6 client on the LAN, as the
// transparent gateway leaves it.
const std::string kLan6 = "\nconfig interface 'lan6'\n\toption proto 'dhcpv6'\n\toption device '@lan'\n";

// The router fixture's committed package.
std::string Fixture(const std::string& pkg) {
  // Expectations are built by editing this committed text with Replace, so they pin exact option
  // order and tab indentation, not just the values.
  std::ifstream in(std::string(TL_SOURCE_DIR) + "/tests/sandbox/fixtures/router/etc/config/" + pkg);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// router stays empty until Start runs, and every helper dereferences it, so each test calls Start
// before anything else. Any files passed to Start replace the fixture's files of the same path.
struct GuideE2E : ::testing::Test {
  void Start(std::vector<std::pair<std::string, std::string>> files = {}) {
    auto r = sandbox::ServedRouter::Start({.files = std::move(files)});
    ASSERT_TRUE(r) << r.error().text();
    router.emplace(std::move(*r));
  }
  std::string Post(const std::string& path, const std::string& body) {
    return e2e::BodyOf(router->AuthedPost(std::string(kGuide) + path, body));
  }
  std::string Get(const std::string& path) {
    return e2e::BodyOf(router->AuthedGet(std::string(kGuide) + path));
  }
  sandbox::Sandbox& sb() { return router->sandbox(); }
  std::string File(const std::string& pkg) { return sb().ReadFile("/etc/config/" + pkg).value_or("?"); }
  // An empty result means nothing is staged for the package. A failed run returns "?" so that it
  // can never pass as empty.
  std::string Changes(const std::string& pkg) {
    auto r = sb().Enter({"uci", "changes", pkg});
    return r ? r->out : "?";
  }
  // Every uci and ubus call whose first words match one of the prefixes.
  std::vector<std::string> Calls(const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    auto calls = router->Calls();
    EXPECT_TRUE(calls);
    for (const auto& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
      std::string line = sandbox::CallLine(c);
      for (const auto& p : prefixes) {
        if (line.starts_with(p)) {
          out.push_back(line);
          break;
        }
      }
    }
    return out;
  }
  // Commits and the change events that follow them.
  std::vector<std::string> Applied() { return Calls({"uci commit", "ubus call service event"}); }
  std::optional<sandbox::ServedRouter> router;
};

// Only the first occurrence is replaced. A missing text fails the test and leaves s unchanged, so
// a stale expectation cannot pass silently.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// For example, Events({"network"}) gives "uci commit network" followed by the config.change event
// for network. Each commit is paired with its event in the order the packages are listed.
std::vector<std::string> Events(const std::vector<std::string>& packages) {
  std::vector<std::string> out;
  for (const auto& p : packages) {
    out.push_back("uci commit " + p);
    out.push_back("ubus call service event {\"type\":\"config.change\", \"data\":{\"package\":\"" + p + "\"}}");
  }
  return out;
}

TEST_F(GuideE2E, PppoeLeavesTheTransparentGatewayAndNeverShowsThePassword) {
  // The starting state is the one the transparent gateway leaves: an IPv6 client on the LAN and
  // masquerading on the lan zone.
  Start({{"/etc/config/network", Fixture("network") + kLan6},
         {"/etc/config/firewall", Replace(Fixture("firewall"), "list network 'lan'\n", "list network 'lan'\n\toption masq '1'\n")}});
  EXPECT_EQ(Post("/pppoe/", R"({"account":"me","password":"p'w","enableLanDhcp":true})"), "{\"success\":null}\n");
  // The lan section gains defaultroute '0', and wan becomes pppoe. The quote in the password is
  // stored in shell form, so p'w is written as 'p'\''w'.
  std::string net = Replace(Fixture("network"), "option ip6assign '60'\n", "option ip6assign '60'\n\toption defaultroute '0'\n");
  net = Replace(net, "option proto 'dhcp'\n", "option proto 'pppoe'\n\toption username 'me'\n\toption password 'p'\\''w'\n");
  EXPECT_EQ(File("network"), net);  // lan6 gone
  EXPECT_EQ(File("firewall"), Fixture("firewall"));  // masq of the lan zone emptied
  EXPECT_EQ(File("dhcp"), Replace(Fixture("dhcp"), "option ra 'server'\n", "option ra 'server'\n\toption ra_slaac '1'\n"));
  // Three packages are committed in the order firewall, dhcp, network, each followed by its change
  // event.
  EXPECT_THAT(Applied(), ::testing::ElementsAreArray(Events({"firewall", "dhcp", "network"})));
  std::string got = Get("/pppoe/");
  // Reading back returns only the account; the stored password is never echoed.
  EXPECT_EQ(got, "{\"result\":{\"account\":\"me\"}}\n");
  EXPECT_THAT(got, Not(HasSubstr("p'w")));
}

// Renaming the zone to 'lan0' means no zone is called lan, so the route must neither set nor
// commit anything in the firewall package.
TEST_F(GuideE2E, WithoutAZoneNamedLanTheFirewallIsLeftAlone) {
  std::string fw = Replace(Fixture("firewall"), "option name 'lan'", "option name 'lan0'");
  Start({{"/etc/config/firewall", fw}});
  EXPECT_EQ(Post("/pppoe/", R"({"account":"me","password":"pw"})"), "{\"success\":null}\n");
  EXPECT_THAT(Calls({"uci -q set firewall", "uci commit firewall"}), IsEmpty());
  EXPECT_EQ(File("firewall"), fw);
  EXPECT_THAT(Applied(), ::testing::ElementsAreArray(Events({"network"})));
}

TEST_F(GuideE2E, ClientModeDhcpThenStaticWithManualDns) {
  Start();
  // Switching to DHCP only adds defaultroute '0' to lan. The firewall package is still committed
  // and its event sent before network's.
  EXPECT_EQ(Post("/client-mode/", R"({"wanProto":"dhcp","dnsProto":"auto"})"), "{\"success\":0}\n");
  std::string net = Replace(Fixture("network"), "option ip6assign '60'\n", "option ip6assign '60'\n\toption defaultroute '0'\n");
  EXPECT_EQ(File("network"), net);
  EXPECT_EQ(File("dhcp"), Fixture("dhcp"));
  EXPECT_THAT(Applied(), ::testing::ElementsAreArray(Events({"firewall", "network"})));
  // No stored address: the live lease shows.
  EXPECT_EQ(Get("/client-mode/"),
            R"({"result":{"dnsProto":"auto","gateway":"10.0.2.2","manualDnsIp":null,"staticIp":"10.0.2.15","subnetMask":"255.255.255.0","wanProto":"dhcp"}})"
            "\n");

  EXPECT_EQ(Post("/client-mode/", R"({"wanProto":"static","staticIp":"10.0.2.20","subnetMask":"255.255.255.0",)"
                                  R"("gateway":"10.0.2.2","dnsProto":"manual","manualDnsIp":["1.1.1.1","","8.8.8.8"]})"),
            "{\"success\":0}\n");
  EXPECT_EQ(File("network"),
            Replace(net, "option proto 'dhcp'\n",
                    "option proto 'static'\n\toption ipaddr '10.0.2.20'\n\toption netmask '255.255.255.0'\n"
                    "\toption gateway '10.0.2.2'\n\toption peerdns '0'\n\tlist dns '1.1.1.1'\n\tlist dns '8.8.8.8'\n"));
  EXPECT_EQ(Get("/client-mode/"),
            R"({"result":{"dnsProto":"manual","gateway":"10.0.2.2","manualDnsIp":["1.1.1.1","8.8.8.8"],"staticIp":"10.0.2.20","subnetMask":"255.255.255.0","wanProto":"static"}})"
            "\n");
}

TEST_F(GuideE2E, DnsGoesToTheOutboundInterface) {
  Start();
  // The requested interfaceName "lan" is ignored and the reply names wan. The reply echoes the DNS
  // list as sent, including the empty entry, while the file and the later GET drop it.
  EXPECT_EQ(Post("/dns-config/", R"({"dnsProto":"manual","interfaceName":"lan","manualDnsIp":["9.9.9.9",""]})"),
            R"({"result":{"dnsProto":"manual","interfaceName":"wan","manualDnsIp":["9.9.9.9",""]}})"
            "\n");
  EXPECT_EQ(File("network"),
            Replace(Fixture("network"), "option proto 'dhcp'\n",
                    "option proto 'dhcp'\n\toption peerdns '0'\n\tlist dns '9.9.9.9'\n"));
  EXPECT_EQ(Get("/dns-config/"), R"({"result":{"dnsProto":"manual","interfaceName":"wan","manualDnsIp":["9.9.9.9"]}})"
                                 "\n");
  // Switching back to auto removes peerdns and the dns list, restoring the fixture's network
  // exactly. That is the second of two network commits.
  EXPECT_EQ(Post("/dns-config/", R"({"dnsProto":"auto"})"),
            R"({"result":{"dnsProto":"auto","interfaceName":"wan","manualDnsIp":null}})"
            "\n");
  EXPECT_EQ(File("network"), Fixture("network"));
  EXPECT_THAT(Applied(), ::testing::ElementsAreArray(Events({"network", "network"})));
}

TEST_F(GuideE2E, LanPoolIsStoredAsOffsetsInTheLansNetwork) {
  Start();
  const std::string lan_get =
      R"({"result":{"dhcpEnd":"192.168.100.200","dhcpStart":"192.168.100.100","enableDhcp":true,"lanIp":"192.168.100.1","netMask":"255.255.255.0"}})"
      "\n";
  std::string dhcp = Replace(Fixture("dhcp"), "option limit '150'", "option limit '101'");
  dhcp = Replace(dhcp, "option ra 'server'\n", "option ra 'server'\n\toption ra_slaac '1'\n");
  // The second pool lies in another subnet, yet it leaves the same dhcp file. Only the host
  // offsets are kept, so the GET reports the pool inside the lan's own network.
  for (const char* pool : {R"("dhcpStart":"192.168.100.100","dhcpEnd":"192.168.100.200")",
                           R"("dhcpStart":"10.0.0.100","dhcpEnd":"10.0.0.200")"}) {
    SCOPED_TRACE(pool);
    EXPECT_EQ(Post("/lan/", std::string(R"({"lanIp":"192.168.100.1","netMask":"255.255.255.0","enableDhcp":true,)") +
                                pool + "}"),
              "{\"success\":0}\n");
    EXPECT_EQ(File("dhcp"), dhcp);
    EXPECT_EQ(Get("/lan/"), lan_get);
  }
  EXPECT_THAT(Applied(), ::testing::ElementsAreArray(Events({"network", "dhcp", "network", "dhcp"})));
  // Turning DHCP off while changing the address touches only the network package. The dhcp file
  // and its commits stay as they were.
  EXPECT_EQ(Post("/lan/", R"({"lanIp":"192.168.100.2","netMask":"255.255.0.0","enableDhcp":false})"),
            "{\"success\":0}\n");
  EXPECT_EQ(File("dhcp"), dhcp);
  EXPECT_THAT(File("network"), HasSubstr("\toption ipaddr '192.168.100.2'\n\toption netmask '255.255.0.0'\n"));
  EXPECT_THAT(Applied(), ::testing::ElementsAreArray(Events({"network", "dhcp", "network", "dhcp", "network"})));
}

TEST_F(GuideE2E, RefusalsLeaveNothingCommittedOrStaged) {
  Start();
  // Static addressing with automatic DNS is refused with -1001 before any uci call.
  EXPECT_EQ(Post("/client-mode/", R"({"wanProto":"static","staticIp":"10.0.2.20","subnetMask":"255.255.255.0",)"
                                  R"("gateway":"10.0.2.2","dnsProto":"auto"})"),
            "{\"error\":\"静态IP地址，dns必须手动配置\",\"success\":-1001}\n");
  EXPECT_THAT(Calls({"uci"}), IsEmpty());
  // A malformed address is caught only after staging has begun. The recorded sets are followed by
  // reverts of wan and lan, so nothing stays staged and the file is untouched.
  EXPECT_EQ(Post("/client-mode/", R"({"wanProto":"static","staticIp":"10.0.2.x","subnetMask":"255.255.255.0",)"
                                  R"("gateway":"10.0.2.2","dnsProto":"manual","manualDnsIp":["1.1.1.1"]})"),
            "{\"error\":\"not a valid IP\",\"success\":-1000}\n");
  EXPECT_THAT(Calls({"uci"}), ElementsAre("uci set network.wan.defaultroute=0", "uci set network.lan.defaultroute=0",
                                          "uci del network.wan.defaultroute", "uci set network.wan.proto=static",
                                          "uci revert network.wan", "uci revert network.lan"));
  EXPECT_EQ(Changes("network"), "");
  EXPECT_EQ(File("network"), Fixture("network"));
  EXPECT_EQ(Post("/lan/", ""), "{\"error\":\"unexpected end of JSON input\",\"success\":-1000}\n");
  // A pool whose start equals its end is refused.
  EXPECT_EQ(Post("/lan/", R"({"lanIp":"192.168.100.1","netMask":"255.255.255.0","enableDhcp":true,)"
                          R"("dhcpStart":"192.168.100.100","dhcpEnd":"192.168.100.100"})"),
            "{\"error\":\"invalid start/end\",\"success\":-1000}\n");
  // No commit happened at any point in this test.
  EXPECT_THAT(Calls({"uci commit"}), IsEmpty());
}

// A line break or escape in a stored value would split it for every reader
// of the file: such values are refused, and nothing is committed or staged.
TEST_F(GuideE2E, ControlCharactersReachNoConfiguration) {
  // Each row hides a control character in one field: a line break, an escape, DEL, a carriage
  // return or BEL. The field sits at a different place on each route.
  Start();
  const std::string missing = "{\"error\":\"missing params\",\"success\":-1000}\n";
  struct Row {
    const char* path;
    const char* body;
    std::string want;
  } rows[] = {
      {"/pppoe/", R"({"account":"me\nX","password":"pw\n\u001b[2J"})", missing},
      {"/pppoe/", R"({"account":"me","password":"p\u007fw","enableLanDhcp":true})", missing},
      {"/client-mode/", R"({"wanProto":"static","staticIp":"10.0.2.20","subnetMask":"255.255.255.0",)"
                        R"("gateway":"10.0.2.2\r","dnsProto":"manual","manualDnsIp":["1.1.1.1"]})",
       missing},
      {"/dns-config/", R"({"dnsProto":"manual","manualDnsIp":["9.9.9.9","8.8.8.8\n"]})", missing},
      {"/gateway-router/", R"({"staticLanIp":"192.168.1.2","subnetMask":"255.255.255.0","gateway":"192.168.1.1",)"
                           R"("staticDnsIp":"1.1.1.1\u0007"})",
       missing},
      // An address with an IPv6 zone is an address to the parser; its zone
      // is free text.
      {"/lan/", R"({"lanIp":"fe80::1%br\nlan","netMask":"255.255.255.0"})", "{\"error\":\"ip不合法\",\"success\":-1000}\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Post(r.path, r.body), r.want) << r.path << " " << r.body;
  // Not a single set, list addition or commit was run, and the loop below checks that no package
  // changed on disk or has anything staged.
  EXPECT_THAT(Calls({"uci set", "uci add_list", "uci commit", "uci -q set"}), IsEmpty());
  for (const char* pkg : {"network", "dhcp", "firewall"}) {
    EXPECT_EQ(File(pkg), Fixture(pkg)) << pkg;
    EXPECT_EQ(Changes(pkg), "") << pkg;
  }
}

// The wan section keeps its device but loses its proto line. Both reads then answer with -1011
// rather than an empty result.
TEST_F(GuideE2E, ReadsWithoutAWanProtocol) {
  Start({{"/etc/config/network", Replace(Fixture("network"), "\toption device 'eth1'\n\toption proto 'dhcp'\n",
                                         "\toption device 'eth1'\n")}});
  EXPECT_EQ(Get("/client-mode/"), "{\"error\":\"WAN not exists\",\"success\":-1011}\n");
  EXPECT_EQ(Get("/pppoe/"), "{\"error\":\"WAN not exists\",\"success\":-1011}\n");
}

// The commands run without serve, in a sandbox of their own.
struct GuideCommandsE2E : ::testing::Test {
  // The commands run the binary directly in a bare sandbox, without serve, so each test writes the
  // configuration files it needs.
  void SetUp() override {
    auto s = sandbox::Sandbox::Create({});
    ASSERT_TRUE(s) << s.error().text();
    sb.emplace(std::move(*s));
  }
  // The binary is put in front of the arguments. Exit status 0 is expected even when a command
  // reports failure in its JSON output.
  std::string Run(std::vector<std::string> args) {
    args.insert(args.begin(), TL_BINARY);
    auto r = sb->Run(args);
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 0) << r->err;
    return r ? r->out : "?";
  }
  std::string File(const std::string& pkg) { return sb->ReadFile("/etc/config/" + pkg).value_or("?"); }
  std::string Changes(const std::string& pkg) {
    auto r = sb->Run({"uci", "changes", pkg});
    return r ? r->out : "?";
  }
  // Only uci commit calls are kept, identified by the tool name and the first argument.
  std::vector<std::string> Commits() {
    std::vector<std::string> out;
    for (const auto& c : sb->Calls().value_or(std::vector<sandbox::RecordedCall>{})) {
      if (c.tool == "uci" && !c.argv.empty() && c.argv[0] == "commit") out.push_back(sandbox::CallLine(c));
    }
    return out;
  }
  std::optional<sandbox::Sandbox> sb;
};

TEST_F(GuideCommandsE2E, TransparentGatewaySetAndGet) {
  ASSERT_TRUE(sb->WriteFile("/etc/config/network", Fixture("network") + kLan6));
  std::string dhcp = Replace(Fixture("dhcp"), "option start '100'\n\toption limit '150'\n\toption leasetime '12h'\n",
                             "option start '10'\n\toption limit '20'\n\toption leasetime '1h'\n\toption ignore '1'\n");
  ASSERT_TRUE(sb->WriteFile("/etc/config/dhcp", dhcp));
  const std::vector<std::string> set = {"set-transparent-gateway", "--json", "--dhcp", "--nat", "--ip", "192.168.50.2",
                                        "--gateway", "192.168.50.1", "--dns", "192.168.50.1"};
  std::vector<std::string> bad = set;
  // Index 5 is the value after "--ip" (set-transparent-gateway, --json, --dhcp, --nat, --ip, then
  // the address), so only the LAN address becomes malformed.
  bad[5] = "192.168.50.x";
  EXPECT_EQ(Run(bad), "{\"message\":\"not a valid IP\",\"result\":\"FAILED\"}\n");
  // The refused command left nothing staged in any package, the dhcp file untouched, and no
  // commit.
  for (const char* pkg : {"network", "dhcp", "firewall"}) EXPECT_EQ(Changes(pkg), "") << pkg;
  EXPECT_EQ(File("dhcp"), dhcp);
  EXPECT_THAT(Commits(), IsEmpty());

  EXPECT_EQ(Run(set), "{\"result\":\"OK\"}\n");
  // The lan address options are removed and added again, so they follow ip6assign, together with
  // gateway, peerdns '0' and the DNS server. wan gains defaultroute '0'.
  std::string net = Replace(Fixture("network"),
                            "\toption proto 'static'\n\toption ipaddr '192.168.100.1'\n\toption netmask '255.255.255.0'\n"
                            "\toption ip6assign '60'\n",
                            "\toption proto 'static'\n\toption ip6assign '60'\n\toption ipaddr '192.168.50.2'\n"
                            "\toption netmask '255.255.255.0'\n\toption gateway '192.168.50.1'\n\toption peerdns '0'\n"
                            "\tlist dns '192.168.50.1'\n");
  net = Replace(net, "option proto 'dhcp'\n", "option proto 'dhcp'\n\toption defaultroute '0'\n");
  EXPECT_EQ(File("network"), net);  // lan6 gone with dhcp6c false
  // The dhcp pool returns to the fixture's default start, limit and lease time, and ignore is
  // removed.
  EXPECT_EQ(File("dhcp"), Fixture("dhcp"));  // the default pool again, ignore gone
  EXPECT_EQ(File("firewall"),
            Replace(Fixture("firewall"), "option forward 'ACCEPT'\n", "option forward 'ACCEPT'\n\toption masq '1'\n"));
  // Commits run in the order firewall, dhcp, network.
  EXPECT_THAT(Commits(), ElementsAre("uci commit firewall", "uci commit dhcp", "uci commit network"));
  EXPECT_EQ(Run({"get-transparent-gateway"}),
            R"({"enableDhcp":true,"gateway":"192.168.50.1","staticDnsIp":"192.168.50.1","staticLanIp":"192.168.50.2","subnetMask":"255.255.255.0"})"
            "\n");
}

TEST_F(GuideCommandsE2E, LanOnADhcpLanAndShowLanIP) {
  // The lan is made a DHCP client first, so the command must turn it back to static.
  std::string net = Replace(Fixture("network"), "\toption proto 'static'\n\toption ipaddr '192.168.100.1'\n",
                            "\toption proto 'dhcp'\n\toption ipaddr '192.168.100.1'\n");
  ASSERT_TRUE(sb->WriteFile("/etc/config/network", net));
  // No mask was given, and the printed mask is 255.255.255.0. The commit order is network, then
  // dhcp.
  EXPECT_EQ(Run({"lan", "--ip", "192.168.7.1"}), "ip= 192.168.7.1 mask= 255.255.255.0\n");
  EXPECT_THAT(Commits(), ElementsAre("uci commit network", "uci commit dhcp"));
  EXPECT_EQ(File("network"),
            Replace(net,
                    "\toption proto 'dhcp'\n\toption ipaddr '192.168.100.1'\n\toption netmask '255.255.255.0'\n"
                    "\toption ip6assign '60'\n",
                    "\toption proto 'static'\n\toption ip6assign '60'\n\toption ipaddr '192.168.7.1'\n"
                    "\toption netmask '255.255.255.0'\n"));
  // The lan DHCP section keeps its pool and gains ignore '1'.
  EXPECT_THAT(File("dhcp"), HasSubstr("config dhcp 'lan'\n\toption interface 'lan'\n\toption start '100'\n\toption limit "
                                      "'150'\n\toption leasetime '12h'\n\toption dhcpv4 'server'\n\toption dhcpv6 "
                                      "'server'\n\toption ra 'server'\n\tlist ra_flags 'managed-config'\n\tlist ra_flags "
                                      "'other-config'\n\toption ignore '1'\n"));
  // showLanIP reads back the address the lan command just stored.
  EXPECT_EQ(Run({"showLanIP"}), "lanIp= 192.168.7.1\n");
}

}  // namespace
}  // namespace guidecore_test
}  // namespace tl
