/*
 * Tests turning an ARP-style table into device entries, and the Service that asks its Reader for
 * the LAN interface name and then for that interface's rows. FakeReader stands in for the reader,
 * so the Service's call order and its passing-on of errors can be checked. The default reader runs
 * over temporary table files whose names carry the process id, and the test deletes them once it
 * reaches its end.
 */
#include "devices/network_device_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "json/record.h"

namespace tl::devices {
namespace {

// Of the five data rows, the expected list keeps only the two with flags 0x2 and exactly six
// columns. The header, the 0x0 row with a zero MAC, the 0x6 row and the seven-column row are all
// dropped.
TEST(NetworkDeviceList, ParseKeepsCompleteEntriesInTableOrder) {
  const std::string arp =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.20     0x1         0x2         aa:bb:cc:dd:ee:20     *        br-lan\n"
      "192.168.1.21     0x1         0x0         00:00:00:00:00:00     *        br-lan\n"
      "192.168.1.22     0x1         0x6         aa:bb:cc:dd:ee:22     *        br-lan\n"
      "192.168.1.10     0x1         0x2         AA:bb:cc:dd:ee:10     *        br-lan\n"
      "192.168.1.23     0x1         0x2         aa:bb:cc:dd:ee:23     *        br-lan extra\n";
  // .10 stays after .20 as in the table, so parsing does not sort, and every MAC comes back
  // upper-cased.
  const std::vector<DeviceInfo> want = {{.ipv4addr = "192.168.1.20", .mac = "AA:BB:CC:DD:EE:20"},
                                        {.ipv4addr = "192.168.1.10", .mac = "AA:BB:CC:DD:EE:10"}};
  EXPECT_EQ(devicelist::ParseARPDeviceList(arp), want);
  // Empty text yields an empty list, not an error.
  EXPECT_TRUE(devicelist::ParseARPDeviceList("").empty());
}

// Each field is returned as it stands and can be set to a failure between calls. asked records
// which device the ARP read was given.
struct FakeReader : devicelist::Reader {
  Result<std::string> dev = std::string("br-lan");
  Result<std::string> arp = std::string("10.0.0.2 0x1 0x2 aa:bb:cc:dd:ee:02 * br-lan\n");
  std::string asked;
  Result<std::string> ReadARPForInterface(const Context&, const std::string& device) override {
    asked = device;
    return arp;
  }
  Result<std::string> ReadLANInterfaceName(const Context&) override { return dev; }
};

// A ReadARPForInterface failure reaches the caller unchanged, and an interface-name failure stops
// List before any ARP read.
TEST(NetworkDeviceList, ServiceReadsTheLANDeviceThenItsEntriesAndPassesErrorsOn) {
  auto reader = std::make_shared<FakeReader>();
  devicelist::Service svc(reader);
  auto list = svc.List(Context::Background());
  ASSERT_TRUE(list);
  // The name from ReadLANInterfaceName is what gets passed to ReadARPForInterface.
  EXPECT_EQ(reader->asked, "br-lan");
  EXPECT_EQ(json::Encode(json::ToValue(DeviceListResponse{*list})).value(),
            R"({"result":{"devices":[{"ipv4addr":"10.0.0.2","mac":"AA:BB:CC:DD:EE:02"}]}})");
  // An empty response encodes its devices as [], not null.
  EXPECT_EQ(json::Encode(json::ToValue(DeviceListResponse{})).value(), R"({"result":{"devices":[]}})");

  reader->arp = Fail("exit status 1");  // grep found no line
  auto empty = svc.List(Context::Background());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "exit status 1");

  // asked is cleared so that an empty value at the end proves the ARP read never ran.
  reader->dev = Fail("exit status 1");  // LAN down
  reader->asked.clear();
  EXPECT_FALSE(svc.List(Context::Background()));
  EXPECT_EQ(reader->asked, "");
}

// The real reader over a table file: the device column must equal the name,
// whatever the name holds.
TEST(NetworkDeviceList, ReaderMatchesTheDeviceColumnExactly) {
  // The process id keeps concurrent test runs from sharing one file.
  auto path = std::filesystem::temp_directory_path() / ("tl-arp-" + std::to_string(::getpid()));
  {
    std::ofstream(path) << "IP address       HW type     Flags       HW address            Mask     Device\n"
                           "192.168.1.20     0x1         0x2         aa:bb:cc:dd:ee:20     *        br-lan\n"
                           "192.168.10.2     0x1         0x2         aa:bb:cc:dd:ee:10     *        br-lan.10\n"
                           "10.0.1.2         0x1         0x2         aa:bb:cc:dd:ee:01     *        eth001\n"
                           "10.0.0.2         0x1         0x2         aa:bb:cc:dd:ee:02     *        eth0.1\n"
                           "10.0.3.2         0x1         0x2         aa:bb:cc:dd:ee:03     *        wl[0]\n"
                           "10.0.4.2         0x1         0x2         aa:bb:cc:dd:ee:04     *        it's\n";
  }
  devicelist::defaultNetworkDeviceListReader reader(path.string());
  struct Case {
    std::string device;
    std::string want_ip;  // empty: no row, the read fails as an empty LAN does
  };
  // A dot, brackets or a quote in the name are taken literally: "br.lan" does not match "br-lan",
  // and "[" matches nothing. A match must be the whole column, so "eth0" matches neither "eth0.1"
  // nor "eth001".
  const std::vector<Case> cases = {
      {"br-lan", "192.168.1.20"}, {"br.lan", ""},       {"eth0.1", "10.0.0.2"}, {"wl[0]", "10.0.3.2"},
      {"it's", "10.0.4.2"},       {"br-lan.10", "192.168.10.2"}, {"eth0", ""}, {"[", ""},
  };
  for (const auto& c : cases) {
    auto text = reader.ReadARPForInterface(Context::Background(), c.device);
    if (c.want_ip.empty()) {
      ASSERT_FALSE(text) << c.device;
      EXPECT_EQ(text.error().text(), "exit status 1") << c.device;
      // A miss carries NoARPEntryDetail, so callers can tell an empty LAN from a failed read.
      EXPECT_NE(text.error().Find<devicelist::NoARPEntryDetail>(), nullptr) << c.device;
      continue;
    }
    ASSERT_TRUE(text) << c.device << ": " << text.error().text();
    auto rows = devicelist::ParseARPDeviceList(*text);
    // Exactly one row parses from the returned text, so no other interface's rows are included.
    ASSERT_EQ(rows.size(), 1u) << c.device << ": " << *text;
    EXPECT_EQ(rows[0].ipv4addr, c.want_ip) << c.device;
  }
  std::filesystem::remove(path);
}

// A table that cannot be read is its read error, never the "no entry" of an
// empty LAN; a table with only the header is that empty LAN.
TEST(NetworkDeviceList, UnreadableTableIsNotAnEmptyLAN) {
  auto dir = std::filesystem::temp_directory_path() / ("tl-arp-dir-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // A header-only table is the empty-LAN case and fails like a miss.
    std::ofstream(dir / "arp") << "IP address       HW type     Flags       HW address            Mask     Device\n";
  }
  auto empty = devicelist::defaultNetworkDeviceListReader((dir / "arp").string())
                   .ReadARPForInterface(Context::Background(), "br-lan");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "exit status 1");
  EXPECT_NE(empty.error().Find<devicelist::NoARPEntryDetail>(), nullptr);

  // A missing path and a directory each fail with an error naming the path, without the "exit
  // status 1" text and without NoARPEntryDetail.
  for (const auto& unreadable : {dir / "missing", dir}) {  // absent; a directory
    auto r = devicelist::defaultNetworkDeviceListReader(unreadable.string())
                 .ReadARPForInterface(Context::Background(), "br-lan");
    ASSERT_FALSE(r) << unreadable;
    EXPECT_NE(r.error().text(), "exit status 1") << unreadable;
    EXPECT_NE(r.error().text().find(unreadable.string()), std::string::npos) << r.error().text();
    EXPECT_EQ(r.error().Find<devicelist::NoARPEntryDetail>(), nullptr) << unreadable;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tl::devices
