/*
 * Checks the parsers that turn command output into disk records: parted's machine-readable listing
 * (from captured fixture files and inline text), mdstat membership, mount lines, df lines, mdadm
 * detail output and the disk-name rule. Records are compared field by field or through their JSON
 * encoding, so the JSON key names and which keys are left out are part of what is checked.
 */
#include "storage/disk_parsers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json/json.h"

namespace tl::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Output of `parted -s -m /dev/loopN unit s print free`, captured on loop
// devices: gpt (names, raid flag, free areas), mbr (boot flag, swap), whole
// (ext4 on the whole device), blank (no label: parted exits 1).
std::string Captured(const std::string& name) {
  // If the fixture cannot be opened, nothing is read and the result is an empty string, which then
  // fails the comparisons instead of throwing.
  std::ifstream in(std::string(TL_SOURCE_DIR) + "/tests/unit/storage/testdata/parted_" + name + ".txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Json(const auto& rec) {
  json::Value v = rec;
  // An encoding failure becomes a fixed text so it shows up as a mismatch, not a crash.
  return json::Encode(v).value_or("<encode failed>");
}

TEST(BuildDiskInfoFromParted, GptWithNamesRaidFlagAndFreeAreas) {
  // false leaves out free areas, so only the two partitions remain.
  NasDiskInfo d = BuildDiskInfoFromParted("loop0", false, Captured("gpt"));
  EXPECT_EQ(d.name, "loop0");
  EXPECT_EQ(d.path, "/dev/loop0");
  EXPECT_EQ(d.part_label_type, "GPT");
  EXPECT_EQ(d.tran_name, "loopback");
  EXPECT_EQ(d.vender_model, "Loopback device");
  EXPECT_EQ(d.size_int, "1258291200");
  // 1258291200 / 2^30 is about 1.17, shown with one decimal as 1.2 GiB.
  EXPECT_EQ(d.size, "1.2 GiB");
  ASSERT_EQ(d.childrens.size(), 2u);
  // Sectors 2048 to 1228799 inclusive make 1226752 × 512 = 628097024 bytes, exactly 599.0 MiB; an
  // empty filesystem reads "No FileSystem".
  EXPECT_EQ(Json(d.childrens[0]),
            R"({"filesystem":"No FileSystem","name":"loop0p1","number":1,"secEnd":1228799,"secStart":2048,)"
            R"("sizeInt":"628097024","total":"599.0 MiB"})");
  EXPECT_EQ(d.childrens[1].name, "loop0p2");
  EXPECT_TRUE(d.childrens[1].is_raid_on);
  EXPECT_FALSE(d.childrens[0].is_raid_on);

  NasDiskInfo free = BuildDiskInfoFromParted("loop0", true, Captured("gpt"));
  // true interleaves the free areas with the partitions in disk order, giving five children.
  ASSERT_EQ(free.childrens.size(), 5u);
  // Free areas keep sectors and size but have no name, number or path.
  EXPECT_EQ(Json(free.childrens[0]),
            R"({"filesystem":"Free Space","secEnd":2047,"secStart":34,"sizeInt":"1031168","total":"1007.0 KiB"})");
  EXPECT_EQ(free.childrens[2].filesystem, "Free Space");
  EXPECT_EQ(free.childrens[3].name, "loop0p2");
}

TEST(BuildDiskInfoFromParted, MsdosBootFlagAndSwap) {
  NasDiskInfo d = BuildDiskInfoFromParted("loop1", false, Captured("mbr"));
  EXPECT_EQ(d.part_label_type, "MBR");
  ASSERT_EQ(d.childrens.size(), 2u);
  EXPECT_EQ(d.childrens[0].name, "loop1p1");
  EXPECT_EQ(d.childrens[0].filesystem, "No FileSystem");  // fs and name empty, flags "boot"
  EXPECT_EQ(d.childrens[1].filesystem, "linux-swap(v1)");
  EXPECT_EQ(d.childrens[1].number, 2u);
}

TEST(BuildDiskInfoFromParted, WholeDeviceAndBlankDevice) {
  NasDiskInfo whole = BuildDiskInfoFromParted("loop2", false, Captured("whole"));
  // A filesystem on the whole device gives the label type LOOP and one child named after the disk
  // itself, with no secStart or number key in its JSON.
  EXPECT_EQ(whole.part_label_type, "LOOP");
  ASSERT_EQ(whole.childrens.size(), 1u);
  EXPECT_EQ(Json(whole.childrens[0]),
            R"({"filesystem":"ext4","name":"loop2","secEnd":2252799,"sizeInt":"1153433600","total":"1.1 GiB"})");

  NasDiskInfo blank = BuildDiskInfoFromParted("loop3", true, Captured("blank"));
  // With no label the type is UNKNOWN, yet size and model still come from the disk line; members
  // encodes as null.
  EXPECT_EQ(Json(blank), R"({"childrens":[],"members":null,"name":"loop3","partLabelType":"UNKNOWN",)"
                         R"("path":"/dev/loop3","size":"64.0 MiB","sizeInt":"67108864",)"
                         R"("tranName":"loopback","venderModel":"Loopback device"})");

  // No output at all: only the name.
  EXPECT_EQ(Json(BuildDiskInfoFromParted("sdz", true, "")), R"({"childrens":[],"members":null,"name":"sdz"})");
}

// The disk line sets a 4096-byte sector, so 8192s gives 33554432 bytes.
TEST(BuildDiskInfoFromParted, EdgeRows) {
  const std::string text =
      "BYT;\n"
      "1:2048s:4095s:2048s:ext4::;\n"  // before the disk line: no sector size yet
      "/dev/sda:8192s:scsi:4096:4096:gpt:ATA Disk:;\n"
      "\n"
      "2:xs:s12s:2048s:::raid, lvm;\n"  // unparsable sectors count 0
      "3:4096s:8191s:4096s:ext4:data:legacy_boot, raid;\n"
      "no-digit:1:2;\n"
      "/dev/sdaa:1s:scsi:512:512:gpt:other:;\n";  // another disk's line is no disk line of sda
  NasDiskInfo d = BuildDiskInfoFromParted("sda", false, text);
  EXPECT_EQ(d.size_int, "33554432");
  EXPECT_EQ(d.vender_model, "ATA Disk");
  // The blank line, the line without a leading digit and the /dev/sdaa line add no children, and
  // sdaa's model does not replace sda's.
  ASSERT_EQ(d.childrens.size(), 3u);
  EXPECT_EQ(d.childrens[0].name, "sda1");
  // This row comes before the disk line, so with no sector size yet its size is 0, shown as "0 B".
  EXPECT_EQ(d.childrens[0].size_int, "0");
  EXPECT_EQ(d.childrens[0].total, "0 B");
  EXPECT_EQ(d.childrens[1].name, "sda2");
  EXPECT_EQ(d.childrens[1].sec_start, 0u);
  EXPECT_EQ(d.childrens[1].sec_end, 12u);  // "s12s" loses its s on both sides
  // The size field 2048s still counts at 4096 bytes, giving 8388608, even though its start and end
  // fields are broken.
  EXPECT_EQ(d.childrens[1].size_int, std::to_string(2048ull * 4096));
  // Flags are a comma list; "raid, lvm" and "legacy_boot, raid" both set the raid flag.
  EXPECT_TRUE(d.childrens[1].is_raid_on);
  EXPECT_TRUE(d.childrens[2].is_raid_on);

  // Names ending in a digit take "p" before the number.
  for (auto [disk, want] : {std::pair{"nvme0n1", "nvme0n1p3"}, {"mmcblk0", "mmcblk0p3"}, {"sdb", "sdb3"}}) {
    // Returns an optional; a well-formed row like this one must give a value.
    auto p = buildPartitionInfo(disk, false, {}, "3:1s:2s:2s:ext4::;");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->name, want);
  }
}

TEST(ParsePartedInfo, FieldsByPosition) {
  // Fields are taken by position; the empty field before the final ";" gives empty flags.
  auto f = ParsePartedInfo(kPartedDiskKeys, "/dev/loop0:2457600s:loopback:512:512:gpt:Loopback device:;");
  EXPECT_EQ(f["model"], "Loopback device");
  EXPECT_EQ(f["flags"], "");
  // A short line is padded so every key is present, with empty values for the missing fields.
  auto short_line = ParsePartedInfo(kPartedPartitionKeys, "1:2s:3s;");
  EXPECT_EQ(short_line.size(), kPartedPartitionKeys.size());
  EXPECT_EQ(short_line["sec_end"], "3s");
  EXPECT_EQ(short_line["fs"], "");
  // Every "s" is stripped, so "ss100s" becomes 100 × 512 = 51200; a negative count or a sector
  // size with a blank gives 0.
  EXPECT_EQ(sectorsToBytes("ss100s", "512"), 51200u);
  EXPECT_EQ(sectorsToBytes("-1s", "512"), 0u);
  EXPECT_EQ(sectorsToBytes("100s", " 512"), 0u);
  EXPECT_TRUE(isPartedPartitionLine("1:2"));
  EXPECT_FALSE(isPartedPartitionLine("BYT;"));
  // A partition line needs a leading digit and a colon.
  EXPECT_FALSE(isPartedPartitionLine("12"));
}

TEST(ParseRaidMember, WholeMemberNames) {
  struct Case {
    const char* text;
    const char* name;
    const char* want;
  };
  // A name matches a whole member token before its [n] slot, or a disk whose partition is a
  // member; sdb1 does not match sdb11, and nvme0n1 does not match nvme0n11, since such disks need
  // "p" before the partition number. Failed (F) and spare (S) members still count, and the text
  // keeps a trailing space.
  const Case cases[] = {
      {"md0 : active raid1 sda10[1] sdb1[0]\n", "sda1", ""},
      {"md0 : active raid1 sda10[1] sdb1[0]\n", "sda", "Raid Member: md0 "},  // the disk of a member
      {"md0 : active raid1 sdb1[1] sda2[0]\n", "sdb1", "Raid Member: md0 "},
      {"md0 : active raid1 sdb1[1] sda2[0]\n", "sdb11", ""},
      {"md0 : active raid1 sdb11[1] sda2[0]\n", "sdb1", ""},
      {"md127 : active raid1 nvme0n1p2[0] sdc1[1]\n", "nvme0n1", "Raid Member: md127 "},
      {"md127 : active raid1 nvme0n1p2[0] sdc1[1]\n", "nvme0n1p2", "Raid Member: md127 "},
      {"md127 : active raid1 nvme0n11[0]\n", "nvme0n1", ""},
      {"md1 : active raid1 sdc1[2](F) sdd1[1]\n", "sdc1", "Raid Member: md1 "},
      {"md1 : active raid1 sdd1[1] sde1[2](S)\n", "sde1", "Raid Member: md1 "},
      {"Personalities : [raid1]\nmd0 : active raid1 sdb1[1]\nmd1 : active raid1 sdc1[0]\n", "sdc1",
       "Raid Member: md1 "},
      {"md0 : active raid1 sdb1[1]\n", "", ""},
      {"", "sda", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRaidMember(c.text, c.name), c.want) << c.text << " / " << c.name;
}

TEST(ParseMountPoint, NameMatchesLiterallyAndWhole) {
  const std::string mount =
      "/dev/sda1 on /mnt/sda1 type ext4 (rw,relatime)\n"
      "/dev/sda10 on /mnt/my disk type ext4 (rw)\n"
      "/dev/sdb1 on /overlay type ext4 (rw)\n";
  // The device field must equal /dev/ plus the name in full, a "." in the name is taken literally,
  // and the mount point ends at the first blank.
  EXPECT_EQ(ParseMountPoint(mount, "sda1"), "/mnt/sda1");
  EXPECT_EQ(ParseMountPoint(mount, "sda10"), "/mnt/my");  // a blank cuts the mount point
  EXPECT_EQ(ParseMountPoint(mount, "sda"), "");
  EXPECT_EQ(ParseMountPoint(mount, "sd.1"), "");
  EXPECT_EQ(ParseMountPoint("", "sda1"), "");
}

TEST(ParsePartitionUsage, DfDataLine) {
  // Fields come by position from the df data line, and the percent loses its "%".
  auto u = ParsePartitionUsage("/dev/loop0p1     1057084    24    985176   1% /mnt/x\n");
  EXPECT_EQ(u.used, "24");
  EXPECT_EQ(u.available, "985176");
  EXPECT_EQ(u.percent, "1");
  // A line that is not df data leaves every field empty.
  auto none = ParsePartitionUsage("df: /dev/sdz1: No such file or directory\n");
  EXPECT_EQ(none.used, "");
  EXPECT_EQ(none.percent, "");
}

TEST(ParseMDDetail, KeysOfArraysOnly) {
  const std::string detail =
      "/dev/md0:\n"
      "           Version : 1.2\n"
      "     Raid Level : raid1\n"
      "          State : clean, degraded\n"
      "  Active Devices : 1\n"
      "   Name : router:0 : extra\n"
      "          State : clean\n";
  // Only whole /dev/mdN arrays are parsed; the header line is no key, and a partition of an array
  // such as md0p1 gives an empty map.
  auto m = ParseMDDetail("/dev/md0", detail);
  EXPECT_EQ(m["State"], "clean");  // the later line wins
  EXPECT_EQ(m["Active Devices"], "1");
  EXPECT_EQ(m["Name : router:0"], "extra");  // greedy key: split at the last " : "
  EXPECT_FALSE(m.contains("/dev/md0:"));
  EXPECT_THAT(ParseMDDetail("/dev/sda", detail), IsEmpty());
  EXPECT_THAT(ParseMDDetail("/dev/md0p1", detail), IsEmpty());
}

TEST(IsDiskName, OneRuleForTheArea) {
  // Lower-case names of letters and digits only; blanks, shell characters, paths, leading dashes,
  // upper case and newlines all fail.
  for (const char* ok : {"sda", "nvme0n1", "mmcblk0", "md0", "loop0"}) EXPECT_TRUE(IsDiskName(ok)) << ok;
  for (const char* bad : {"sda; reboot", "../sda", "-h", "sda b", "$(id)", "", "SDA", "sda\n"}) {
    EXPECT_FALSE(IsDiskName(bad)) << bad;
  }
}

}  // namespace
}  // namespace tl::storage
