/*
 * Checks how LAN network prefixes are built from address and mask entries and from a LAN status,
 * and how a prefix decides whether an address falls inside it. Texts turns each prefix into its
 * String() form, so a whole result compares as one list of strings and its order is checked too.
 */
#include "devices/lan_prefixes.h"

#include <gtest/gtest.h>

namespace tl::devices {
namespace {

std::vector<std::string> Texts(const std::vector<IPPrefix>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.String());
  return out;
}

TEST(LanPrefixes, FromEntriesClearsHostBitsSkipsBadAndDuplicates) {
  std::vector<LanAddressEntry> entries = {
      {"192.168.1.1", 24},        {"192.168.1.1", 24},   // listed twice: one prefix
      {"192.168.1.77", 24},                              // same network: dropped too
      {"10.0.0.1", 33},           {"10.0.0.1", -1},      // mask out of range
      {"bogus", 8},               {"::ffff:172.16.5.4", 16},  // mapped counts as IPv4
      {"::ffff:172.16.5.4", 120},                        // fits IPv6, not the IPv4 it becomes
      {"fd00:1:2:3::1", 64},      {"fe80::1%br-lan", 10}, {"2001:db8::1", 129},
  };
  EXPECT_EQ(Texts(LanPrefixesFromEntries(entries)),
            (std::vector<std::string>{"192.168.1.0/24", "172.16.0.0/16", "fd00:1:2:3::/64", "fe80::/10"}));
}

TEST(LanPrefixes, ContainsIsPerFamilyAndRefusesZones) {
  auto p4 = *MakeIPPrefix(*net::ParseIPAddress("192.168.1.0"), 24);
  auto p6 = *MakeIPPrefix(*net::ParseIPAddress("fe80::"), 10);
  EXPECT_TRUE(p4.Contains(*net::ParseIPAddress("192.168.1.254")));
  EXPECT_FALSE(p4.Contains(*net::ParseIPAddress("192.168.2.1")));
  EXPECT_FALSE(p4.Contains(*net::ParseIPAddress("::ffff:192.168.1.2")));
  EXPECT_TRUE(p6.Contains(*net::ParseIPAddress("febf::1")));
  EXPECT_FALSE(p6.Contains(*net::ParseIPAddress("fe80::1%br-lan")));
  auto all = *MakeIPPrefix(*net::ParseIPAddress("1.2.3.4"), 0);
  EXPECT_TRUE(all.Contains(*net::ParseIPAddress("8.8.8.8")));
}

}  // namespace
}  // namespace tl::devices

namespace tl::devices {
namespace {

TEST(LanPrefixes, FromStatusTakesAddressesThenPrefixAssignments) {
  EXPECT_TRUE(LanPrefixesFromStatus(nullptr).empty());
  net::ubusLanStatus st;
  st.network.ipv6PrefixAssignment.push_back({"fd00:aa::", 64, std::nullopt});
  st.network.ipv6Address.push_back({"fd00:bb::1", 64});
  st.network.ipv4Address.push_back({"192.168.1.1", 24});
  st.network.ipv4Address.push_back({"192.168.1.1", 24});
  st.network.ipv4Address.push_back({"192.168.9.1", 33});
  EXPECT_EQ(Texts(LanPrefixesFromStatus(&st)),
            (std::vector<std::string>{"192.168.1.0/24", "fd00:bb::/64", "fd00:aa::/64"}));
}

}  // namespace
}  // namespace tl::devices
