// The lsblk reader and the disk status list over lsblk documents, with
// fakes of the marker, RAID and SMART readers.
#include "storage/disk_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "common/result_matchers.h"
#include "fakes/ports/fake_command_runner.h"
#include "json/json.h"
#include "storage/disk_inventory.h"

namespace tl::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ErrorIs;
using testing::IsOk;

// ---- lsblk document builders ----
std::string Part(const std::string& name, uint64_t size, const std::string& mp = "", const std::string& fstype = "",
                 const std::string& fsused = "null", const std::string& label = "") {
  // Empty strings become JSON null and others are quoted; fsused is inserted raw, so a case can
  // give a number, a quoted string or null.
  auto text = [](const std::string& s) { return s.empty() ? std::string("null") : "\"" + s + "\""; };
  // Each partition has a null UUID and a path built from its name.
  return R"({"name":")" + name + R"(","mountpoint":)" + text(mp) + R"(,"uuid":null,"ro":false,"size":)" +
         std::to_string(size) + R"(,"type":"part","fstype":)" + text(fstype) + R"(,"fssize":null,"fsused":)" +
         fsused + R"(,"fsuse%":null,"path":"/dev/)" + name + R"(","label":)" + text(label) + "}";
}
// Vendor, model and serial are fixed ("ATA  ", "Disk", "S1"), and an empty pttype or tran becomes
// null. extra is spliced in after tran, so a case can add keys such as fstype or mountpoint to the
// whole device.
std::string Disk(const std::string& name, uint64_t size, std::vector<std::string> parts = {},
                 const std::string& pttype = "gpt", const std::string& tran = "sata", const std::string& type = "disk",
                 const std::string& extra = "") {
  std::string children;
  for (const auto& p : parts) children += (children.empty() ? "" : ",") + p;
  return R"({"name":")" + name + R"(","mountpoint":null,"ro":false,"size":)" + std::to_string(size) +
         R"(,"type":")" + type + R"(","fstype":null,"vendor":"ATA  ","model":"Disk","serial":"S1","path":"/dev/)" +
         name + R"(","pttype":)" + (pttype.empty() ? "null" : "\"" + pttype + "\"") + R"(,"tran":)" +
         (tran.empty() ? "null" : "\"" + tran + "\"") + extra + R"(,"children":[)" + children + "]}";
}
// Wraps the devices in the blockdevices array that the reader parses.
std::string Doc(std::vector<std::string> devices) {
  std::string all;
  for (const auto& d : devices) all += (all.empty() ? "" : ",") + d;
  return R"({"blockdevices":[)" + all + "]}";
}

// 1 << 20 fits in int, while the GiB constant needs an unsigned long long shift.
constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kGiB = 1ull << 30;

// ---- fakes ----
class DocInventory final : public DiskInventoryReader {
 public:
  explicit DocInventory(std::string doc) : doc_(std::move(doc)) {}
  // Parses the stored document on each call, so decoding errors surface from List.
  Result<std::vector<DiskInfo>> List(const Context&) override { return ParseLSBLKDisks(doc_); }

 private:
  std::string doc_;
};

// Mount points of the system (/boot, /rom, /overlay) mark system roots.
class RootMarker final : public PartitionMarker {
 public:
  // Records every partition it is asked about. It marks both the partition and its disk as system
  // when the mount point is /boot, /rom or /overlay.
  void Mark(const Context&, NasDiskInfo& disk, PartitionInfo& part) override {
    marked.push_back(part.name);
    if (part.mount_point == "/boot" || part.mount_point == "/rom" || part.mount_point == "/overlay") {
      part.is_system_root = disk.is_system_root = true;
    }
  }
  std::vector<std::string> marked;
};

class MapRaid final : public RAIDMemberReader {
 public:
  // Unknown names get "".
  std::string RAIDMember(const Context&, std::string_view name) override {
    auto it = members.find(std::string(name));
    return it == members.end() ? "" : it->second;
  }
  std::map<std::string, std::string> members;
};

// name: "used/total/usage [child(size) ...]" with S for a system disk.
std::string Summary(const std::vector<NasDiskInfo>& disks) {
  std::string out;
  for (const auto& d : disks) {
    // Example output: "sda(S) GPT 1048576/100.0 MiB/1 [sda1(104857600)]".
    out += (out.empty() ? "" : "; ") + d.name + (d.is_system_root ? "(S)" : "") + " " + d.part_label_type + " " +
           d.used_int + "/" + d.total + "/" + std::to_string(d.usage) + " [";
    for (size_t i = 0; i < d.childrens.size(); ++i) {
      out += (i ? " " : "") + d.childrens[i].name + "(" + d.childrens[i].size_int + ")";
    }
    out += "]";
  }
  return out;
}

// Runs the service with the root marker and the RAID map but no SMART reader, passing any list
// error through.
Result<std::string> ListSummary(const std::string& doc, std::map<std::string, std::string> raid = {}) {
  DocInventory inv(doc);
  RootMarker marker;
  MapRaid r;
  r.members = std::move(raid);
  auto disks = DiskStatusService(inv, &marker, &r, nullptr).List(Context::Background());
  if (!disks) return Fail(disks.error());
  return Summary(*disks);
}

TEST(DiskStatusList, KeepsAndDropsDisksAndPartitions) {
  struct Case {
    const char* what;
    std::string doc;
    std::map<std::string, std::string> raid;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"1e9 bytes is listed, one byte less is not; only whole disks count",
       Doc({Disk("sda", 1'000'000'000), Disk("sdb", 999'999'999), Disk("loop0", 2 * kGiB, {}, "", "", "loop"),
            Disk("sr0", 2 * kGiB, {}, "", "sata", "rom")}),
       {},
       "sda GPT 0/0 B/0 []"},
      {"a small system disk stays; no free space within 1 GiB",
       Doc({Disk("sda", 999'999'999, {Part("sda1", 100 * kMiB, "/boot", "ext4", "1048576")})}), {},
       "sda(S) GPT 1048576/100.0 MiB/1 [sda1(104857600)]"},
      {"64 MiB stays; smaller, \"kernel\" and /rom are hidden but counted",
       Doc({Disk("sda", 4 * kGiB,
                 {Part("sda1", 64 * kMiB, "", "ext4"), Part("sda2", 64 * kMiB - 1, "", "ext4"),
                  Part("sda3", 100 * kMiB, "", "", "null", "kernel"),
                  Part("sda4", 100 * kMiB, "/mnt/x", "ext4", "\"52428800\"")})}),
       {},
       "sda GPT 52428800/328.0 MiB/15 [sda1(67108864) sda4(104857600)]"},
      {"/rom marks the system disk but is never listed; free space beyond 1 GiB",
       Doc({Disk("sda", 1 * kGiB + 200 * kMiB + 1,
                 {Part("sda1", 100 * kMiB, "/rom", "squashfs", "104857600"), Part("sda2", 100 * kMiB, "/overlay", "ext4")})}),
       {},
       "sda(S) GPT 104857600/200.0 MiB/50 [sda2(104857600) Free Space(1073741825)]"},
      {"exactly 1 GiB free: no entry",
       Doc({Disk("sda", 1 * kGiB + 100 * kMiB, {Part("sda1", 100 * kMiB, "/boot", "ext4")})}), {},
       "sda(S) GPT 0/100.0 MiB/0 [sda1(104857600)]"},
      {"RAID members are dropped unless they hold the system",
       Doc({Disk("sda", 2 * kGiB, {Part("sda1", 100 * kMiB, "/boot", "ext4")}), Disk("sdb", 2 * kGiB)}),
       {{"sda", "Raid Member: md0 "}, {"sdb", "Raid Member: md0 "}},
       "sda(S) GPT 0/100.0 MiB/0 [sda1(104857600) Free Space(2042626048)]"},
      {"a file system on the whole device is its own LOOP partition",
       Doc({Disk("sdc", 2 * kGiB, {}, "", "usb", "disk", R"(,"fstype":"ext4")")}), {},
       "sdc LOOP 0/2.0 GiB/0 [sdc(2147483648)]"},
      {"a LOOP system disk without a kept partition is dropped; active swap is skipped",
       Doc({Disk("sdd", 2 * kGiB, {}, "", "usb", "disk", R"(,"fstype":"squashfs","mountpoint":"/rom")"),
            R"({"name":"zram0","mountpoint":"[SWAP]","ro":false,"size":2147483648,"type":"disk","fstype":"swap"})"}),
       {},
       ""},
  };
  for (const auto& c : cases) {
    auto got = ListSummary(c.doc, c.raid);
    ASSERT_THAT(got, IsOk()) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(DiskStatusList, FullRecordAndMarkerCalls) {
  // "dos" prints as MBR, and an empty tran becomes null.
  DocInventory inv(Doc({Disk("sda", 2 * kGiB,
                             {Part("sda1", 100 * kMiB, "/mnt/data", "ext4", "\"1048576\""),
                              Part("sda2", 100 * kMiB, "/mnt/swap", "swap"), Part("sda3", 100 * kMiB, "/mnt/u"),
                              Part("sda4", 100 * kMiB)}, "dos", "")}));
  RootMarker marker;
  auto disks = DiskStatusService(inv, &marker, nullptr, nullptr).List(Context::Background());
  ASSERT_THAT(disks, IsOk());
  // Swap and unmounted partitions are not probed.
  EXPECT_THAT(marker.marked, ElementsAre("sda1", "sda3"));
  json::Value v = *disks;
  // A quoted fsused decodes like a number, giving 1.0 MiB and usage 1. A mounted partition without
  // fstype shows "unknown" and an unmounted one "No FileSystem". Usage appears only where it is
  // non-zero, and the vendor's trailing spaces are trimmed.
  EXPECT_EQ(json::Encode(v).value_or(""),
            R"([{"childrens":[)"
            R"({"filesystem":"ext4","mountPoint":"/mnt/data","name":"sda1","path":"/dev/sda1","sizeInt":"104857600",)"
            R"("total":"100.0 MiB","usage":1,"used":"1.0 MiB"},)"
            R"({"filesystem":"swap","mountPoint":"/mnt/swap","name":"sda2","path":"/dev/sda2","sizeInt":"104857600",)"
            R"("total":"100.0 MiB","used":"0 B"},)"
            R"({"filesystem":"unknown","mountPoint":"/mnt/u","name":"sda3","path":"/dev/sda3","sizeInt":"104857600",)"
            R"("total":"100.0 MiB","used":"0 B"},)"
            R"({"filesystem":"No FileSystem","name":"sda4","path":"/dev/sda4","sizeInt":"104857600",)"
            R"("total":"100.0 MiB","used":"0 B"}],)"
            R"("members":null,"name":"sda","partLabelType":"MBR","path":"/dev/sda","size":"2.0 GiB",)"
            R"("sizeInt":"2147483648","total":"400.0 MiB","used":"1.0 MiB","usedInt":"1048576",)"
            R"("venderModel":"ATA Disk S1"}])");
  // A transport makes any disk "external".
  DocInventory usb(Doc({Disk("sdb", 2 * kGiB, {}, "gpt", "usb")}));
  auto ext = DiskStatusService(usb, nullptr, nullptr, nullptr).List(Context::Background());
  ASSERT_THAT(ext, IsOk());
  EXPECT_TRUE(ext->at(0).is_external_disk);
}

TEST(LsblkReader, DecodingErrorsFailTheList) {
  // A string ro, a string size, non-JSON text and a numeric ro each fail decoding; the last case
  // shows such an error failing the whole status list.
  EXPECT_THAT(ParseLSBLKDisks(R"({"blockdevices":[{"name":"sda","ro":"0","size":1}]})"), ErrorIs(::testing::_));
  EXPECT_THAT(ParseLSBLKDisks(R"({"blockdevices":[{"name":"sda","size":"1"}]})"), ErrorIs(::testing::_));
  EXPECT_THAT(ParseLSBLKDisks("lsblk: not json"), ErrorIs(::testing::_));
  DocInventory bad(R"({"blockdevices":[{"name":"sda","ro":1}]})");
  EXPECT_FALSE(DiskStatusService(bad, nullptr, nullptr, nullptr).List(Context::Background()));
}

TEST(LsblkReader, ToUint64AndDisplayName) {
  struct Case {
    const char* json;
    uint64_t want;
  };
  // Numbers are truncated toward zero and the full uint64 range is kept. A quoted string counts
  // only when it is all digits; other strings, negatives, null, booleans and arrays give 0.
  for (const Case& c : std::vector<Case>{{"12", 12},
                                         {"12.9", 12},
                                         {"18446744073709551615", 18446744073709551615ull},
                                         {"\"4096\"", 4096},
                                         {"\"4k\"", 0},
                                         {"\"-1\"", 0},
                                         {"null", 0},
                                         {"true", 0},
                                         {"[1]", 0}}) {
    EXPECT_EQ(toUint64(*json::Parse(c.json)), c.want) << c.json;
  }
  // Each part is trimmed and the parts are joined by single spaces. An empty middle part leaves
  // two spaces, empty vendor and model give "" even with a serial, and edge spaces left by empty
  // parts are dropped.
  EXPECT_EQ(DisplayName(" WD ", " Blue ", " X1 "), "WD Blue X1");
  EXPECT_EQ(DisplayName("", "", "X1"), "");
  EXPECT_EQ(DisplayName("WD", "", "X1"), "WD  X1");
  EXPECT_EQ(DisplayName("", "Blue", ""), "Blue");
}

TEST(LsblkReader, RunsLsblkWithinTenSeconds) {
  struct Watch final : ports::CommandRunner {
    ports::CommandResult Run(const Context&, const std::vector<std::string>&, const ports::RunSpec&) override {
      return {};
    }
    ports::CommandResult RunCombined(const Context&, const std::vector<std::string>&,
                                     const ports::RunSpec&) override {
      return {};
    }
    // Captures the command lines and the context deadline, then answers with a one-disk document.
    ports::CommandResult Batch(const Context& ctx, const std::vector<std::string>& lines, unsigned) override {
      this->lines = lines;
      deadline = ctx.Deadline();
      return {.out = Doc({Disk("sda", 2 * kGiB)}), .err = "", .status = Ok()};
    }
    std::vector<std::string> lines;
    std::optional<MonoTime> deadline;
  } watch;
  // The reader sends one lsblk line asking for JSON with sizes in bytes (-b), with a deadline
  // between 9 and 10 seconds ahead.
  auto disks = getDiskInfo(Context::Background(), watch);
  ASSERT_THAT(disks, IsOk());
  EXPECT_THAT(watch.lines, ElementsAre("lsblk --output NAME,MOUNTPOINT,UUID,RO,SIZE,TYPE,FSTYPE,FSSIZE,FSUSED,"
                                       "FSUSE%,VENDOR,MODEL,PATH,PTTYPE,TRAN,SERIAL,LABEL --json -b"));
  ASSERT_TRUE(watch.deadline.has_value());
  EXPECT_LE(*watch.deadline - MonoTime::clock::now(), std::chrono::seconds(10));
  EXPECT_GT(*watch.deadline - MonoTime::clock::now(), std::chrono::seconds(9));

  fakes::FakeCommandRunner failing;
  // A failing command status becomes the reader's error as it is.
  failing.Answer(std::string(kLsblkStatusCommand), {.out = "", .err = "", .status = Fail("signal: killed")});
  EXPECT_THAT(getDiskInfo(Context::Background(), failing), ErrorIs("signal: killed"));
}

TEST(DiskStatusList, SmartWarning) {
  struct Smart final : SMARTReader {
    // Counts each configuration read, so the test can check how often one happens.
    Result<std::optional<SmartMonitoring>> Config(const Context&) override {
      ++reads;
      if (!config_ok) return Fail("smartd.conf文件不存在");
      return config;
    }
    Result<std::string> Health(const Context&, std::string_view) override {
      // An empty scripted health stands for an unreadable one.
      if (health.empty()) return Fail("exit status 2");
      return health;
    }
    bool config_ok = true;
    std::optional<SmartMonitoring> config;
    std::string health;
    int reads = 0;
  };
  struct Case {
    const char* what;
    bool config_ok;
    std::optional<SmartMonitoring> config;
    std::string health;
    bool want;
  };
  const SmartMonitoring on{.enable = true, .device_paths = {"/dev/sda"}};
  // A warning needs monitoring enabled, the disk's path in the watched list and a health other
  // than PASSED, unreadable health included. A missing or failing configuration gives no warning,
  // and the list still succeeds.
  for (const Case& c : std::vector<Case>{
           {"failing health", true, on, "FAILED", true},
           {"health unreadable", true, on, "", true},
           {"passed", true, on, "PASSED", false},
           {"monitoring off", true, SmartMonitoring{.enable = false, .device_paths = {"/dev/sda"}}, "FAILED", false},
           {"disk not watched", true, SmartMonitoring{.enable = true, .device_paths = {"/dev/sdb"}}, "FAILED", false},
           {"no configuration", true, std::nullopt, "FAILED", false},
           {"configuration error", false, on, "FAILED", false},
       }) {
    // sdc is never in the watched list, so it never warns.
    DocInventory inv(Doc({Disk("sda", 2 * kGiB), Disk("sdc", 2 * kGiB)}));
    Smart smart;
    smart.config_ok = c.config_ok;
    smart.config = c.config;
    smart.health = c.health;
    auto disks = DiskStatusService(inv, nullptr, nullptr, &smart).List(Context::Background());
    ASSERT_THAT(disks, IsOk()) << c.what;
    EXPECT_EQ(disks->at(0).smart_warning, c.want) << c.what;
    EXPECT_FALSE(disks->at(1).smart_warning) << c.what;
    EXPECT_EQ(smart.reads, 2) << c.what;  // read afresh for every disk
  }
}

}  // namespace
}  // namespace tl::storage
