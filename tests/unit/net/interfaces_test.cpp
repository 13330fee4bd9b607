/*
 * Checks the interface lookups, which run ubus through a StandIns fixture that supplies canned
 * replies and records each command line. outboundInterfaces picks one IPv4 and one IPv6 interface
 * by default route from a network.interface dump. It skips IPv4 routes outside the main table and
 * accepts a prefix assignment's local address. outboundInterface picks a single interface without
 * those rules and has a fallback when none fits, and ubusGetLanStatus reads the lan interface's
 * status.
 */
#include "net/interfaces.h"

#include <gtest/gtest.h>

#include "unit/exec/standins.h"

namespace tl::net {
namespace {

// gtest builds a new fixture for each test, so canned replies and recorded calls never carry over.
class InterfacesTest : public ::testing::Test {
 protected:
  exec::testing::StandIns s_;
};

// wan: IPv4 default in table 100 (skipped by outboundInterfaces, chosen by
// outboundInterface); wan2: IPv4 default in the main table; wan6: IPv6
// default with only a prefix assignment's local address.
const char kDump[] = R"({"interface":[
  {"interface":"lan","up":true,"device":"br-lan","proto":"static","l3_device":"br-lan",
   "ipv4-address":[{"address":"192.168.1.1","mask":24}],"route":[],"dns-server":[],"data":{}},
  {"interface":"wan","device":"eth1","proto":"dhcp","l3_device":"eth1","ip4table":100,
   "ipv4-address":[{"address":"10.0.0.2","mask":8}],
   "route":[{"target":"0.0.0.0","mask":0,"nexthop":"10.0.0.1","source":"10.0.0.2/32"}]},
  {"interface":"wan2","device":"eth2","proto":"pppoe","l3_device":"pppoe-wan2","ip4table":254,"uptime":3725,
   "ipv4-address":[{"address":"100.64.1.2","mask":32},{"address":"100.64.1.3","mask":32}],
   "dns-server":["1.1.1.1","8.8.8.8"],
   "route":[{"target":"10.0.0.0","mask":8,"nexthop":"x"},{"target":"0.0.0.0","mask":0,"nexthop":"100.64.0.1","source":"100.64.1.9/32"}],
   "data":{"any":[1,2]}},
  {"interface":"wan6","device":"eth2","proto":"dhcpv6","l3_device":"eth2",
   "ipv6-prefix-assignment":[{"address":"2001:db8:1::","mask":64,"local-address":{"address":"2001:db8:1::1","mask":64}}],
   "route":[{"target":"::","mask":0,"nexthop":"fe80::1"}]}
]})";

// wan sits in table 100 and is skipped, so wan2's default route in table 254 wins, past its
// non-default first route. wan6 qualifies through its local prefix address, and both results come
// from a single dump call.
TEST_F(InterfacesTest, OutboundInterfacesHonourTablesAndPrefixAddresses) {
  s_.UbusReplies(kDump);
  auto r = outboundInterfaces();
  ASSERT_TRUE(r) << r.error().text();
  const auto& v4 = r->ipv4;
  EXPECT_EQ(v4.interfaceName, "wan2");
  EXPECT_EQ(v4.deviceName, "eth2");
  EXPECT_EQ(v4.ip, "100.64.1.2");  // the first address, not the route's source
  EXPECT_EQ(v4.mask, 32);
  EXPECT_EQ(v4.gateway, "100.64.0.1");
  EXPECT_EQ(v4.dns, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(v4.proto, "pppoe");
  EXPECT_EQ(v4.l3Device, "pppoe-wan2");
  EXPECT_EQ(v4.upTime, 3725);
  EXPECT_EQ(r->ipv6.interfaceName, "wan6");
  EXPECT_EQ(r->ipv6.ip, "2001:db8:1::1");
  EXPECT_EQ(r->ipv6.gateway, "fe80::1");
  EXPECT_EQ(s_.Calls(), "ubus [-S] [call] [network.interface] [dump]\n");

  // Run over the same canned reply, this lookup chooses wan, the first interface with an IPv4
  // default route.
  auto one = outboundInterface();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->interfaceName, "wan");  // tables are not looked at
  EXPECT_EQ(one->gateway, "10.0.0.1");
}

// The prefix assignment has no local address, so outboundInterfaces returns success with both
// families empty. outboundInterface still returns wan on eth0 with no address.
TEST_F(InterfacesTest, NothingFound) {
  s_.UbusReplies(R"({"interface":[{"interface":"wan6","route":[{"target":"::","mask":0}],
    "ipv6-prefix-assignment":[{"address":"2001:db8::","mask":64}]}]})");
  auto r = outboundInterfaces();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ipv4.interfaceName, "");
  EXPECT_EQ(r->ipv6.interfaceName, "");  // no address at all: the route is skipped
  auto one = outboundInterface();  // prefix-assignment addresses do not count here
  ASSERT_TRUE(one);
  EXPECT_EQ(one->interfaceName, "wan");
  EXPECT_EQ(one->deviceName, "eth0");
  EXPECT_EQ(one->ip, "");
}

TEST_F(InterfacesTest, DumpFailures) {
  // A non-zero exit, an empty reply with exit 0, and an interface field that is not a list all
  // give both lookups the same fixed message.
  for (auto [reply, code] : {std::pair{"", 4}, std::pair{"", 0}, std::pair{R"({"interface":"x"})", 0}}) {
    s_.UbusReplies(reply, "", code);
    EXPECT_EQ(outboundInterfaces().error().text(), "获取当前联网接口失败");
    EXPECT_EQ(outboundInterface().error().text(), "获取当前联网接口失败");
  }
}

// A default route in first place sets isDefaultGateway and nexthop; in second place, as in the
// next reply, it counts for nothing.
TEST_F(InterfacesTest, LanStatusLooksAtTheFirstRouteOnly) {
  s_.UbusReplies(R"({"interface":"lan","ipv4-address":[{"address":"192.168.1.1","mask":24}],
    "route":[{"target":"0.0.0.0","mask":0,"nexthop":"192.168.1.254"}]})");
  auto r = ubusGetLanStatus(Context::Background());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isDefaultGateway);
  EXPECT_EQ(r->nexthop, "192.168.1.254");
  EXPECT_EQ(r->lanAddr, "192.168.1.1");
  EXPECT_EQ(s_.Calls(), "ubus [-S] [call] [network.interface.lan] [status]\n");

  s_.UbusReplies(R"({"route":[{"target":"10.0.0.0","mask":8},{"target":"0.0.0.0","mask":0,"nexthop":"x"}]})");
  r = ubusGetLanStatus(Context::Background());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->isDefaultGateway);
  EXPECT_EQ(r->nexthop, "");
  EXPECT_EQ(r->lanAddr, "");

  // A failed ubus run reports only its exit status, not its stderr text.
  s_.UbusReplies("", "Not found\n", 4);
  EXPECT_EQ(ubusGetLanStatus(Context::Background()).error().text(), "exit status 4");
}

}  // namespace
}  // namespace tl::net
