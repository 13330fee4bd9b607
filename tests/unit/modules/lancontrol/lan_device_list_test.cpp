/*
 * Checks the LAN device list service by scripting every reader it consults in one Readers object
 * and comparing the JSON reply it builds. The fixture's List wires that object into
 * LanDeviceListService as the status, inventory, tag, hint and Wi-Fi readers. It also sits under
 * the default static-assignment reader, beside the default traffic reader and a speed-limit reader
 * over RuleStore. Each reading passes through the fixture's sampler, which records the IPs it is
 * asked for and hands back the slots preset for them. Separate tests cover the host-hint builder
 * and the default Wi-Fi association reader.
 */
#include "modules/lancontrol/lan_device_list.h"

#include <gtest/gtest.h>

#include "devices/network_device_list.h"
#include "json/json.h"
#include "json/record.h"

namespace tl::lancontrol {
namespace {

// Every reader of the list, scripted; an unset error means success.
struct Readers final : dhcp::LanStatusReader,
                       DeviceInventoryReader,
                       DhcpTagReader,
                       HostHintReader,
                       WifiAssocReader,
                       dhcp::StaticAssignmentListReader {
  // Each optional error, once set, makes the matching read fail with it; left empty, the read
  // returns the field below it.
  std::optional<Error> status_err, inventory_err, tags_err, hints_err, wifi_err, static_err, limits_err;
  std::vector<LANDevice> devices;
  std::vector<dhcp::LANCtrlDhcpTagInfo> tags;
  std::map<std::string, devices::HostHintSnapshot> hints;
  std::set<std::string> wifi;
  std::vector<LANStaticAssigned> static_list;
  policystore::SpeedLimitRuleLists rule_lists;
  std::vector<std::string> tags_seen;  // tag names the static reader was given

  Result<dhcp::LanStatusSnapshot> ReadLanStatus(const Context&) override {
    if (status_err) return Fail(*status_err);
    // The same snapshot is returned on every successful read, and the tag reader receives it as
    // its second argument.
    return dhcp::LanStatusSnapshot{"192.168.1.1", "", false};
  }
  Result<std::vector<LANDevice>> ReadInventory(const Context&) override {
    if (inventory_err) return Fail(*inventory_err);
    return devices;
  }
  Result<std::vector<dhcp::LANCtrlDhcpTagInfo>> ReadDhcpTags(const Context&, const dhcp::LanStatusSnapshot&) override {
    if (tags_err) return Fail(*tags_err);
    return tags;
  }
  Result<std::map<std::string, devices::HostHintSnapshot>> ReadHostHints(const Context&) override {
    if (hints_err) return Fail(*hints_err);
    return hints;
  }
  Result<std::set<std::string>> ReadWifiAssoc(const Context&) override {
    if (wifi_err) return Fail(*wifi_err);
    return wifi;
  }
  // The static reader under test reads through this list reader.
  Result<std::vector<LANStaticAssigned>> ReadStaticAssignments(
      const Context&, const std::vector<dhcp::LANCtrlDhcpTagInfo>& given) override {
    // Names are recorded before the error check, so tags_seen shows what the static-assignment
    // reader passed on even when the read fails.
    for (const auto& t : given) tags_seen.push_back(t.tagName);
    if (static_err) return Fail(*static_err);
    return static_list;
  }
};

// Rule lists for the default speed-limit reader; setting err makes that reader's source fail.
struct RuleStore final : LanSpeedLimitRuleStore {
  Result<policystore::SpeedLimitRuleLists> ReadRuleLists(const Context&) override {
    if (err) return Fail(*err);
    return lists;
  }
  policystore::SpeedLimitRuleLists lists;
  std::optional<Error> err;
};

// Builds an immutable statistics item with only the two averages set. As the merge test shows,
// Slot(0, 1500) yields downloadSpeed 1500 ("1.5 KB/s") and an upload of 0 that appears only as the
// text "0 B/s", so rx feeds download and tx feeds upload.
traffic::SlotRef Slot(int64_t tx, int64_t rx) {
  return std::make_shared<const traffic::NetworkStatisticsItem>(traffic::NetworkStatisticsItem{.tx_avg = tx, .rx_avg = rx});
}

struct LanDeviceListTest : ::testing::Test {
  // Dereferences the builder's result, so it must only be given an IP and MAC the builder accepts;
  // an empty IP or a blank MAC yields nothing.
  LANDevice Device(std::string ip, std::string mac) { return *BuildDeviceInventoryItem(ip, mac); }

  Result<LANDeviceResponse> List() {
    // The no-op deleter lets the service hold the fixture's Readers through shared_ptr without
    // ever freeing it; the same object stands behind five reader roles and under the
    // static-assignment reader.
    auto self = std::shared_ptr<Readers>(&r, [](Readers*) {});
    LanDeviceListService svc(LanDeviceListReaders{
        .status = self,
        .inventory = self,
        .tags = self,
        .host_hints = self,
        .wifi = self,
        .traffic = NewDefaultTrafficStatReader(),
        .static_assignments = NewDefaultStaticAssignmentReader(self),
        .speed_limits = NewDefaultLanDeviceSpeedLimitReader(std::shared_ptr<RuleStore>(&rules, [](RuleStore*) {})),
    });
    // The fixture's sampler is passed by value here, so a test that replaces or nulls it before
    // calling List changes what this call sees.
    return svc.GetListDevices(Context::Background(), sampler);
  }
  std::string Text() {
    auto reply = List();
    // A failed call becomes "error: " plus the error's text, so tests can compare the whole
    // outcome as one string.
    if (!reply) return "error: " + reply.error().text();
    return *json::Encode(json::ToValue(*reply));
  }

  Readers r;
  RuleStore rules;
  // Keyed by IP. An entry with an empty slot list still produces a host in the snapshot but gives
  // no rates.
  std::map<std::string, std::vector<traffic::SlotRef>> slots;  // by IP
  std::vector<std::string> asked;
  // The sampler insists on a live context and speed_only set to true, and records each IP in call
  // order. It returns a host only when slots has that IP, so unlisted devices get an empty
  // snapshot.
  LanSpeedSampler sampler = [this](const Context& ctx, std::string_view ip, bool speed_only) {
    EXPECT_FALSE(ctx.Err());
    EXPECT_TRUE(speed_only);
    asked.emplace_back(ip);
    traffic::LanStatsSnapshot snap;
    if (auto it = slots.find(std::string(ip)); it != slots.end()) snap.hosts.push_back({.ip = it->first, .items = it->second});
    return snap;
  };
};

TEST_F(LanDeviceListTest, NeighbourRowsAndTheBareDevice) {
  EXPECT_FALSE(BuildDeviceInventoryItem("", "aa:bb:cc:dd:ee:ff"));
  EXPECT_FALSE(BuildDeviceInventoryItem("192.168.1.2", "  "));
  r.devices = {Device(" 192.168.1.20 ", " 3c:22:fb:00:00:01 ")};
  // No rule, no assignment, no hint, no slot: the device's own records only.
  EXPECT_EQ(Text(), R"({"result":{"devices":[{"intr":"lan","ip":"192.168.1.20","mac":"3C:22:FB:00:00:01",)"
                    R"("speedLimit":{"ip":"192.168.1.20","mac":"3C:22:FB:00:00:01","networkAccess":true},)"
                    R"("staticAssigned":{"assignedIP":"192.168.1.20","assignedMac":"3C:22:FB:00:00:01"}}]}})");
  // One device means exactly one sampler request, made for its trimmed IP.
  EXPECT_EQ(asked, std::vector<std::string>{"192.168.1.20"});
}

TEST_F(LanDeviceListTest, OnlyTheStatusAndTheNeighboursFail) {
  r.devices = {Device("192.168.1.20", "3C:22:FB:00:00:01")};
  // Every auxiliary source fails here, yet the device row still comes back; only the status and
  // the inventory can fail the call.
  r.tags_err = r.hints_err = r.wifi_err = r.static_err = Error("unavailable");
  rules.err = Error("eqos device section not found");
  // With no sampler at all the list is still built; only the rates are left out.
  sampler = nullptr;
  std::string text = Text();
  EXPECT_TRUE(text.starts_with(R"({"result":{"devices":[{"intr":"lan","ip":"192.168.1.20")")) << text;

  // An ARP table without a row for the LAN: no "devices" at all.
  r.inventory_err = Error("exit status 1").With(std::make_shared<const devices::devicelist::NoARPEntryDetail>());
  r.tags_err.reset();
  r.tags = {{.tagName = "t1", .tagTitle = "Guests"}};
  // The tag's unset option is encoded as null, and the reply keeps the tags even though the device
  // list is dropped.
  EXPECT_EQ(Text(), R"({"result":{"dhcpTags":[{"dhcpOption":null,"tagName":"t1","tagTitle":"Guests"}]}})");
  // A LAN that is down, or the status, fails the call with its own text.
  r.inventory_err = Error("exit status 1");
  EXPECT_EQ(Text(), "error: exit status 1");
  // With both the inventory and the status failing, the status text wins, so the status is read
  // before the inventory.
  r.status_err = Error("ubus call network.interface.lan status failed");
  EXPECT_EQ(Text(), "error: ubus call network.interface.lan status failed");
}

TEST_F(LanDeviceListTest, MergesHintWifiAssignmentRatesAndRules) {
  r.devices = {Device("192.168.1.20", "3C:22:FB:00:00:01"), Device("192.168.1.21", "B8:27:EB:AA:BB:CC"),
               Device("192.168.1.22", "00:0A:95:00:00:02"), Device("192.168.1.23", "00:0A:95:00:00:03")};
  r.tags = {{.tagName = "t1"}};
  r.hints = {{"3C:22:FB:00:00:01", {.hostname = "laptop"}}, {"B8:27:EB:AA:BB:CC", {.hostname = "pi"}},
             {"00:0A:95:00:00:02", {.hostname = ""}}};
  r.wifi = {"00:0A:95:00:00:02"};
  // Stored for another address, with a tag and a name; a second record for
  // the same MAC replaces the first; a "-" form never matches.
  r.static_list = {{.assignedIP = "192.168.1.99", .assignedMac = "B8:27:EB:AA:BB:CC", .hostname = "old"},
                   {.assignedIP = "192.168.1.50", .assignedMac = "B8:27:EB:AA:BB:CC", .bindIP = true,
                    .dhcpGateway = "192.168.1.2", .hostname = "raspberrypi", .tagName = "t1", .tagTitle = "Lab"},
                   {.assignedIP = "192.168.1.23", .assignedMac = "00-0A-95-00-00-03", .hostname = "never"}};
  // Only .20 has a sample (rx 1500, tx 0). The .21 entry has no items, so d[1] carries no rate
  // fields; .22 and .23 have no entry at all.
  slots = {{"192.168.1.20", {Slot(0, 1500)}}, {"192.168.1.21", {}}};
  // Blocks are matched by MAC and limits by IP. Any matching rule adds "enabled":true, and
  // "networkAccess":true appears only for a device that is not blocked: compare d[0] (both), d[2]
  // (block only), d[3] (limit only) and d[1] (neither).
  rules.lists.blocks = {{.mac = "3C:22:FB:00:00:01"}, {.mac = "00:0A:95:00:00:02"}};
  rules.lists.limits = {{.comment = "kids", .downloadSpeed = 10, .ip = "192.168.1.20", .uploadSpeed = 2},
                        {.downloadSpeed = 5, .ip = "192.168.1.23", .uploadSpeed = 1}};
  json::Value v = json::ToValue(*List());
  const json::Value& d = v["result"]["devices"];
  // Rows keep the inventory's order, so index 0 to 3 are .20 to .23.
  ASSERT_EQ(d.size(), 4u);
  // A block and a limit: the limit's speeds, no internet; a 0 rate is
  // written as text only.
  EXPECT_EQ(*json::Encode(d[0]),
            R"({"downloadSpeed":1500,"downloadSpeedStr":"1.5 KB/s","hostname":"laptop","intr":"lan",)"
            R"("ip":"192.168.1.20","mac":"3C:22:FB:00:00:01","speedLimit":{"comment":"kids","downloadSpeed":10,)"
            R"("enabled":true,"ip":"192.168.1.20","mac":"3C:22:FB:00:00:01","uploadSpeed":2},)"
            R"("staticAssigned":{"assignedIP":"192.168.1.20","assignedMac":"3C:22:FB:00:00:01"},)"
            R"("uploadSpeedStr":"0 B/s"})");
  // The stored name wins over the hint; the current address and MAC show.
  EXPECT_EQ(*json::Encode(d[1]),
            R"({"hostname":"raspberrypi","intr":"lan","ip":"192.168.1.21","mac":"B8:27:EB:AA:BB:CC",)"
            R"("speedLimit":{"ip":"192.168.1.21","mac":"B8:27:EB:AA:BB:CC","networkAccess":true},)"
            R"("staticAssigned":{"assignedIP":"192.168.1.21","assignedMac":"B8:27:EB:AA:BB:CC","bindIP":true,)"
            R"("dhcpGateway":"192.168.1.2","hostname":"raspberrypi","tagName":"t1","tagTitle":"Lab"}})");
  // Wireless, blocked only; an empty hint name sets nothing.
  EXPECT_EQ(*json::Encode(d[2]),
            R"({"intr":"wifi","ip":"192.168.1.22","mac":"00:0A:95:00:00:02","speedLimit":{"enabled":true,)"
            R"("ip":"192.168.1.22","mac":"00:0A:95:00:00:02"},)"
            R"("staticAssigned":{"assignedIP":"192.168.1.22","assignedMac":"00:0A:95:00:00:02"}})");
  // Limited only; the "-" assignment does not match.
  EXPECT_EQ(*json::Encode(d[3]["speedLimit"]),
            R"({"downloadSpeed":5,"enabled":true,"ip":"192.168.1.23","mac":"00:0A:95:00:00:03","networkAccess":true,)"
            R"("uploadSpeed":1})");
  EXPECT_FALSE(d[3].contains("hostname"));
  // The static-assignment reader was handed exactly the tag list returned by ReadDhcpTags.
  EXPECT_EQ(r.tags_seen, std::vector<std::string>{"t1"});
  // The sampler is asked once per device, in inventory order, including devices without slots.
  EXPECT_EQ(asked, (std::vector<std::string>{"192.168.1.20", "192.168.1.21", "192.168.1.22", "192.168.1.23"}));
}

TEST(LanDeviceHostHints, NameBeforeTheLastDotKeyedByNormalisedMAC) {
  devices::UbusHostHintMap reply = {{" 3c:22:fb:00:00:01 ", devices::UbusHostHintItem{.name = "laptop.lan"}},
                                    {"b8:27:eb:aa:bb:cc", devices::UbusHostHintItem{.name = "a.b.lan"}},
                                    {"00:0a:95:00:00:02", devices::UbusHostHintItem{.name = "laptop"}},
                                    {"00:0a:95:00:00:03", std::nullopt}};
  // Keys are trimmed and upper-cased. The name is cut at its last dot, so "a.b.lan" becomes "a.b"
  // and a dotless "laptop" becomes "". An absent item is dropped, which leaves 3 of the 4 entries.
  auto hints = BuildBestEffortHostHints(reply);
  EXPECT_EQ(hints.size(), 3u);
  EXPECT_EQ(hints["3C:22:FB:00:00:01"].hostname, "laptop");
  EXPECT_EQ(hints["B8:27:EB:AA:BB:CC"].hostname, "a.b");
  EXPECT_EQ(hints["00:0A:95:00:00:02"].hostname, "");
  // A failed host-hint reply gives an empty map rather than an error.
  EXPECT_TRUE(BuildBestEffortHostHints(Fail("ubus: not found")).empty());
}

TEST(LanDeviceWifi, FamilyAbsentOrFailingIsNoAssociation) {
  struct Lister final : devices::WifiAssocLister {
    Result<std::set<std::string>> AssocMacList(const Context&) override {
      if (fail) return Fail("iwinfo failed");
      return std::set<std::string>{"00:0A:95:00:00:02"};
    }
    bool fail = false;
  };
  auto lister = std::make_shared<Lister>();
  Context bg = Context::Background();
  // A null factory, and a factory whose lister is devices::NoWifi(), both read as no associated
  // stations.
  EXPECT_EQ(*NewDefaultWifiAssocReader(nullptr)->ReadWifiAssoc(bg), std::set<std::string>{});
  EXPECT_EQ(*NewDefaultWifiAssocReader([] { return devices::NoWifi(); })->ReadWifiAssoc(bg), std::set<std::string>{});
  // The reader keeps the factory's lister, so flipping fail afterwards changes the next read. A
  // failing lister reads as an empty set, not as an error.
  auto reader = NewDefaultWifiAssocReader([lister] { return lister; });
  EXPECT_EQ(*reader->ReadWifiAssoc(bg), std::set<std::string>{"00:0A:95:00:00:02"});
  lister->fail = true;
  EXPECT_EQ(*reader->ReadWifiAssoc(bg), std::set<std::string>{});
}

}  // namespace
}  // namespace tl::lancontrol
