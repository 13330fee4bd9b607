/*
 * Table tests for the pure builders behind the guide's network basics. subnetMaskToLen turns a
 * dotted mask into a prefix length. BuildLANRange turns a LAN address plus start and limit strings
 * into the first and last pool addresses. The DNS and interface builders return batches of uci
 * command lines. Each batch list is compared whole, so command order and batch count are part of
 * what is checked.
 */
#include "modules/guidecore/network_basics_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tl::guidecore {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(NetworkBasicsBuilders, SubnetMaskToLen) {
  struct Row {
    const char* mask;
    int len;
    const char* error;  // "" for none; a prefix otherwise
  } rows[] = {
      {"255.255.255.0", 24, ""},
      {"255.255.254.0", 23, ""},
      {"255.255.255.255", 32, ""},
      {"255.0.255.0", 0, ""},
      {"0.0.0.0", 0, ""},
      {"255.255.255", 0, "netmask:255.255.255 is not valid, pattern should like: 255.255.255.0"},
      {"255.255.255.0.0", 0, "netmask:255.255.255.0.0 is not valid"},
      {"255.x.255.0", 0, "ipMaskToInt call"},
      {"255.255.300.0", 0, "netmask cannot greater than 255, current value is: [300]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mask);
    Result<int> got = subnetMaskToLen(r.mask);
    if (std::string(r.error).empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, r.len);
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().text(), StartsWith(r.error));
    }
  }
  // The non-numeric error also quotes the offending octet in brackets.
  EXPECT_THAT(subnetMaskToLen("255.x.255.0").error().text(), HasSubstr("string value is: [x]"));
}

TEST(NetworkBasicsBuilders, LanRange) {
  struct Row {
    const char *ip, *start, *limit, *first, *last;
  } rows[] = {
      {"192.168.1.1", "100", "101", "192.168.1.100", "192.168.1.200"},
      {"192.168.1.1", "100", "150", "192.168.1.100", "192.168.1.249"},
      {"10.0.0.1", "007", "1", "10.0.0.007", "10.0.0.7"},
      {"192.168.1", "100", "150", "", ""},
      {"", "100", "150", "", ""},
      {"192.168.1.1", "", "150", "", ""},
      {"192.168.1.1", "100", "x", "", ""},
  };
  for (const Row& r : rows) {
    auto [first, last] = BuildLANRange(r.ip, r.start, r.limit);
    EXPECT_EQ(first, r.first) << r.ip << " " << r.start << " " << r.limit;
    EXPECT_EQ(last, r.last) << r.ip << " " << r.start << " " << r.limit;
  }
}

TEST(NetworkBasicsBuilders, DnsBatchesSkipEmptyEntries) {
  // The first batch clears dns and peerdns on both wan and lan, whatever interface is asked for.
  const Commands first = {"uci del network.wan.dns", "uci del network.wan.peerdns", "uci del network.lan.dns",
                          "uci del network.lan.peerdns"};
  // Auto proto, or manual with no servers, yields only the first batch.
  EXPECT_THAT(BuildDNSCommandBatches("wan", "auto", {"1.1.1.1"}), ElementsAre(first));
  EXPECT_THAT(BuildDNSCommandBatches("wan", "manual", {}), ElementsAre(first));
  // The manual batch sets peerdns=0 and adds each non-empty server single-quoted. An embedded
  // quote becomes '\'' and the empty entry is skipped.
  EXPECT_THAT(BuildDNSCommandBatches("lan", "manual", {"1.1.1.1", "", "8.8.8.8'x"}),
              ElementsAre(first, Commands{"uci del network.lan.dns", "uci set network.lan.peerdns=0",
                                          "uci add_list network.lan.dns='1.1.1.1'",
                                          "uci add_list network.lan.dns='8.8.8.8'\\''x'"}));
}

TEST(NetworkBasicsBuilders, InterfaceBatches) {
  const Commands first = {"uci set network.wan.defaultroute=0", "uci set network.lan.defaultroute=0",
                          "uci del network.wan.defaultroute", "uci set network.wan.proto='static'"};
  InterfaceBatches ok = BuildInterfaceCommandBatches("wan", "static", "255.255.255.0", "10.0.0.2", "10.0.0.1;x");
  ASSERT_TRUE(ok.error);
  EXPECT_THAT(ok.batches, ElementsAre(first,
                                      Commands{"uci del network.wan.ipaddr", "uci del network.wan.netmask",
                                               "uci set network.wan.ipaddr='10.0.0.2'",
                                               "uci set network.wan.netmask='255.255.255.0'"},
                                      Commands{"uci set network.wan.gateway='10.0.0.1;x'"}));
  // An empty gateway drops the third batch, leaving 2.
  EXPECT_EQ(BuildInterfaceCommandBatches("wan", "static", "255.255.255.0", "10.0.0.2", "").batches.size(), 2u);
  struct Row {
    const char *mask, *ip, *error;
  } bad[] = {{"255.255.255.0", "10.0.0.300", "not a valid IP"},
             {"255.255.255.0", "fe80::1%br\nlan", "not a valid IP"},  // a zone is free text to the parser
             {"255.0.255.0", "10.0.0.2", "not a valid NetMask"},
             {"255.255.255", "10.0.0.2", "netmask:255.255.255 is not valid, pattern should like: 255.255.255.0"}};
  for (const Row& r : bad) {
    InterfaceBatches b = BuildInterfaceCommandBatches("wan", "static", r.mask, r.ip, "10.0.0.1");
    ASSERT_FALSE(b.error);
    EXPECT_EQ(b.error.error().text(), r.error);
    EXPECT_THAT(b.batches, ElementsAre(first));
  }
  // dhcp proto only deletes ipaddr and netmask in the second batch; the gateway is ignored and no
  // third batch follows.
  InterfaceBatches dhcp = BuildInterfaceCommandBatches("lan", "dhcp", "", "", "10.0.0.1");
  ASSERT_TRUE(dhcp.error);
  EXPECT_THAT(dhcp.batches[1], ElementsAre("uci del network.lan.ipaddr", "uci del network.lan.netmask"));
  EXPECT_EQ(dhcp.batches.size(), 2u);
}

}  // namespace
}  // namespace tl::guidecore
