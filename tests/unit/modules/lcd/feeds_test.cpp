/*
 * Tests the LCD feed builders (LcdSt7789, LcdSimple, GetDiskForLCD) and the DisksAsked query
 * check, all driven through FeedInputs callbacks. Fakes holds one answer per callback as a plain
 * field, and the callbacks read those fields each time they are called, so a test sets fields and
 * then calls Inputs(). By default the root file-system read fails, so no fallback disk appears
 * unless a test sets one. Most replies are checked as whole encoded JSON, which also fixes key
 * order and which keys are left out.
 */
#include "modules/lcd/feeds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "json/json.h"
#include "json/record.h"

namespace tl::lcd {
namespace {

// Encodes a record to compact JSON text so a whole reply, including key order and omitted keys,
// can be compared at once.
std::string Json(const auto& rec) { return *json::Encode(json::ToValue(rec)); }

// The path is "/dev/" plus the name, which is the key that phy is looked up by.
storage::NasDiskInfo Disk(std::string name, bool root, std::string size, std::string used, uint32_t usage) {
  storage::NasDiskInfo d;
  d.name = name;
  d.path = "/dev/" + name;
  d.is_system_root = root;
  d.size_int = std::move(size);
  d.used_int = std::move(used);
  d.usage = usage;
  return d;
}

// Inputs whose answers each test sets; every call is counted.
struct Fakes {
  sysinfo::SystemStatusResponseResult status{.cpu_temperature = 45,
                                              .cpu_usage = 12,
                                              .mem_available_percentage = 70,
                                              .uptime = 3661,
                                              .uptime_human = "1h 1m 1s "};
  Result<NetworkView> net = NetworkView{"192.168.9.2", "", {"1.1.1.1"}, "netSuccess"};
  ForeignView foreign;
  Result<std::vector<traffic::NetworkStatisticsReplyItem>> slots = std::vector<traffic::NetworkStatisticsReplyItem>{};
  Result<std::vector<storage::NasDiskInfo>> disks = std::vector<storage::NasDiskInfo>{};
  std::map<std::string, std::string> phy;
  std::vector<std::string> running;
  // Failing by default, so the root-filesystem fallback only appears in tests that set a view.
  Result<RootFsView> root = Fail("statfs /: no such file");
  int disk_calls = 0;

  // Every callback captures this, so the Fakes object must outlive the returned inputs.
  FeedInputs Inputs() {
    return FeedInputs{
        .system_status = [this](const Context&) -> Result<sysinfo::SystemStatusResponseResult> { return status; },
        .network_status = [this](const Context&) { return net; },
        .foreign_status = [this] { return foreign; },
        .wan_statistic = [this](const Context&) { return slots; },
        .disks = [this](const Context&) { ++disk_calls; return disks; },
        .phy_candidate = [this](const std::string& p) { return phy.contains(p) ? phy[p] : std::string(); },
        .app_running = [this](std::string_view n) { return std::ranges::count(running, n) > 0; },
        .root_fs = [this] { return root; },
    };
  }
};

// Only an empty value or exactly "1" counts as asking for disks; a leading zero, a leading space
// or other truthy words do not.
TEST(DisksAsked, AbsentEmptyOrOneOnly) {
  EXPECT_TRUE(DisksAsked(""));
  EXPECT_TRUE(DisksAsked("1"));
  for (const char* v : {"0", "true", "01", " 1", "yes"}) EXPECT_FALSE(DisksAsked(v)) << v;
}

// Memory 30 is 100 minus the 70 percent available, and temp2 113 is 45*9/5+32. The speeds shown
// match the second slot, 1500 and 999, formatted with a divisor of 1000 as "1.5 KB" and "999 B".
// The disk sizes 2500 and 1000000 become "2.5 KB" and "1.0 MB".
TEST(LcdSt7789, WholeReplyAndItsConstantKeys) {
  Fakes f;
  f.slots = std::vector<traffic::NetworkStatisticsReplyItem>{{.download_speed = 1, .upload_speed = 2},
                                                             {.download_speed = 1500, .upload_speed = 999}};
  f.disks = std::vector{Disk("sda", false, "1000000", "2500", 1)};
  f.phy["/dev/sda"] = "USB-1";
  auto r = LcdSt7789(Context::Background(), true, f.Inputs());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Json(*r),
            R"({"dockerOk":false,"brinmoorOk":false,"time":"","date":"","upload":"999 B","download":"1.5 KB",)"
            R"("cpu":12,"memory":30,"temp1":45,"temp2":113,"ip":"192.168.9.2","disks":[{"name":"sda",)"
            R"("phyCandidate":"USB-1","used":"2.5 KB","total":"1.0 MB","usedInt":"2500","totalInt":"1000000",)"
            R"("isRoot":false,"usedPercent":1}]})");
}

// The disk callback is never called when disks are not asked for, and with no slots both speeds
// are "0".
TEST(LcdSimple, WholeReply) {
  Fakes f;
  f.running = {"dockerd"};
  f.foreign = {.state = 4, .public_ipv4 = "203.0.113.7", .devices = 3};
  auto r = LcdSimple(Context::Background(), false, f.Inputs());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Json(*r),
            R"({"dockerOk":true,"domesticLink":true,"foreignLink":true,"cpu":12,"memory":30,"temp1":45,)"
            R"("devices":3,"netErr":"netSuccess","upload":"0","download":"0","ipv4":"192.168.9.2",)"
            R"("publicIpv4":"203.0.113.7","dnsList":["1.1.1.1"],"uptime":3661,"uptimeHuman":"1h 1m 1s "})");
  EXPECT_EQ(f.disk_calls, 0);
}

// Integer arithmetic truncates toward zero: -1 gives -9/5 = -1 and so 31, 1 gives 9/5 = 1 and so
// 33, and -10 gives -18+32 = 14.
TEST(LcdSt7789, FahrenheitTruncatesTowardZero) {
  struct Case {
    int64_t c, f;
  } cases[] = {{45, 113}, {-10, 14}, {0, 32}, {-1, 31}, {1, 33}};
  for (auto [c, want] : cases) {
    Fakes f;
    f.status.cpu_temperature = c;
    auto r = LcdSt7789(Context::Background(), false, f.Inputs());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->temperature, c);
    EXPECT_EQ(r->fahrenheit_temperature, want) << c;
  }
}

// The ST7789 feed maps each failure to a short code and blanks success and detecting, while the
// simple feed passes the info through. The domestic link is up on netSuccess, or whenever a public
// IPv4 is known. With no outbound IPv4, both feeds report DHCP trouble and the domestic link is
// down even on netSuccess. The foreign link stays false because the foreign state keeps its
// default.
TEST(Feeds, NetErrAndLinkRules) {
  struct Case {
    std::string info, ip, public_ip;
    std::string st7789_err, st7789_ip, simple_err;
    bool domestic;
  } cases[] = {
      {"dnsFailed", "10.0.0.2", "", "DNSFail", "10.0.0.2", "dnsFailed", false},
      {"netFailed", "10.0.0.2", "", "NetFail", "10.0.0.2", "netFailed", false},
      {"softSourceFailed", "10.0.0.2", "", "SoftFail", "10.0.0.2", "softSourceFailed", false},
      {"netSuccess", "10.0.0.2", "", "", "10.0.0.2", "netSuccess", true},
      {"netDetecting", "10.0.0.2", "", "", "10.0.0.2", "netDetecting", false},
      {"netDetecting", "10.0.0.2", "198.51.100.1", "", "10.0.0.2", "netDetecting", true},
      // No outbound IPv4: the simple feed reports the DHCP failure instead.
      {"netSuccess", "", "", "", "DHCP error", "dhcpError", false},
  };
  for (const Case& c : cases) {
    Fakes f;
    f.net = NetworkView{c.ip, "", {}, c.info};
    f.foreign.public_ipv4 = c.public_ip;
    auto a = LcdSt7789(Context::Background(), false, f.Inputs());
    auto b = LcdSimple(Context::Background(), false, f.Inputs());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->net_err, c.st7789_err) << c.info;
    EXPECT_EQ(a->ip, c.st7789_ip) << c.info;
    EXPECT_EQ(b->net_err, c.simple_err) << c.info;
    EXPECT_EQ(b->ipv4, c.ip);
    EXPECT_EQ(b->domestic_link, c.domestic) << c.info << " " << c.public_ip;
    EXPECT_FALSE(b->foreign_link);
  }
}

TEST(Feeds, SpeedsDefaultToZeroWithoutSlotsOrOnFailure) {
  for (bool fail : {false, true}) {
    Fakes f;
    if (fail) f.slots = Fail("sampler gone");
    auto a = LcdSt7789(Context::Background(), false, f.Inputs());
    auto b = LcdSimple(Context::Background(), false, f.Inputs());
    ASSERT_TRUE(a && b);
    // Concatenating all four speeds checks in one comparison that each one is "0".
    EXPECT_EQ(a->upload + a->download + b->upload + b->download, "0000");
  }
}

// Network and disk failures come back with their own text. The disk failure only matters when
// disks are asked for.
TEST(Feeds, StatusNetworkAndDiskFailuresFailTheFeed) {
  Fakes f;
  f.net = Fail("network status down");
  EXPECT_EQ(LcdSt7789(Context::Background(), false, f.Inputs()).error().text(), "network status down");
  EXPECT_EQ(LcdSimple(Context::Background(), false, f.Inputs()).error().text(), "network status down");
  Fakes g;
  g.disks = Fail("lsblk failed");
  EXPECT_EQ(LcdSt7789(Context::Background(), true, g.Inputs()).error().text(), "lsblk failed");
  EXPECT_EQ(LcdSimple(Context::Background(), true, g.Inputs()).error().text(), "lsblk failed");
  // Disks not asked for: the list is never read.
  EXPECT_TRUE(LcdSimple(Context::Background(), false, g.Inputs()));
}

// The system root sorts first, then the rest by name. "12abc" and an empty string both become 0,
// while "-5" is kept. The value 8000000000 prints as "8.0 GB", and phyCandidate is omitted
// whenever the lookup is empty.
TEST(DiskList, SystemDiskFirstThenByNameAndUnparsableSizesAreZero) {
  Fakes f;
  f.disks = std::vector{Disk("sdc", false, "12abc", "", 0), Disk("sda", false, "4000", "1000", 25),
                        Disk("sdb", true, "8000000000", "-5", 50)};
  f.phy["/dev/sda"] = "SATA-2";  // sdb's and sdc's script runs fail
  auto l = GetDiskForLCD(Context::Background(), true, f.Inputs());
  ASSERT_TRUE(l);
  EXPECT_EQ(Json(*l),
            R"([{"name":"sdb","used":"-5 B","total":"8.0 GB","usedInt":"-5","totalInt":"8000000000","isRoot":true,)"
            R"("usedPercent":50},{"name":"sda","phyCandidate":"SATA-2","used":"1.0 KB","total":"4.0 KB",)"
            R"("usedInt":"1000","totalInt":"4000","isRoot":false,"usedPercent":25},{"name":"sdc","used":"0 B",)"
            R"("total":"0 B","usedInt":"0","totalInt":"0","isRoot":false,"usedPercent":0}])");
  auto plain = GetDiskForLCD(Context::Background(), false, f.Inputs());
  ASSERT_TRUE(plain);
  // With the flag false the list is still built, but sda gets no phyCandidate.
  EXPECT_EQ((*plain)[1].phy_candidate, "");
}

// Total is 1000*4096+1 = 4096001 and used is (1000-250)*4096+1 = 3072001. usedPercent is 75, which
// matches 750 of 1000 blocks. When statfs also fails, the list is empty and the feed omits "disks"
// altogether.
TEST(DiskList, NoDiskFallsBackToTheRootFileSystemPlusOne) {
  Fakes f;
  f.root = RootFsView{.blocks = 1000, .available = 250, .block_size = 4096};
  auto l = GetDiskForLCD(Context::Background(), true, f.Inputs());
  ASSERT_TRUE(l);
  EXPECT_EQ(Json(*l), R"([{"name":"Root","used":"3.1 MB","total":"4.1 MB","usedInt":"3072001",)"
                      R"("totalInt":"4096001","isRoot":true,"usedPercent":75}])");
  // statfs failing: no entry, so the feed leaves "disks" out.
  Fakes g;
  auto r = LcdSt7789(Context::Background(), true, g.Inputs());
  ASSERT_TRUE(r);
  EXPECT_EQ(Json(*r).find("disks"), std::string::npos);
}

}  // namespace
}  // namespace tl::lcd
