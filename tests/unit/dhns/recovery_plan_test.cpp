/*
 * Tests the recovery planners, which are pure functions: PlanIfaceChange picks actions from the
 * lan, wan and planb sections and the network check, PlanDHCPChange weighs a lease against the
 * LAN, NoConflictIP and the WAN/LAN conflict functions choose or move the LAN address, and Collect
 * builds sections from a UCI network config plus a device address lookup. Sections come from the
 * Iface helper, and plans are compared as whole structs, so every flag a case leaves out must come
 * back false.
 */
#include "dhns/recovery_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "common/temp_dir.h"
#include "uci/uci.h"

namespace tl::dhns {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The ip must parse; the mask may be left empty when it does not parse.
Ipv4Net Net(const char* ip, const char* mask) { return {.ip = *ParseIpv4Number(ip), .mask = ParseIpv4Number(mask)}; }

// The lan section sits on br-lan and every other one on eth1; no prefix is recorded, as for an
// address written with a netmask.
Section Iface(const char* name, const char* proto, const char* ip, const char* mask, bool up = true,
              const char* gateway = "") {
  return {.name = name, .device = std::string(name) == "lan" ? "br-lan" : "eth1", .proto = proto,
          .gateway = gateway, .net = Net(ip, mask), .ipaddr_prefix = std::nullopt, .up = up};
}

const Section kLan = Iface("lan", "static", "192.168.1.1", "255.255.255.0");

TEST(PlanIfaceChange, RowsTopDown) {
  const Section lan_down = Iface("lan", "static", "192.168.1.1", "255.255.255.0", false);
  const Section lan_dhcp = Iface("lan", "dhcp", "10.0.0.9", "255.255.255.0");
  const Section lan_gw = Iface("lan", "static", "10.0.0.9", "255.255.255.0", true, "10.0.0.1");
  const Section lan_gw_down = Iface("lan", "static", "10.0.0.9", "255.255.255.0", false, "10.0.0.1");
  const Section wan_up = Iface("wan", "dhcp", "10.0.2.15", "255.255.255.0");
  const Section wan_down = Iface("wan", "dhcp", "10.0.2.15", "255.255.255.0", false);
  const Section planb_up = Iface("planb", "dhcp", "10.1.0.5", "255.255.0.0");
  const Section planb_down = Iface("planb", "dhcp", "10.1.0.5", "255.255.0.0", false);
  // network_ok is the fourth argument of PlanIfaceChange, and want is the complete expected plan.
  struct Case {
    const char* what;
    Section lan;
    std::optional<Section> wan, planb;
    bool network_ok;
    IfaceChangePlan want;
  } cases[] = {
      // The WAN is up.
      {"wan up, server lan", kLan, wan_up, std::nullopt, false, {.stop_udhcpc = true, .check_conflict = true}},
      {"wan up, planb down", kLan, wan_up, planb_down, false,
       {.stop_udhcpc = true, .ifdown_planb = true, .check_conflict = true}},
      {"wan up, planb up", kLan, wan_up, planb_up, false,
       {.stop_udhcpc = true, .ifdown_planb = true, .ifup_lan = true, .check_conflict = true}},
      {"wan up, lan down", lan_down, wan_up, std::nullopt, false,
       {.stop_udhcpc = true, .ifup_lan = true, .check_conflict = true}},
      {"wan up, client lan", lan_dhcp, wan_up, std::nullopt, false,
       {.stop_udhcpc = true, .setup_rescue_address = true}},
      // No usable WAN, the LAN is a client.
      {"client lan by gateway", lan_gw, wan_down, std::nullopt, false,
       {.stop_udhcpc = true, .watch_lan_address = true, .setup_rescue_address = true}},
      {"client lan down", lan_gw_down, std::nullopt, planb_down, false,
       {.stop_udhcpc = true, .ifup_lan = true, .watch_lan_address = true, .setup_rescue_address = true}},
      {"client lan, planb up", lan_gw_down, std::nullopt, planb_up, false,
       {.stop_udhcpc = true, .ifdown_planb_ifup_lan = true, .watch_lan_address = true, .setup_rescue_address = true}},
      // The LAN serves; online or planb carries the router.
      {"online", kLan, wan_down, std::nullopt, true, {.stop_udhcpc = true}},
      {"planb up with an address", kLan, std::nullopt, planb_up, false, {.stop_udhcpc = true}},
      // Otherwise the probe looks for another DHCP server.
      {"no wan, check fails, lan up", kLan, std::nullopt, std::nullopt, false, {.start_udhcpc = true}},
      {"planb present and down", kLan, std::nullopt, planb_down, false, {.start_udhcpc = true}},
      {"lan down", lan_down, wan_down, std::nullopt, false, {.ifup_lan = true, .start_udhcpc = true}},
  };
  // Reading down the table: with the WAN up a static LAN gets a conflict check and a dhcp LAN a
  // rescue address; a LAN with a gateway counts as a client; an online check or an up planb leaves
  // only stopping the probe; everything else starts the probe, bringing the LAN up first when it
  // is down.
  for (const Case& c : cases) {
    EXPECT_EQ(PlanIfaceChange(c.lan, c.wan, c.planb, c.network_ok), c.want) << c.what;
  }
}

TEST(PlanDHCPChange, LeaseAgainstTheLan) {
  const Section planb_up = Iface("planb", "dhcp", "10.0.0.20", "255.255.255.0");
  const Section planb_down = Iface("planb", "dhcp", "10.0.0.20", "255.255.255.0", false);
  // The LAN's own network: planb only goes when it is up.
  EXPECT_EQ(PlanDHCPChange(kLan, std::nullopt, "192.168.1.50", "255.255.255.0", "192.168.1.1"),
            (DHCPChangePlan{.valid = true, .same_network = true}));
  // The same network with planb up swaps planb down and the LAN up.
  EXPECT_EQ(PlanDHCPChange(kLan, planb_up, "192.168.1.50", "255.255.255.0", ""),
            (DHCPChangePlan{.valid = true, .same_network = true, .ifdown_planb_ifup_lan = true}));
  // A wider lease network holding the LAN address is the same network too.
  EXPECT_TRUE(PlanDHCPChange(kLan, std::nullopt, "192.168.7.7", "255.255.0.0", "").same_network);

  // Another network, no planb yet: it is created and brought up.
  DHCPChangePlan other = PlanDHCPChange(kLan, std::nullopt, "10.0.0.20", "255.255.255.0", "10.0.0.1");
  EXPECT_TRUE(other.valid);
  EXPECT_FALSE(other.same_network);
  EXPECT_TRUE(other.ifup_planb);
  EXPECT_THAT(other.commands, ElementsAre("set network.planb=interface", "set network.planb.proto=dhcp",
                                          "set network.planb.device='br-lan'", "set network.planb.auto=0"));
  // An existing planb is not recreated: down it is brought up, up it needs nothing.
  EXPECT_EQ(PlanDHCPChange(kLan, planb_down, "10.0.0.20", "255.255.255.0", ""),
            (DHCPChangePlan{.valid = true, .ifup_planb = true}));
  EXPECT_EQ(PlanDHCPChange(kLan, planb_up, "10.0.0.20", "255.255.255.0", ""), (DHCPChangePlan{.valid = true}));

  // The device is one word of the batch, whatever the configuration holds.
  Section odd = kLan;
  // The quote is closed, escaped and reopened, so the device stays one shell word.
  odd.device = "br-lan' x";
  EXPECT_EQ(PlanDHCPChange(odd, std::nullopt, "10.0.0.20", "255.255.255.0", "").commands[2],
            "set network.planb.device='br-lan'\\'' x'");

  // Unparsable address or mask: no plan at all.
  for (auto [ip, subnet] : {std::pair{"10.0.0.20", "255.255.255.x"}, std::pair{"10.0.0.20", ""},
                            std::pair{"10.0.0", "255.255.255.0"}, std::pair{"fd00::5", "255.255.255.0"}}) {
    // Each of these yields the default plan, with valid false.
    EXPECT_EQ(PlanDHCPChange(kLan, std::nullopt, ip, subnet, "10.0.0.1"), DHCPChangePlan{}) << ip << " " << subnet;
  }
}

// With these networks the first rescue address is chosen unless the WAN's network holds it; a WAN
// holding the first gives the second, and a /16 holding both gives none.
TEST(NoConflictIP, EachOfItsAnswers) {
  EXPECT_EQ(NoConflictIP(Net("192.168.1.10", "255.255.255.0"), Net("192.168.1.1", "255.255.255.0")),
            kRescueAddressFirst);
  EXPECT_EQ(NoConflictIP(Net("192.168.100.7", "255.255.255.0"), Net("192.168.1.1", "255.255.255.0")),
            kRescueAddressSecond);
  EXPECT_EQ(NoConflictIP(Net("192.168.1.10", "255.255.255.0"), Net("192.168.101.1", "255.255.255.0")),
            kRescueAddressFirst);
  EXPECT_EQ(NoConflictIP(Net("192.168.100.5", "255.255.0.0"), Net("192.168.100.1", "255.255.255.0")), std::nullopt);
  // A network without a mask holds nothing.
  EXPECT_EQ(NoConflictIP(Ipv4Net{.ip = kRescueAddressFirst}, Ipv4Net{.ip = kRescueAddressSecond}),
            kRescueAddressFirst);
}

TEST(WANLANConflict, MoveKeepsHowTheLanWasWritten) {
  const Section wan = Iface("wan", "dhcp", "192.168.1.10", "255.255.255.0");
  // "192.168.1.1/24" without a netmask: the new address keeps its length.
  Section lan_cidr = kLan;
  lan_cidr.ipaddr_prefix = 24;
  // A LAN written as an address with a /24 length is moved with the same length, then committed
  // and reloaded.
  EXPECT_EQ(PlanWANLANConflict(false, wan, lan_cidr),
            (WANLANConflictPlan{.commands = {"set network.lan.ipaddr=192.168.100.1/24", "commit network"},
                                .reload = true}));
  // A plain address with its netmask is rewritten alone.
  EXPECT_EQ(PlanWANLANConflict(true, wan, kLan),
            (WANLANConflictPlan{.commands = {"set network.lan.ipaddr=192.168.100.1", "commit network"},
                                .reload = true}));
  // The LAN's network holding the WAN address is a conflict too.
  Section wide_lan = Iface("lan", "static", "192.168.1.1", "255.255.0.0");
  // A /16 LAN holding the WAN address conflicts even though the WAN's own /24 does not hold the
  // LAN address.
  EXPECT_TRUE(EvaluateWANLANConflict(false, Iface("wan", "dhcp", "192.168.9.9", "255.255.255.0"), wide_lan).conflict);

  // Nowhere to go: nothing written, not handled (the namespace client stops).
  const Section wan16 = Iface("wan", "dhcp", "192.168.100.5", "255.255.0.0");
  const Section lan100 = Iface("lan", "static", "192.168.100.1", "255.255.255.0");
  // A conflict with no free address: the plan is empty and not handled.
  EXPECT_EQ(EvaluateWANLANConflict(true, wan16, lan100), (WANLANConflict{.conflict = true}));
  EXPECT_EQ(PlanWANLANConflict(true, wan16, lan100), WANLANConflictPlan{});

  // No overlap: handled exactly when the LAN's DHCP server is off; a client
  // LAN is always handled.
  const Section far_wan = Iface("wan", "dhcp", "10.0.2.15", "255.255.255.0");
  // Without overlap the plan's handled flag follows the first argument.
  EXPECT_EQ(PlanWANLANConflict(false, far_wan, kLan), WANLANConflictPlan{});
  EXPECT_EQ(PlanWANLANConflict(true, far_wan, kLan), WANLANConflictPlan{.handled = true});
  // A dhcp LAN is handled even with the WAN on its network.
  EXPECT_EQ(PlanWANLANConflict(false, wan, Iface("lan", "dhcp", "192.168.1.20", "255.255.255.0")),
            WANLANConflictPlan{.handled = true});
  // A LAN without a mask contains nothing; only the WAN's network counts.
  Section maskless = kLan;
  maskless.net.mask.reset();
  EXPECT_FALSE(EvaluateWANLANConflict(false, far_wan, maskless).conflict);
  EXPECT_TRUE(EvaluateWANLANConflict(false, wan, maskless).conflict);
}

TEST(Collect, WhichInterfacesCount) {
  tl::testing::TempDir dir;
  dir.Put("network", R"(
config interface 'loopback'
	option device 'lo'
	option proto 'static'
	option ipaddr '127.0.0.1'
	option netmask '255.0.0.0'

config interface 'nodev'
	option proto 'static'
	option ipaddr '10.9.9.9/24'

config interface 'noproto'
	option device 'eth5'

config interface 'wan'
	option device 'eth1'
	option proto 'pppoe'

config interface 'lan'
	option device 'br-lan'
	option proto 'static'
	option ipaddr '192.168.1.1/24'
	option gateway '192.168.1.254'

config interface 'both'
	option device 'eth2'
	option proto 'static'
	option ipaddr '192.168.1.1/24'
	option netmask '255.255.0.0'

config interface 'plain'
	option device 'eth3'
	option proto 'static'
	option ipaddr '172.16.0.1'
	option netmask '255.255.255.0'

config interface 'nomask'
	option device 'eth3'
	option proto 'static'
	option ipaddr '172.16.0.2'

config interface 'badmask'
	option device 'eth4'
	option proto 'static'
	option ipaddr '172.16.1.1'
	option netmask 'x.255.255.0'

config interface 'badcidr'
	option device 'eth4'
	option proto 'static'
	option ipaddr '172.16.1.1/33'
	option netmask '255.255.255.0'

config interface 'noaddr'
	option device 'eth4'
	option proto 'static'

config interface 'planb'
	option device 'br-lan'
	option proto 'dhcp'

config interface 'wan6'
	option device 'eth1'
	option proto 'dhcp'
)");
  // The tree reads the network package from the temporary directory.
  auto tree = uci::NewTree(dir.path());
  UciTreeReader reader(tree.get());
  std::vector<std::string> looked_up;
  auto lookup = [&](std::string_view dev) -> Result<net::IPNet> {
    looked_up.emplace_back(dev);
    if (dev != "eth1") return Fail("not found");
    return net::IPNet{.ip = *net::ParseIPAddress("10.0.2.15"), .prefix = 24};
  };
  std::map<std::string, Section> s = Collect(reader, lookup);

  std::vector<std::string> names;
  for (const auto& [name, section] : s) names.push_back(name);
  // The map orders names; of the config's sections only these five are kept, so nomask is dropped
  // while badmask stays without a mask.
  EXPECT_THAT(names, ElementsAre("badmask", "both", "lan", "plain", "wan6"));
  // Only DHCP interfaces ask the kernel; planb without an address is absent.
  EXPECT_THAT(looked_up, ElementsAre("br-lan", "eth1"));

  EXPECT_EQ(s["lan"].net, Net("192.168.1.1", "255.255.255.0"));  // the address as written
  EXPECT_EQ(s["lan"].ipaddr_prefix, 24);
  EXPECT_EQ(s["lan"].gateway, "192.168.1.254");
  EXPECT_EQ(s["both"].net, Net("192.168.1.1", "255.255.0.0"));  // the netmask wins
  EXPECT_EQ(s["plain"].net, Net("172.16.0.1", "255.255.255.0"));
  EXPECT_EQ(s["plain"].ipaddr_prefix, std::nullopt);
  // The kernel's /24 for eth1 becomes the mask.
  EXPECT_EQ(s["wan6"].net, Net("10.0.2.15", "255.255.255.0"));
  EXPECT_EQ(s["wan6"].device, "eth1");

  // An address without a mask: kept, and nothing contains or is contained.
  const Section& bad = s["badmask"];
  EXPECT_EQ(bad.net.mask, std::nullopt);
  // Without a mask the network holds not even its own address, and Mask() gives an empty string.
  EXPECT_FALSE(bad.net.Contains(bad.net.ip));
  EXPECT_EQ(bad.net.Mask(), "");
  EXPECT_FALSE(EvaluateWANLANConflict(false, bad, bad).conflict);
  // As the lan, badmask is brought up and the probe started.
  EXPECT_EQ(PlanIfaceChange(bad, std::nullopt, std::nullopt, false),
            (IfaceChangePlan{.ifup_lan = true, .start_udhcpc = true}));
  EXPECT_EQ(PlanDHCPChange(bad, std::nullopt, "172.16.1.9", "255.255.255.0", "").same_network, true);

  // No package: nothing.
  tl::testing::TempDir empty;
  // A directory without a network package gives an empty map rather than an error.
  auto none = uci::NewTree(empty.path());
  UciTreeReader none_reader(none.get());
  EXPECT_THAT(Collect(none_reader, lookup), IsEmpty());
}

}  // namespace
}  // namespace tl::dhns
