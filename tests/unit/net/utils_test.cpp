/*
 * Table tests for the net helpers: IPv4 range offsets under a mask, mask checks and conversion
 * between masks and prefix lengths, public-address checks, interface lookup, byte-count and
 * duration formatting, and path existence. Each row pairs inputs with the expected value or the
 * exact error text. Failure messages stream the input, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "net/format.h"
#include "net/ip.h"
#include "net/path.h"

namespace tl::net {
namespace {

TEST(CalcStartAndLimit, Cases) {
  struct Case {
    const char *start, *end, *mask;
    uint32_t off, limit;
    const char* err;
  } cases[] = {
      {"192.168.1.100", "192.168.1.250", "255.255.255.0", 100, 150, nullptr},
      {"10.0.3.5", "10.1.0.0", "255.255.0.0", 773, 64763, nullptr},   // end outside the start's network
      {"192.168.1.1", "192.168.1.2", "0.0.0.0", 3232235777u, 1, nullptr},
      {"::ffff:192.168.1.10", "192.168.1.20", "255.255.255.0", 10, 10, nullptr},
      {"192.168.1.250", "192.168.1.100", "255.255.255.0", 0, 0, "invalid start/end"},
      {"192.168.1.100", "192.168.1.100", "255.255.255.0", 0, 0, "invalid start/end"},
      {"192.168.1.100", "192.168.1.250", "255.0.255.0", 0, 0, "invalid mask"},
      {"fd00::1", "192.168.1.250", "255.255.255.0", 0, 0, "invalid input"},
      {"192.168.1.100", "x", "255.0.255.0", 0, 0, "invalid input"},  // input checked before the mask
      {"192.168.1.100", "192.168.1.250", "", 0, 0, "invalid input"},
      {"192.168.001.100", "192.168.1.250", "255.255.255.0", 0, 0, "invalid input"},
  };
  for (const auto& c : cases) {
    auto r = CalcStartAndLimit(c.start, c.end, c.mask);
    if (c.err) {
      // An error row must fail and give exactly the listed text.
      ASSERT_FALSE(r) << c.start;
      EXPECT_EQ(r.error().text(), c.err) << c.start;
    } else {
      // The streamed message is built only when the assertion fails, so r.error() is read only on
      // a failed result.
      ASSERT_TRUE(r) << c.start << " " << r.error().text();
      EXPECT_EQ(r->start, c.off) << c.start;
      EXPECT_EQ(r->limit, c.limit) << c.start;
    }
  }
}

TEST(Ipv4, MasksAndBothByteForms) {
  for (auto [mask, ok] : std::initializer_list<std::pair<const char*, bool>>{
           {"0.0.0.0", true}, {"255.255.255.255", true}, {"255.255.255.0", true}, {"255.128.0.0", true},
           {"255.0.255.0", false}, {"0.255.255.255", false}, {"255.255.255.254", true}, {"127.255.255.255", false}}) {
    auto v4 = ParseIPAddress(mask);
    auto mapped = ParseIPAddress("::ffff:" + std::string(mask));
    ASSERT_TRUE(v4 && mapped);
    EXPECT_EQ(IsValidIpv4Mask(AddressBytes(*v4)), ok) << mask;      // 4-byte form
    EXPECT_EQ(IsValidIpv4Mask(AddressBytes(*mapped)), ok) << mask;  // 16-byte form
  }
  EXPECT_EQ(Ipv4ToLong(AddressBytes(*ParseIPAddress("192.168.1.2"))), 0xc0a80102u);
  EXPECT_EQ(Ipv4ToLong(AddressBytes(*ParseIPAddress("::ffff:192.168.1.2"))), 0xc0a80102u);
  // ffff:: is 16 bytes but not IPv4-mapped. It is rejected even though its leading bits are all
  // ones.
  EXPECT_FALSE(IsValidIpv4Mask(AddressBytes(*ParseIPAddress("ffff::"))));
}

// A mask with holes gives length 0 rather than an error. Only a wrong number of parts, a part
// above 255 or a part that is not a number is an error.
TEST(SubnetMask, BothDirections) {
  struct Case {
    const char* mask;
    int len;          // when err is null
    const char* err;  // the whole text, or its start for the conversion error
  } cases[] = {
      {"255.255.255.0", 24, nullptr},
      {"255.255.254.0", 23, nullptr},
      {"255.255.255.255", 32, nullptr},
      {"0.0.0.0", 0, nullptr},
      {"255.0.255.0", 0, nullptr},  // holes: 0, not an error
      {"0.255.255.255", 0, nullptr},
      {"255.255.255", 0, "netmask:255.255.255 is not valid, pattern should like: 255.255.255.0"},
      {"255.255.255.0.0", 0, "netmask:255.255.255.0.0 is not valid, pattern should like: 255.255.255.0"},
      {"255.255.256.0", 0, "netmask cannot greater than 255, current value is: [256]"},
      {"255..255.0", 0, "ipMaskToInt call "},
      {"255.255.-1.0", 0, "ipMaskToInt call "},
      {"255.255.99999999999999999999.0", 0, "ipMaskToInt call "},
  };
  for (const auto& c : cases) {
    auto r = SubNetMaskToLen(c.mask);
    if (c.err == nullptr) {
      ASSERT_TRUE(r) << c.mask << ": " << r.error().text();
      EXPECT_EQ(*r, c.len) << c.mask;
    } else {
      ASSERT_FALSE(r) << c.mask;
      // Only the prefix is compared, because the conversion error goes on to quote the bad part.
      EXPECT_TRUE(r.error().text().starts_with(c.err)) << c.mask << ": " << r.error().text();
    }
  }
  // An empty part gives this exact conversion error text.
  EXPECT_EQ(SubNetMaskToLen("255..255.0").error().text(),
            "ipMaskToInt call atoi failed: parsing \"\": invalid syntax, string value is: []");

  // Out-of-range lengths are clamped: 33 gives the /32 mask and -1 gives 0.0.0.0.
  for (auto [n, mask] : std::initializer_list<std::pair<int, const char*>>{
           {0, "0.0.0.0"}, {32, "255.255.255.255"}, {33, "255.255.255.255"}, {-1, "0.0.0.0"}, {24, "255.255.255.0"},
           {23, "255.255.254.0"}, {1, "128.0.0.0"}}) {
    EXPECT_EQ(LenToSubNetMask(n), mask) << n;
  }
}

// Each row holds both checks' answers. Some IPv4 literals also pass the IPv6 check, so the two
// checks are not exclusive. A zone-suffixed address, an empty string and a non-address fail both.
TEST(PublicAddress, Cases) {
  struct Case {
    const char* s;
    bool v4, v6;
  } cases[] = {
      {"172.32.0.1", true, false},      {"172.31.0.1", false, false},    {"100.64.0.1", true, false},
      {"203.0.113.7", true, true},      {"8.8.8.8", true, false},        {"224.0.1.1", true, true},
      {"224.0.0.251", false, false},    {"169.254.1.1", false, false},   {"127.0.0.1", false, false},
      {"10.1.2.3", false, false},       {"192.168.0.1", false, false},   {"::ffff:203.0.113.7", true, false},
      {"2001:db8::1", false, true},     {"3fff::1", false, false},       {"fe80::1", false, false},
      {"ff02::1", false, false},        {"::1", false, false},           {"240e::1", false, true},
      {"", false, false},               {"not-an-ip", false, false},     {"2001:db8::1%eth0", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPublicIPV4(c.s), c.v4) << c.s;
    EXPECT_EQ(IsPublicIPV6(c.s), c.v6) << c.s;
  }
  // Once the check is replaced with one that accepts everything, a private address passes. o is
  // held until the test ends.
  auto o = PublicIPV4Check.Replace([](std::string_view) { return true; });
  EXPECT_TRUE(PublicIPV4Check("10.0.0.1"));
}

TEST(GetInterfaceIpv4, LoopbackAndMissing) {
  auto lo = GetInterfaceIpv4("lo");
  ASSERT_TRUE(lo) << lo.error().text();
  EXPECT_EQ(lo->String(), "127.0.0.1/8");
  EXPECT_EQ(lo->Mask(), "255.0.0.0");
  EXPECT_FALSE(GetInterfaceIpv4("nosuchif0"));
  EXPECT_FALSE(GetInterfaceIpv4(std::string(40, 'x')));
}

// Decimal divides by 1000 and binary by 1024, with one decimal place. For example, 1023 is already
// 1.0 KB but stays 1023 B in binary. 999999 picks KB and shows 999.999 rounded to 1000.0.
// UINT64_MAX is about 1.84e19, giving 18.4 EB, and 2^64/2^60 gives 16.0 EiB.
TEST(ByteCount, Cases) {
  struct Case {
    uint64_t n;
    const char *dec, *bin;
  } cases[] = {
      {0, "0 B", "0 B"},
      {999, "999 B", "999 B"},
      {1000, "1.0 KB", "1000 B"},
      {1023, "1.0 KB", "1023 B"},
      {1024, "1.0 KB", "1.0 KiB"},
      {1500, "1.5 KB", "1.5 KiB"},
      {1536, "1.5 KB", "1.5 KiB"},
      {999999, "1000.0 KB", "976.6 KiB"},  // unit picked before rounding
      {1000000, "1.0 MB", "976.6 KiB"},
      {1048576, "1.0 MB", "1.0 MiB"},
      {UINT64_MAX, "18.4 EB", "16.0 EiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ByteCountDecimal(c.n), c.dec) << c.n;
    EXPECT_EQ(ByteCountBinary(c.n), c.bin) << c.n;
  }
}

// Units run from the largest nonzero one down to seconds, and every unit after it is printed even
// when zero. Each unit ends in a space, so 604800 gives "1w 0d 0h 0m 0s ". A negative input gets
// one leading minus.
TEST(SecondsToHuman, Cases) {
  struct Case {
    int64_t t;
    const char* want;
  } cases[] = {
      {0, "0s "},
      {59, "59s "},
      {60, "1m 0s "},
      {3725, "1h 2m 5s "},
      {90061, "1d 1h 1m 1s "},
      {604800, "1w 0d 0h 0m 0s "},
      {18144000, "1m 0w 0d 0h 0m 0s "},           // a month is 30 weeks
      {217728000 + 60, "1y 0m 0w 0d 0h 1m 0s "},  // a year is 12 of them
      {217728000 + 18144000 * 11 + 604800 * 29 + 86400 * 6 + 3600 * 23 + 60 * 59 + 59, "1y 11m 29w 6d 23h 59m 59s "},
      {-3725, "-1h 2m 5s "},
  };
  for (const auto& c : cases) EXPECT_EQ(SecondsToHuman(c.t), c.want) << c.t;
}

// A path under a regular file counts as absent, like a missing one.
TEST(Exists, Cases) {
  EXPECT_TRUE(Exists("/"));
  EXPECT_FALSE(Exists("/no/such/path"));
  EXPECT_FALSE(Exists(std::string("/etc/passwd/x")));  // ENOTDIR counts as absent too
}

}  // namespace
}  // namespace tl::net
