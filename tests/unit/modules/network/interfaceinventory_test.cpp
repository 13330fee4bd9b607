// The interface inventory, the port list and the configuration view: the
// port filter over canned link lists and a temporary sysfs root, the dump
// walk, the use cases over fakes of their readers, and `ip` itself on real
// links in a namespace of the simulated router.
#include "modules/network/interfaceinventory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "fakes/ports/fake_command_runner.h"
#include "json/json.h"
#include "modules/network/portlist.h"
#include "sandbox/client/sandbox_runner.h"

namespace tl::network::interfaceinventory {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Falls back to a marker text when encoding fails, so a broken encode shows up as a visible
// mismatch and never as a read of an empty result.
std::string Encode(const auto& v) { return json::Encode(json::ToValue(v)).value_or("<encode failed>"); }

// Builds an UP link with a fixed MAC. link_info stays unset for an empty kind, which matches how
// lo comes back from ip in the real-links test.
IpInterface Link(std::string name, std::string kind = "", std::string master = "") {
  IpInterface l;
  l.if_name = std::move(name);
  l.operstate = "UP";
  l.master = std::move(master);
  l.mac_address = "52:54:00:00:00:01";
  if (!kind.empty()) l.link_info = LinkInfo{kind};
  return l;
}

// Lays out a fake sysfs tree of class/net/<name>/... files under a temporary directory, whose path
// is handed to PortsFromLinks as the root it reads.
class SysfsRoot {
 public:
  // A hardware link: its device/uevent exists.
  void Hardware(const std::string& name) { dir_.Put("class/net/" + name + "/device/uevent", "DRIVER=e1000\n"); }
  // Writes one attribute file, such as speed or statistics/rx_bytes, relative to the link's own
  // directory.
  void File(const std::string& name, const std::string& rel, const std::string& text) {
    dir_.Put("class/net/" + name + "/" + rel, text);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_{"tl-sysfs"};
};

// Every link but dummy0 and lo gets a hardware device, so kind and name decide the rest. Only
// eth2, eth10 and lan1 survive, and they come out ordered by name as strings: eth10 before eth2.
TEST(PortStatus, KeepsHardwarePortsOnlyAndReadsTheirFiles) {
  SysfsRoot sys;
  for (const char* n : {"eth2", "eth10", "lan1", "wlan0", "br-lan", "eth0.1", "macvlan0", "veth1", "tap0", "eth3"}) {
    sys.Hardware(n);
  }
  sys.File("eth2", "speed", "1000\n");
  sys.File("eth2", "duplex", "full\n");
  sys.File("eth2", "statistics/tx_bytes", "1536\n");
  sys.File("eth2", "statistics/tx_packets", "12\n");
  sys.File("eth2", "statistics/rx_bytes", "512\n");
  sys.File("eth2", "statistics/rx_packets", "3\n");
  // A speed of -1 leaves linkSpeed out of eth10's entry, as the expected JSON shows.
  sys.File("eth10", "speed", "-1\n");
  sys.File("eth10", "statistics/tx_bytes", "1536\n");  // packets unreadable
  sys.File("eth10", "statistics/rx_bytes", "many\n");  // bytes that do not parse
  sys.File("eth10", "statistics/rx_packets", "7\n");
  // lan1 (a switch port) has no readable files at all: a down link's speed
  // read fails, which only leaves the speed out.
  std::vector<IpInterface> links = {
      Link("eth2", "", "br-lan"), Link("eth10"), Link("lan1", "dsa", "br-lan"),
      Link("wlan0"),  // radios never count
      Link("br-lan", "bridge"), Link("eth0.1", "vlan"), Link("macvlan0", "macvlan"), Link("veth1", "veth"),
      Link("tap0", "tun"),
      Link("dummy0"),  // no kind, but no hardware device either
      Link("lo"),
  };
  std::vector<NetworkPortInfo> ports = PortsFromLinks(links, sys.path());
  // 1536 bytes print as 1.5 KiB (1536/1024). eth10's unparsable rx_bytes prints as 0 B beside its
  // 7 packets, and its absent tx_packets leaves the count empty in "(pkts.)". interfaceNames is
  // null throughout because PortsFromLinks does not fill memberships.
  EXPECT_EQ(Encode(ports),
            R"js([{"interfaceNames":null,"linkState":"UP","macAddress":"52:54:00:00:00:01","name":"eth10",)js"
            R"js("rx_packets":"0 B (7pkts.)","tx_packets":"1.5 KiB (pkts.)"},)js"
            R"js({"duplex":"full","interfaceNames":null,"linkSpeed":"1000 Mbit/s","linkState":"UP",)js"
            R"js("macAddress":"52:54:00:00:00:01","master":"br-lan","name":"eth2","rx_packets":"512 B (3pkts.)",)js"
            R"js("tx_packets":"1.5 KiB (12pkts.)"},)js"
            R"js({"interfaceNames":null,"linkState":"UP","macAddress":"52:54:00:00:00:01","master":"br-lan","name":"lan1"}])js");
}

// Unknown members such as extra are ignored. An empty text, an object, an ifname of the wrong type
// and non-JSON are each rejected.
TEST(PortStatus, IpOutputMustBeAListOfLinks) {
  auto ok = DecodeIpLinks(R"js([{"ifindex":2,"ifname":"eth0","flags":["UP"],"operstate":"UP","master":"br-lan",)js"
                          R"js("address":"aa:bb:cc:dd:ee:ff","linkinfo":{"info_kind":"veth"},"extra":1}])js");
  ASSERT_TRUE(ok) << ok.error().text();
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].master, "br-lan");
  EXPECT_EQ((*ok)[0].link_info->kind, "veth");
  for (const char* bad : {"", "{}", "[{\"ifname\":3}]", "not json"}) EXPECT_FALSE(DecodeIpLinks(bad)) << bad;

  // The fake answers only this exact command line, so the test also pins the arguments
  // GetIpInterface passes to ip. The command's error text comes back unchanged.
  fakes::FakeCommandRunner runner;
  runner.Answer("ip -pretty -detail -json link show", {.out = "", .status = Fail("exit status 1")});
  auto failed = GetIpInterface(Context::Background(), runner);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "exit status 1");
}

// lan carries two IPv4 addresses and wan two IPv6 ones, to show that only the first of each family
// is kept. docker0's device is a number and wan6's ipv6-address is a string, to show mistyped
// members.
constexpr char kDump[] = R"js({"interface":[
  {"interface":"lan","proto":"static","device":"br-lan","l3_device":"br-lan",
   "ipv4-address":[{"address":"192.168.1.1","mask":24},{"address":"192.168.2.1","mask":24}],"ipv6-address":[]},
  {"interface":"loopback","proto":"static","device":"lo"},
  {"interface":"docker","proto":"none","device":"docker0"},
  {"interface":"docker0","proto":"none","device":7},
  {"interface":"wan","proto":"pppoe","device":"eth1","l3_device":"pppoe-wan",
   "ipv4-address":[{"address":"100.64.0.2"}],"ipv6-address":[{"address":"2001:db8::2"},{"address":"2001:db8::3"}]},
  {"interface":"wan6","proto":"dhcpv6","device":"eth1","ipv6-address":"not a list"}
]})js";

TEST(InterfaceDump, SnapshotsInDumpOrderWithoutDockerAndLoopback) {
  auto doc = json::Lenient::Parse(kDump);
  ASSERT_TRUE(doc);
  // loopback and docker are dropped, while docker0 stays with an empty port because its device is
  // not a string.
  auto snaps = SnapshotsFromDump(*doc);
  ASSERT_TRUE(snaps) << snaps.error().text();
  std::vector<std::string> rows;
  for (const auto& s : *snaps) rows.push_back(s.name + "|" + s.proto + "|" + s.port_name + "|" + s.ipv4_addr + "|" + s.ipv6_addr);
  // No prefix-assignment fall-back, and a mistyped member reads as "".
  EXPECT_THAT(rows, ElementsAre("lan|static|br-lan|192.168.1.1|", "docker0|none|||",
                                "wan|pppoe|eth1|100.64.0.2|2001:db8::2", "wan6|dhcpv6|eth1||"));

  // Every failure of the call or the walk reads the same.
  for (InterfaceDumpFn dump : std::vector<InterfaceDumpFn>{
           [](const Context&) -> Result<json::Lenient> { return Fail("exit status 4"); },
           [](const Context&) -> Result<json::Lenient> { return json::Lenient(); }}) {
    // A failing dump call and an empty Lenient value both make the inventory reader and the
    // membership reader fail with the same fixed message, so the underlying error text does not
    // reach the caller.
    auto r = defaultNetworkInterfaceInventoryReader(dump).Read(Context::Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "获取网络接口失败");
    auto m = portlist::defaultNetworkPortMembershipReader(dump).Read(Context::Background());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), "获取网络接口失败");
  }
}

// The readers of the use cases as canned answers.
struct FakeReaders {
  // eth0 and eth2 are enslaved to br-lan and eth1 and eth3 stand alone, with one of each pair
  // DOWN. This lets the bridge and direct matches be told apart.
  Result<std::vector<NetworkPortInfo>> ports = std::vector<NetworkPortInfo>{
      {.link_state = "UP", .master = "br-lan", .name = "eth0"},
      {.link_state = "UP", .name = "eth1"},
      {.link_state = "DOWN", .master = "br-lan", .name = "eth2"},
      {.link_state = "DOWN", .name = "eth3"},
  };
  // vpn names a device that is no port and iot names none, so both end up with empty device lists.
  Result<std::vector<Snapshot>> snaps = std::vector<Snapshot>{
      {.name = "lan", .proto = "static", .port_name = "br-lan", .ipv4_addr = "192.168.1.1"},
      {.name = "wan", .proto = "dhcp", .port_name = "eth1"},
      {.name = "wan6", .proto = "dhcpv6", .port_name = "eth1", .ipv6_addr = "2001:db8::2"},
      {.name = "vpn", .proto = "pppoe", .port_name = "pppoe-wan"},
      {.name = "iot", .proto = "static", .port_name = ""},
  };
  // wan is bound in both zones. The expected inventory shows wan with type wan, so the later zone
  // wins.
  Result<std::map<std::string, std::string>> bindings =
      BindingsFromZones({{"@zone[0]", "lan", {"lan", "wan"}}, {"@zone[1]", "wan", {"wan", "wan6"}}});
  // Counts calls to ReadPorts. The configuration-view test checks this count to prove the ports
  // are read twice.
  int port_reads = 0;

  Result<std::vector<NetworkPortInfo>> ReadPorts() {
    ++port_reads;
    return ports;
  }
};
// Each adapter holds a reference to the fixture's FakeReaders. A field a test changes is therefore
// seen by the next Service built in Inventory().
struct SnapshotsOf final : InventoryReader {
  explicit SnapshotsOf(FakeReaders& f) : f(f) {}
  Result<std::vector<Snapshot>> Read(const Context&) override { return f.snaps; }
  FakeReaders& f;
};
struct BindingsOf final : FirewallBindingReader {
  explicit BindingsOf(FakeReaders& f) : f(f) {}
  Result<std::map<std::string, std::string>> Read(const Context&) override { return f.bindings; }
  FakeReaders& f;
};
struct PortsOf final : PortStatusReader {
  explicit PortsOf(FakeReaders& f) : f(f) {}
  Result<std::vector<NetworkPortInfo>> Read(const Context&) override { return f.ReadPorts(); }
  FakeReaders& f;
};

class InventoryTest : public ::testing::Test {
 protected:
  // Builds a new Service on every call, with the default attachment resolver, so each assertion
  // sees the current fake answers.
  Service Inventory() {
    return Service(std::make_shared<PortsOf>(f), std::make_shared<SnapshotsOf>(f), std::make_shared<BindingsOf>(f),
                   std::make_shared<defaultNetworkInterfacePortAttachmentResolver>());
  }
  FakeReaders f;
};

TEST_F(InventoryTest, InterfacesWithTheirPortsAndZones) {
  auto r = Inventory().ListInventory(Context::Background());
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> rows;
  for (const auto& i : *r) {
    std::string row = i.name + " [" + i.firewall_type + "]";
    for (const auto& n : i.device_names) row += " " + n;
    // device_names and ports are paired by position, one port entry per device name.
    EXPECT_EQ(i.ports.size(), i.device_names.size());
    rows.push_back(row);
  }
  // The bridge's members, the port named by the device, none for a device
  // that is no port; the later zone wins for wan.
  EXPECT_THAT(rows, ElementsAre("lan [lan] eth0 eth2", "wan [wan] eth1", "wan6 [wan] eth1", "vpn []", "iot []"));
  // vpn encodes its devices and ports as empty arrays, not null, and has no firewall type member
  // at all.
  EXPECT_EQ(Encode((*r)[3]), R"js({"deviceNames":[],"name":"vpn","portName":"pppoe-wan","ports":[],"proto":"pppoe"})js");
}

// Failures are added one reader at a time. The error reported is the ports reader's when it fails,
// else the snapshot reader's, else the binding reader's.
TEST_F(InventoryTest, EachReadersFailureIsReturnedAsItIs) {
  f.bindings = Fail("reading config file failed: open /etc/config/firewall: permission denied");
  EXPECT_EQ(Inventory().ListInventory(Context::Background()).error().text(),
            "reading config file failed: open /etc/config/firewall: permission denied");
  f.snaps = Fail("获取网络接口失败");
  EXPECT_EQ(Inventory().ListInventory(Context::Background()).error().text(), "获取网络接口失败");
  f.ports = Fail("exit status 1");
  EXPECT_EQ(Inventory().ListInventory(Context::Background()).error().text(), "exit status 1");

  // The default binding reader passes the zone loader's error text through unchanged.
  auto zones = defaultNetworkInterfaceFirewallBindingReader([]() -> Result<std::vector<FirewallZoneSnapshot>> {
                 return Fail("reading config file failed: x");
               }).Read(Context::Background());
  EXPECT_EQ(zones.error().text(), "reading config file failed: x");
}

TEST_F(InventoryTest, PortListNamesTheInterfacesUsingEachPort) {
  struct Members final : portlist::MembershipReader {
    Result<std::vector<portlist::MembershipSnapshot>> Read(const Context&) override {
      return std::vector<portlist::MembershipSnapshot>{{"lan", "br-lan"}, {"wan", "eth1"}, {"wan6", "eth1"}, {"iot", ""}};
    }
  };
  // Ports keep the ports reader's order. Each port lists the interfaces whose device is that port
  // or its master bridge: eth0 and eth2 through br-lan, and eth1 directly for wan and wan6. iot's
  // empty device matches nothing, and eth3 with no interface encodes as null.
  auto r = portlist::Service(std::make_shared<PortsOf>(f), std::make_shared<Members>()).GetPortList(Context::Background());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Encode(*r),
            R"js({"result":{"ports":[{"interfaceNames":["lan"],"linkState":"UP","master":"br-lan","name":"eth0"},)js"
            R"js({"interfaceNames":["wan","wan6"],"linkState":"UP","name":"eth1"},)js"
            R"js({"interfaceNames":["lan"],"linkState":"DOWN","master":"br-lan","name":"eth2"},)js"
            R"js({"interfaceNames":null,"linkState":"DOWN","name":"eth3"}]}})js");
}

TEST_F(InventoryTest, ConfigurationViewReadsPortsTwiceAndDropsDhcpv6) {
  Service inv = Inventory();
  // The first callback feeds the devices directly and the second goes through ListInventory, which
  // reads the ports again. This is why port_reads ends at 2.
  auto r = NetworkInterfaceGetConfig(
      Context::Background(), [this](const Context&) { return f.ReadPorts(); },
      [&inv](const Context& ctx) { return inv.ListInventory(ctx); });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(f.port_reads, 2);
  EXPECT_EQ(r->devices.size(), 4u);
  std::vector<std::string> names;
  for (const auto& i : r->interfaces) names.push_back(i.name);
  // wan6, the dhcpv6 interface, is dropped from the interfaces, while all four ports remain as
  // devices.
  EXPECT_THAT(names, ElementsAre("lan", "wan", "vpn", "iot"));
}

// `ip` on real links of a namespace of its own: what it prints for a bridge,
// a veth pair with one end enslaved, a tap device and lo, and that none of
// them is a port (the fake sysfs gives all but lo a hardware device, so the
// kinds decide; lo falls out for its missing device/uevent).
TEST(PortStatusOnRealLinks, KindsMasterAndStateAsIpPrintsThem) {
  // The sandbox runs the router fixture with networking enabled, so the links created below live
  // in its namespace and not the host's.
  auto sb = sandbox::Sandbox::Create({.fixtures = {"router"}, .net = true});
  ASSERT_TRUE(sb) << sb.error().text();
  auto runner = sandbox::SandboxRunner::Open(*sb);
  ASSERT_TRUE(runner) << runner.error().text();
  // set -e stops the batch at the first failing command, so setup.status reflects any failed step.
  auto setup = (*runner)->Batch(Context::Background(),
                                {"set -e", "ip link add tbr0 type bridge", "ip link add tv0 type veth peer name tv1",
                                 "ip link set tv0 master tbr0", "ip tuntap add dev ttap0 mode tap",
                                 "ip link set tbr0 up", "ip link set tv0 up", "ip link set tv1 up"});
  ASSERT_TRUE(setup.status) << setup.err;
  auto links = GetIpInterface(Context::Background(), **runner);
  ASSERT_TRUE(links) << links.error().text();
  std::map<std::string, IpInterface> by_name;
  for (const auto& l : *links) by_name[l.if_name] = l;
  for (const char* n : {"tbr0", "tv0", "tv1", "ttap0", "lo"}) ASSERT_TRUE(by_name.contains(n)) << n;
  EXPECT_EQ(by_name["tbr0"].link_info->kind, "bridge");
  EXPECT_EQ(by_name["tv0"].link_info->kind, "veth");
  EXPECT_EQ(by_name["tv0"].master, "tbr0");
  EXPECT_EQ(by_name["tv0"].operstate, "UP");
  // A tap device reports kind tun, and lo carries no linkinfo at all.
  EXPECT_EQ(by_name["ttap0"].link_info->kind, "tun");
  EXPECT_FALSE(by_name["lo"].link_info.has_value());

  SysfsRoot sys;
  // Every link but lo gets a hardware device, so only the bridge, veth and tun kinds can exclude
  // the others.
  for (const auto& l : *links) {
    if (l.if_name != "lo") sys.Hardware(l.if_name);
  }
  std::vector<IpInterface> ours;
  for (const char* n : {"tbr0", "tv0", "tv1", "ttap0", "lo"}) ours.push_back(by_name[n]);
  EXPECT_THAT(PortsFromLinks(ours, sys.path()), IsEmpty());
}

}  // namespace
}  // namespace tl::network::interfaceinventory
