/*
 * Checks the address helpers by table, where each case pairs an input with the expected output and
 * an empty output means the input is refused. The MAC helpers differ in the separators and
 * surrounding text they accept. ValidIPv4 takes only plain dotted decimal.
 * CanonicalInventoryAddress shortens IPv6, unmaps IPv4-mapped forms and refuses unspecified and
 * multicast addresses. InventoryAddresses sorts its input and may mark the first entry primary.
 */
#include "net/address.h"

#include <set>

#include <gtest/gtest.h>

namespace tl::net {
namespace {

using namespace std::string_literals;

// The lenient form: outer whitespace, including U+3000, is trimmed, dashes and colons may mix, and
// empty pieces are skipped. Exactly six two-digit hex pieces must remain, so dotted groups and
// space separators fail.
TEST(NormalizeInventoryMAC, Forms) {
  const std::pair<std::string, std::string> cases[] = {
      {"aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF"},
      {"AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"},
      {"aa:bb::cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"},     // empty piece dropped
      {":aa-bb:cc-dd:ee-ff--", "AA:BB:CC:DD:EE:FF"},   // mixed, leading and trailing separators
      {" \t0a:1B:2c:3D:4e:5F\u3000", "0A:1B:2C:3D:4E:5F"},
      {"aabb.ccdd.eeff", ""},                          // dotted groups are not this helper's form
      {"aa:bb:cc:dd:ee:ff:00", ""},
      {"aa:bb:cc:dd:ee", ""},
      {"a:bb:cc:dd:ee:ff", ""},
      {"aaa:bb:cc:dd:ee:ff", ""},
      {"gg:bb:cc:dd:ee:ff", ""},
      {"aa bb cc dd ee ff", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeInventoryMAC(in), want) << in;
  // The key is the lowercased normalised address behind a prefix.
  EXPECT_EQ(MACIdentityKey("AA:BB:CC:DD:EE:FF"), "mac:aa:bb:cc:dd:ee:ff");
}

// Unlike the lenient form, three dotted groups of four hex digits are accepted, while mixed
// separators, outer whitespace and eight-byte forms are refused.
TEST(ParseHardwareMAC, SixByteForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"aa:bb:cc:dd:ee:0f", "AA:BB:CC:DD:EE:0F"},
      {"AA-BB-CC-DD-EE-0F", "AA:BB:CC:DD:EE:0F"},
      {"aabb.ccdd.ee0f", "AA:BB:CC:DD:EE:0F"},
      {"aa:bb-cc:dd:ee:0f", ""},                 // one separator throughout
      {"00:11:22:33:44:55:66:77", ""},           // 8 bytes: not a 6-byte address
      {"0011.2233.4455.6677", ""},
      {" aa:bb:cc:dd:ee:0f", ""},                // nothing around it
      {"aa:bb:cc:dd:ee:0g", ""},
      {"aab.bccd.dee0f", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ParseHardwareMAC(in), want) << in;
}

// Outer whitespace is trimmed, but leading zeros, hex parts, short forms, IPv6 and zones fail. The
// last input uses the s literal so its embedded NUL and tail stay in the string, and that string
// must fail.
TEST(ValidIPv4, StrictDottedDecimalOnly) {
  for (std::string yes : {"192.168.1.1", " 10.0.0.1\n", "0.0.0.0", "255.255.255.255"}) {
    EXPECT_TRUE(ValidIPv4(yes)) << yes;
  }
  for (std::string no : std::initializer_list<std::string>{"10.1", "0x7f.0.0.1", "192.168.001.1", "256.1.1.1", "::ffff:192.168.1.1", "::1",
                         "1.2.3.4%eth0", "", "1.2.3.4\0junk"s}) {
    EXPECT_FALSE(ValidIPv4(no)) << no;
  }
}

// IPv6 comes out lowercase, with the longest run of two or more zero groups turned into ::. Mapped
// addresses become IPv4, and a zone survives only on IPv6 with its case kept.
TEST(CanonicalInventoryAddress, Forms) {
  const std::pair<std::string, std::string> cases[] = {
      {" 192.168.1.1 ", "192.168.1.1"},
      {"fd77:0000:0000:0000:0000:0000:0000:0002", "fd77::2"},  // /proc writes IPv6 out in full
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},          // first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},        // a single zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},                 // the longer run wins
      {"::1.2.3.4", "::102:304"},                              // no dotted tail
      {"::1", "::1"},
      {"1::", "1::"},
      {"::ffff:c0a8:101", "192.168.1.1"},                      // mapped becomes IPv4
      {"::ffff:192.168.1.1%eth0", "192.168.1.1"},
      {"fe80::1%br-lan", "fe80::1%br-lan"},                    // zone kept as written
      {"FE80::A%Eth0", "fe80::a%Eth0"},
      {"fe80::1%", ""},
      {"192.168.1.1%eth0", ""},
      {"0.0.0.0", ""},
      {"::", ""},
      {"::ffff:0.0.0.0", ""},
      {"224.0.0.1", ""},
      {"239.255.255.250", ""},
      {"ff02::1", ""},
      {"::ffff:224.0.0.1", ""},
      {"192.168.001.1", ""},
      {"1.2.3.4\0x"s, ""},
      {"host.lan", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalInventoryAddress(in), want) << in;
}

TEST(InventoryAddresses, RankThenNumericValueThenZone) {
  std::set<std::string> set = {"fe80::2%br-lan", "fe80::1%eth0", "fe80::1%br-lan", "2001:db8::10", "fd00::1",
                               "10.0.0.10",      "10.0.0.9",     "::ffff:10.0.0.8", "not an address"};
  auto current = InventoryAddresses(set, true);
  std::vector<std::string> texts;
  for (const auto& a : current) texts.push_back(std::to_string(a.family) + " " + a.address);
  EXPECT_EQ(texts, (std::vector<std::string>{"4 10.0.0.8", "4 10.0.0.9", "4 10.0.0.10", "6 2001:db8::10",
                                             "6 fd00::1", "6 fe80::1%br-lan", "6 fe80::1%eth0",
                                             "6 fe80::2%br-lan"}));
  ASSERT_FALSE(current.empty());
  EXPECT_TRUE(current[0].primary);
  for (size_t i = 1; i < current.size(); ++i) EXPECT_FALSE(current[i].primary);

  for (const auto& a : InventoryAddresses(set, false)) EXPECT_FALSE(a.primary);  // historical lists
  // Link-local addresses alone still give a primary entry, the numerically lowest.
  auto only_link_local = InventoryAddresses(std::vector<std::string>{"fe80::9", "fe80::3"}, true);
  ASSERT_EQ(only_link_local.size(), 2u);
  EXPECT_EQ(only_link_local[0].address, "fe80::3");
  EXPECT_TRUE(only_link_local[0].primary);
  EXPECT_TRUE(InventoryAddresses(std::vector<std::string>{}, true).empty());
}

}  // namespace
}  // namespace tl::net
