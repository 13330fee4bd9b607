/*
 * Tests the parsers that turn router data (DHCPv4 lease lines, NDP neighbour lines, the DHCPv6
 * hosts file and ubus host-hint replies) into inventory observations, plus
 * SystemDeviceInventorySource::Read, which gathers all sources through injected ports. The parsers
 * put MACs in upper-case colon form and IPv6 addresses in canonical lower-case form, and skip bad
 * lines rather than failing. Read visits every source even when some fail, adds one reason per
 * failed source in a fixed order and drops that source's rows. Host hints depend on the LAN prefix
 * read and on NDP rows vouching for link-local addresses.
 */
#include "devices/device_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"
#include "core/read_file.h"
#include "core/text.h"
#include "fakes/core/fake_clock.h"

namespace tl::devices {
namespace {

using Obs = DeviceInventoryObservation;
// The fake "now" for lease expiry: a lease expiring at or before this second is dropped.
constexpr int64_t kNow = 1700000000;

// A line parses to exactly the wanted observation, or to none.
template <class Rows>
void ExpectOneOrNone(const Rows& rows, const std::optional<Obs>& want, const std::string& line) {
  // Parsing must succeed as a whole; a rejected line shows up as no rows, not as an error.
  ASSERT_TRUE(rows) << line;
  if (!want) {
    EXPECT_TRUE(rows->empty()) << line;
  } else {
    ASSERT_EQ(rows->size(), 1u) << line;
    EXPECT_EQ((*rows)[0], *want) << line;
  }
}

// A lease line is expiry, MAC, IPv4 and hostname, with any later fields ignored. A "*" hostname
// becomes empty, dashed MACs are accepted, and expiries of 0, negative or with a "+" sign are
// kept. Expiry equal to or before kNow, a non-integer or overflowing expiry, a five-part MAC, any
// IPv6 or IPv4-mapped address, or a missing hostname drops the line.
TEST(DHCPv4Leases, LineTable) {
  struct Case {
    std::string line;
    std::optional<Obs> want;
  };
  const std::vector<Case> cases = {
      {"0 aa:bb:cc:dd:ee:ff 192.168.1.10 * 01:aa", Obs{.mac = "AA:BB:CC:DD:EE:FF", .ipv4 = "192.168.1.10"}},
      {"-5 aa-bb-cc-dd-ee-ff 192.168.1.10 laptop", Obs{.mac = "AA:BB:CC:DD:EE:FF", .ipv4 = "192.168.1.10", .hostname = "laptop"}},
      {"1700000001 aa:bb:cc:dd:ee:01 192.168.1.11 phone x y", Obs{.mac = "AA:BB:CC:DD:EE:01", .ipv4 = "192.168.1.11", .hostname = "phone"}},
      {"+1700000001 aa:bb:cc:dd:ee:01 192.168.1.11 phone", Obs{.mac = "AA:BB:CC:DD:EE:01", .ipv4 = "192.168.1.11", .hostname = "phone"}},
      {"1700000000 aa:bb:cc:dd:ee:02 192.168.1.12 expired-now", std::nullopt},
      {"1699999999 aa:bb:cc:dd:ee:02 192.168.1.12 expired", std::nullopt},
      {"abc aa:bb:cc:dd:ee:02 192.168.1.12 notint", std::nullopt},
      {"99999999999999999999 aa:bb:cc:dd:ee:02 192.168.1.12 overflow", std::nullopt},
      {"0 aa:bb:cc:dd:ee 192.168.1.12 fivepieces", std::nullopt},
      {"0 aa:bb:cc:dd:ee:ff fd00::1 v6addr", std::nullopt},
      {"0 aa:bb:cc:dd:ee:ff ::ffff:192.168.1.1 mapped", std::nullopt},
      {"0 aa:bb:cc:dd:ee:ff 192.168.1.10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) ExpectOneOrNone(ParseDeviceInventoryDHCPv4(c.line, kNow), c.want, c.line);
}

// Each kept row is marked online. The MAC after the last "lladdr" wins, upper-case FAILED or
// INCOMPLETE drops a line even when not the final word, but lower-case "failed" does not. IPv4,
// unspecified or multicast addresses, a bad or missing MAC, and a line that ends right after the
// MAC are dropped.
TEST(NDP, LineTable) {
  struct Case {
    std::string line;
    std::optional<Obs> want;
  };
  const std::vector<Case> cases = {
      {"fe80::1 lladdr aa:bb:cc:dd:ee:ff router STALE", Obs{.mac = "AA:BB:CC:DD:EE:FF", .ipv6 = "fe80::1", .online = true}},
      {"2001:DB8:0:0:0:0:0:1 lladdr aa:bb:cc:dd:ee:ff PERMANENT", Obs{.mac = "AA:BB:CC:DD:EE:FF", .ipv6 = "2001:db8::1", .online = true}},
      {"fd00::2 lladdr 11:11:11:11:11:11 lladdr aa:bb:cc:dd:ee:02 DELAY", Obs{.mac = "AA:BB:CC:DD:EE:02", .ipv6 = "fd00::2", .online = true}},
      {"fe80::1 lladdr aa:bb:cc:dd:ee:ff router FAILED", std::nullopt},
      {"fe80::1 lladdr aa:bb:cc:dd:ee:ff INCOMPLETE x", std::nullopt},
      {"fe80::1 lladdr aa:bb:cc:dd:ee:ff router failed", Obs{.mac = "AA:BB:CC:DD:EE:FF", .ipv6 = "fe80::1", .online = true}},
      {"fe80::1 dev br-lan router STALE", std::nullopt},
      {"fe80::1 router STALE lladdr", std::nullopt},
      {"192.168.1.1 lladdr aa:bb:cc:dd:ee:ff REACHABLE", std::nullopt},
      {":: lladdr aa:bb:cc:dd:ee:ff REACHABLE", std::nullopt},
      {"ff02::1 lladdr aa:bb:cc:dd:ee:ff REACHABLE", std::nullopt},
      {"fe80::1 lladdr aa:bb:cc:dd:ee:zz STALE", std::nullopt},
      {"fe80::1 lladdr aa:bb:cc:dd:ee:ff", std::nullopt},
  };
  for (const auto& c : cases) ExpectOneOrNone(ParseDeviceInventoryNDP(c.line), c.want, c.line);
}

// Address lines set a pending address and name; a comment line for the wanted interface pairs with
// it. Blank lines keep the pending values; a newer address line replaces them; an IPv4 line, an
// expired lease or a used pairing clears them. Other interfaces and comments with too few fields
// leave them pending. A "*" name in the comment takes the address line's name.
TEST(DHCPv6Hosts, PairingStateMachine) {
  const std::string text =
      // address, empty line, matching comment: they still pair
      "fd00::10 laptop\n"
      "\n"
      "# br-lan 0001ABCD 0A * 1700000100 x\n"
      // two address lines: only the last pairs; "*" name takes the address line's
      "fd00::20 first\n"
      "  fd00::21 second  \n"
      "# br-lan 00010002 01 * 0 x\n"
      // another interface: ignored, the address stays pending for the next one
      "fd00::30 tv\n"
      "# wan 00010003 02 tvname 0 x\n"
      "# br-lan 00010003 02 tvname 0 x\n"
      // expired lease, then the pending values are gone
      "fd00::40 old\n"
      "# br-lan 00010004 03 old 1700000000 x\n"
      "# br-lan 00010004 03 old 0 x\n"
      // separators in the DUID make it unusable
      "fd00::50 sep\n"
      "# br-lan 00:01:00:05 04 sep 0 x\n"
      // an IPv4 address line clears and leaves nothing pending
      "fd00::60 v6\n"
      "192.168.1.60 v4\n"
      "# br-lan 00010006 05 v4 0 x\n"
      // too few fields: ignored, the address stays pending
      "fd00::70 short\n"
      "# br-lan 00010007 06 short 0\n"
      "# br-lan 00010007 06 * 0 y\n"
      // an address line without a comment line gives nothing
      "fd00::80 dangling\n";
  // Only comment lines naming br-lan can pair.
  auto rows = ParseDeviceInventoryDHCPv6(text, kNow, "br-lan");
  ASSERT_TRUE(rows);
  const std::vector<Obs> want = {
      {.ipv6 = "fd00::10", .duid = "0001abcd", .iaid = "0a", .hostname = "laptop"},
      {.ipv6 = "fd00::21", .duid = "00010002", .iaid = "01", .hostname = "second"},
      {.ipv6 = "fd00::30", .duid = "00010003", .iaid = "02", .hostname = "tvname"},
      {.ipv6 = "fd00::70", .duid = "00010007", .iaid = "06", .hostname = "short"},
  };
  // DUID and IAID come out lower-cased and no MAC is set; the expired, separated, IPv4 and
  // dangling entries give nothing.
  EXPECT_EQ(*rows, want);
}

// Hex ids are trimmed and lower-cased, and become "" on separators, non-hex or empty input.
// Hostnames lose a ".lan" suffix and become "" when there is no such suffix, nothing before it, or
// a control character.
TEST(Sources, HelperTable) {
  EXPECT_EQ(NormalizeInventoryHexID("  00AbCd "), "00abcd");
  EXPECT_EQ(NormalizeInventoryHexID("00:01"), "");
  EXPECT_EQ(NormalizeInventoryHexID(""), "");
  EXPECT_EQ(NormalizeInventoryHexID("0g"), "");

  EXPECT_EQ(BuildHostHintHostname("phone.lan"), "phone");
  EXPECT_EQ(BuildHostHintHostname("a.b.lan"), "a.b");
  EXPECT_EQ(BuildHostHintHostname("phone"), "");
  EXPECT_EQ(BuildHostHintHostname(".lan"), "");
  EXPECT_EQ(BuildHostHintHostname("x\ny.lan"), "");
}

// Only addresses inside a LAN prefix survive, trimmed and without duplicates. Null items, bad
// MACs, IPv4-mapped addresses and items left with no address drop out. A link-local IPv6 counts
// only for a MAC in the confirmed set, and a name without ".lan" gives an empty hostname.
TEST(HostHints, BuildKeepsLANAddressesOnly) {
  std::vector<IPPrefix> prefixes = {*MakeIPPrefix(*net::ParseIPAddress("192.168.1.1"), 24),
                                        *MakeIPPrefix(*net::ParseIPAddress("fd00::1"), 64),
                                        *MakeIPPrefix(*net::ParseIPAddress("fe80::"), 10)};
  UbusHostHintMap reply;
  reply["aa:bb:cc:dd:ee:01"] = UbusHostHintItem{"phone.lan", {" 192.168.1.20 ", "192.168.1.20", "10.0.0.5"}, {"fd00::5"}};
  reply["aa:bb:cc:dd:ee:02"] = UbusHostHintItem{"outside.lan", {"10.0.0.6"}, {"2001:db8::1"}};
  reply["aa:bb:cc:dd:ee:03"] = UbusHostHintItem{"ll-confirmed.lan", {}, {"fe80::3"}};
  reply["aa:bb:cc:dd:ee:04"] = UbusHostHintItem{"ll-unconfirmed.lan", {}, {"fe80::4"}};
  reply["aa:bb:cc:dd:ee:05"] = std::nullopt;
  reply["not-a-mac"] = UbusHostHintItem{"x.lan", {"192.168.1.30"}, {}};
  reply["aa:bb:cc:dd:ee:06"] = UbusHostHintItem{"mapped", {"::ffff:192.168.1.40"}, {}};
  reply["AA-BB-CC-DD-EE-07"] = UbusHostHintItem{"nodot", {"192.168.1.70"}, {}};

  // The third argument lists MACs confirmed by other sources, in upper-case colon form.
  auto hints = BuildLANHostHints(reply, prefixes, {"AA:BB:CC:DD:EE:03"});
  std::map<std::string, HostHintSnapshot> want = {
      {"AA:BB:CC:DD:EE:01", {"phone", {"192.168.1.20"}, {"fd00::5"}}},
      {"AA:BB:CC:DD:EE:03", {"ll-confirmed", {}, {"fe80::3"}}},
      {"AA:BB:CC:DD:EE:07", {"", {"192.168.1.70"}, {}}},
  };
  EXPECT_EQ(hints, want);
  // No prefix at all: every hint falls out.
  EXPECT_TRUE(BuildLANHostHints(reply, {}, {}).empty());
}

// A null item stays as a key with an empty value, and a top-level array is not a valid reply.
TEST(HostHints, DecodeReplyKeepsNullsAbsent) {
  auto m = DecodeHostHintReply(R"({"aa:bb:cc:dd:ee:ff":{"name":"pc.lan","ipaddrs":["192.168.1.2"]},"11:22:33:44:55:66":null})");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 2u);
  EXPECT_FALSE(m->at("11:22:33:44:55:66").has_value());
  EXPECT_EQ(m->at("aa:bb:cc:dd:ee:ff")->name, "pc.lan");
  EXPECT_FALSE(DecodeHostHintReply("[]"));
}

// ---- Read over scripted ports ----

class FakeWifi : public WifiAssocLister {
 public:
  // Returned on every call, so a test sets success or failure once before Read.
  Result<std::set<std::string>> result;
  Result<std::set<std::string>> AssocMacList(const Context&) override { return result; }
};

// By default neighbours give one usable pair after trimming (the others lack an address or a MAC),
// NDP gives one row, the hint covers that NDP MAC with a link-local address, the only prefix is
// fe80::/10, and the DHCP files do not exist yet. The counters record how often the ports are
// called.
struct ReadFixture : ::testing::Test {
  tl::testing::TempDir tmp{"tl-sources"};
  std::filesystem::path dir = tmp.path();
  DeviceInventorySourcePorts ports;
  tl::testing::FakeClock now_{SysTime(std::chrono::seconds(kNow))};
  int ndp_calls = 0, hint_calls = 0, prefix_calls = 0;
  std::shared_ptr<FakeWifi> wifi;

  void SetUp() override {
    ports.read_neighbours = [](const Context&) {
      return Result<std::vector<std::pair<std::string, std::string>>>(
          std::vector<std::pair<std::string, std::string>>{{" 192.168.1.2 ", " aa:bb:cc:dd:ee:02 "}, {"", "aa:bb:cc:dd:ee:03"}, {"192.168.1.4", " "}});
    };
    ports.read_ndp = [this](const Context&, const std::string& dev) {
      ++ndp_calls;
      EXPECT_EQ(dev, "br-lan");
      return Result<std::string>("fe80::5 lladdr aa:bb:cc:dd:ee:05 STALE\n");
    };
    ports.read_host_hints = [this](const Context&) {
      ++hint_calls;
      UbusHostHintMap m;
      m["aa:bb:cc:dd:ee:05"] = UbusHostHintItem{"five.lan", {}, {"fe80::5"}};
      return Result<UbusHostHintMap>(m);
    };
    ports.read_lan_prefixes = [this](const Context&) {
      ++prefix_calls;
      return Result<std::vector<IPPrefix>>(std::vector<IPPrefix>{*MakeIPPrefix(*net::ParseIPAddress("fe80::"), 10)});
    };
    // A null lister means no Wi-Fi source; the first test shows this adds no reason and no MACs.
    ports.select_wifi = [] { return std::shared_ptr<WifiAssocLister>(); };
    ports.clock = now_.clock();
    ports.dhcpv4_path = (dir / "dhcp.leases").string();
    ports.dhcpv6_path = (dir / "odhcpd").string();
  }
  void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
};

// Missing DHCP files read as empty, not as failures.
TEST_F(ReadFixture, AllSourcesWithoutDHCPFilesGiveNoReason) {
  SystemDeviceInventorySource src(ports);
  auto snap = src.Read(Context::Background());
  EXPECT_TRUE(snap.reasons.empty());
  ASSERT_EQ(snap.arp.size(), 1u);
  EXPECT_EQ(snap.arp[0], (Obs{.mac = "AA:BB:CC:DD:EE:02", .ipv4 = "192.168.1.2", .online = true}));
  EXPECT_TRUE(snap.dhcpv4.empty());
  EXPECT_TRUE(snap.dhcpv6.empty());
  ASSERT_EQ(snap.ndp.size(), 1u);
  // The link-local hint is kept because the NDP rows vouch for its MAC.
  ASSERT_EQ(snap.host_hints.count("AA:BB:CC:DD:EE:05"), 1u);
  EXPECT_EQ(snap.host_hints["AA:BB:CC:DD:EE:05"].hostname, "five");
  EXPECT_TRUE(snap.wifi_macs.empty());
}

// Reasons follow the fixed order arp, dhcpv4, ndp, dhcpv6, host_hints, wifi_assoc. The DHCPv4 file
// fails as a whole on one overlong line, the DHCPv6 path is a directory, and a failed hint call
// means the prefix port is never called.
TEST_F(ReadFixture, FailuresGiveReasonsInOrderAndNoRows) {
  // One valid lease, then a line one byte over kMaxLineBytes.
  Write(ports.dhcpv4_path, "0 aa:bb:cc:dd:ee:09 192.168.1.9 nine\n" + std::string(kMaxLineBytes + 1, 'x') + "\n");
  std::filesystem::create_directories(ports.dhcpv6_path);  // exists but cannot be read as a file
  ports.read_neighbours = [](const Context&) { return Result<std::vector<std::pair<std::string, std::string>>>(Fail("exit status 1")); };
  ports.read_ndp = [](const Context&, const std::string&) { return Result<std::string>(Fail("exit status 255")); };
  ports.read_host_hints = [this](const Context&) {
    ++hint_calls;
    return Result<UbusHostHintMap>(Fail("exit status 4"));
  };
  wifi = std::make_shared<FakeWifi>();
  wifi->result = Fail("not implemented");
  ports.select_wifi = [this] { return wifi; };

  SystemDeviceInventorySource src(ports);
  auto snap = src.Read(Context::Background());
  const std::vector<std::string> want = {"arp_unavailable", "dhcpv4_unavailable", "ndp_unavailable",
                                         "dhcpv6_unavailable", "host_hints_unavailable", "wifi_assoc_unavailable"};
  EXPECT_EQ(snap.reasons, want);
  EXPECT_TRUE(snap.arp.empty());
  EXPECT_TRUE(snap.dhcpv4.empty()) << "rows before the failing line are dropped";
  EXPECT_EQ(prefix_calls, 0) << "a failed hint call skips the prefix read";
}

// A prefix failure adds one reason and empties the hints while both DHCP files still parse. Wi-Fi
// MACs are normalised and invalid ones dropped.
TEST_F(ReadFixture, PrefixFailureDropsHintsAndWifiIsNormalised) {
  Write(ports.dhcpv4_path, "0 aa:bb:cc:dd:ee:09 192.168.1.9 nine\n");
  Write(ports.dhcpv6_path, "fd00::9 nine\n# br-lan 0001 01 * 0 x\n");
  ports.read_lan_prefixes = [](const Context&) { return Result<std::vector<IPPrefix>>(Fail("timeout")); };
  wifi = std::make_shared<FakeWifi>();
  wifi->result = std::set<std::string>{"aa-bb-cc-dd-ee-10", "bogus", ""};
  ports.select_wifi = [this] { return wifi; };

  SystemDeviceInventorySource src(ports);
  auto snap = src.Read(Context::Background());
  EXPECT_EQ(snap.reasons, std::vector<std::string>{"lan_prefixes_unavailable"});
  EXPECT_TRUE(snap.host_hints.empty());
  EXPECT_EQ(snap.dhcpv4.size(), 1u);
  EXPECT_EQ(snap.dhcpv6.size(), 1u);
  EXPECT_EQ(snap.wifi_macs, std::set<std::string>{"AA:BB:CC:DD:EE:10"});
}

// One overlong line fails the whole NDP output, and without NDP rows the link-local hint loses its
// confirmation and is dropped.
TEST_F(ReadFixture, NDPOutputWithOverlongLineFails) {
  ports.read_ndp = [](const Context&, const std::string&) {
    return Result<std::string>("fe80::5 lladdr aa:bb:cc:dd:ee:05 STALE\n" + std::string(kMaxLineBytes + 1, 'x'));
  };
  SystemDeviceInventorySource src(ports);
  auto snap = src.Read(Context::Background());
  EXPECT_EQ(snap.reasons, std::vector<std::string>{"ndp_unavailable"});
  EXPECT_TRUE(snap.ndp.empty());
  EXPECT_TRUE(snap.host_hints.empty()) << "without NDP rows the link-local hint is not vouched for";
}

}  // namespace
}  // namespace tl::devices
