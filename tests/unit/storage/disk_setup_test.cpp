// Disk set-up flows over fakes of their stores: the order of the steps, the
// sector arithmetic, the mount-point rule and the refusals that run nothing.
#include "storage/disk_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>

#include "common/result_matchers.h"
#include "json/json.h"

namespace tl::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ErrorIs;
using testing::IsOk;

// Each read hands out the next scripted snapshot (the last one repeats).
class ScriptedSnapshots final : public SnapshotReader {
 public:
  // Logs the read before answering, so the shared log shows where each snapshot read falls among
  // the commands.
  Result<std::vector<DiskSnapshot>> ReadAll(const Context&) override {
    log->push_back("read all");
    return Next(all);
  }
  Result<std::optional<DiskSnapshot>> ReadDisk(const Context&, std::string_view name) override {
    log->push_back("read " + std::string(name));
    return std::optional<DiskSnapshot>(Next(disk));
  }
  Result<std::optional<DiskSnapshot>> ReadDiskIncludeFree(const Context&, std::string_view name) override {
    log->push_back("read free " + std::string(name));
    return std::optional<DiskSnapshot>(Next(with_free));
  }
  // Returns the front snapshot and pops it only while another one remains, so successive reads
  // follow the script in order and any extra read gets the last snapshot again; a one-entry queue
  // answers every read the same way.
  template <class T>
  static T Next(std::deque<T>& q) {
    T v = q.front();
    if (q.size() > 1) q.pop_front();
    return v;
  }
  // Each queue starts with one empty entry, so a read the test never scripted still has something
  // to return; tests replace a whole queue by assigning to it.
  std::deque<std::vector<DiskSnapshot>> all{{}};
  std::deque<DiskSnapshot> disk{{}};
  std::deque<DiskSnapshot> with_free{{}};
  // The fixture points this at the same vector as the command fake, so reads and commands
  // interleave in one log in call order.
  std::vector<std::string>* log = nullptr;
};

// Records every step as one line; "fail" names the step that fails.
class RecordingCommands final : public DiskCommandStore {
 public:
  // Logs the UUID, the target and a " keep" suffix when keep is set. With keep and a stored
  // target, it returns the stored target instead of the requested one, which is how tests model an
  // existing entry for the UUID.
  Result<std::string> AddFstab(std::string_view uuid, std::string_view target, bool keep) override {
    Rec("addfstab " + std::string(uuid) + " " + std::string(target) + (keep ? " keep" : ""));
    if (keep && stored_target) return *stored_target;
    return std::string(target);
  }
  Status CommitFstab() override { return Rec("commit"); }
  Status CommitFstabAndBlockMount() override { return Rec("commit+block mount"); }
  Status Erase(std::string_view p) override { return Rec("erase " + std::string(p)); }
  Status Ext4Partition(std::string_view p) override { return Rec("mkfs " + std::string(p)); }
  Status FixGPTTable(std::string_view p) override { return Rec("fixgpt " + std::string(p)); }
  Status MakePart(std::string_view p) override { return Rec("mkpart " + std::string(p)); }
  Status MakePartRange(std::string_view p, std::string_view n, uint64_t a, uint64_t b) override {
    return Rec("mkpart " + std::string(p) + " " + std::string(n) + " " + std::to_string(a) + " " + std::to_string(b));
  }
  Status Mount(std::string_view d, std::string_view m) override {
    return Rec("mount " + std::string(d) + " " + std::string(m));
  }
  // Unmounting by device logs "umount dev" and unmounting by mount point logs "umount", so the
  // expectations can tell the two calls apart.
  Status UnMount(std::string_view d) override { return Rec("umount dev " + std::string(d)); }
  Status Unmount(std::string_view m) override {
    // Unmounting /overlay always fails, whatever fail holds.
    if (m == "/overlay") return Rec("umount /overlay", true);
    return Rec("umount " + std::string(m));
  }
  // Logs the line before deciding, so a failing step is still the last log entry. It fails when
  // forced or when the line starts with the fail prefix: fail = "mount " matches "mount /dev/sdb2
  // /mnt/kept" but not "umount dev /dev/sdb2".
  Status Rec(std::string line, bool fail = false) {
    log->push_back(line);
    if (fail || line.starts_with(this->fail)) return Fail("failed: " + line);
    return Ok();
  }
  // No recorded step line starts with this default prefix, so nothing fails unless a test sets it.
  std::string fail = "\x01";
  std::optional<std::string> stored_target;
  std::vector<std::string>* log = nullptr;
};

class FixedGenerator final : public MountPointGenerator {
 public:
  // Without a scripted answer it builds "data_" plus the name. The expectations show
  // "/mnt/data_sdb1" for "/dev/sdb1", so the service passes the partition name and adds the
  // "/mnt/" prefix itself.
  std::string Generate(std::string_view name) override { return answer.value_or("data_" + std::string(name)); }
  std::optional<std::string> answer;
};

// Path and UUID come from the name ("sdb1" gives "/dev/sdb1" and "uuid-sdb1"); an empty name, as
// used for free-space entries, leaves both empty.
PartitionSnapshot Part(std::string name, std::string mp = "", std::string fs = "ext4", uint64_t start = 0,
                       uint64_t end = 0) {
  return {.filesystem = fs,
          .mount_point = mp,
          .name = name,
          .path = name.empty() ? "" : "/dev/" + name,
          .sec_end = end,
          .sec_start = start,
          .uuid = name.empty() ? "" : "uuid-" + name};
}
// The partition label type defaults to GPT, and the path is "/dev/" plus the name.
DiskSnapshot Disk(std::string name, std::vector<PartitionSnapshot> parts, std::string table = "GPT") {
  return {.name = name, .part_label_type = table, .path = "/dev/" + name, .partitions = std::move(parts)};
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snaps.log = &log;
    cmds.log = &log;
  }
  // Builds a fresh service over the shared fakes on each call. The pause callback logs the wait
  // and its length instead of sleeping, so waits show up in order and the tests run instantly.
  DiskSetupService Service() {
    return DiskSetupService(snaps, cmds, gen, [this](std::chrono::milliseconds d) {
      log.push_back("pause " + std::to_string(d.count()) + "ms");
    });
  }
  // Encodes through the json::Value conversion; an encoding failure yields "", so the comparison
  // fails instead of throwing.
  std::string Json(const NasDiskInfo& d) {
    json::Value v = d;
    return json::Encode(v).value_or("");
  }
  std::vector<std::string> log;
  ScriptedSnapshots snaps;
  RecordingCommands cmds;
  FixedGenerator gen;
};

// Accepted paths have at least one component below /mnt and may hold non-ASCII letters, spaces or
// dots inside a name.
TEST(MountPointRule, OnlyBelowMnt) {
  for (const char* ok : {"/mnt/usb", "/mnt/usb/data", "/mnt/数据", "/mnt/my disk", "/mnt/a.b"}) {
    EXPECT_TRUE(IsMountPointUnderMnt(ok)) << ok;
  }
  // These are refused: /mnt itself, a trailing slash, "." or ".." components, a doubled slash,
  // relative paths, control characters, a prefix that only looks like /mnt, and the empty string.
  for (const char* bad : {"/mnt", "/mnt/", "/mnt/.", "/mnt/..", "/mnt/x/../../etc", "/etc", "/", "mnt/x",
                          "/mnt//x", "/mnt/x/", "/mnt/a\nb", "/mnt/a\tb", "/mntx/y", "/mnt/\x7f", ""}) {
    EXPECT_FALSE(IsMountPointUnderMnt(bad)) << bad;
  }
}

TEST_F(SetupTest, GeneratedMountPoints) {
  struct Case {
    std::optional<std::string> answer;
    std::string want;  // "" for the refusal
  };
  // No answer falls back to the generator default, and an answer is appended to "/mnt/" as it is,
  // spaces kept. Empty answers, answers holding a slash, dot components and control characters are
  // refused.
  for (const Case& c : std::vector<Case>{{std::nullopt, "/mnt/data_sdb1"},
                                         {"USB-1", "/mnt/USB-1"},
                                         {"my disk", "/mnt/my disk"},
                                         {"", ""},
                                         {"a/b", ""},
                                         {"..", ""},
                                         {".", ""},
                                         {"x\ny", ""}}) {
    gen.answer = c.answer;
    auto mp = Service().GenerateMountPoint(Context::Background(), "/dev/sdb1");
    if (c.want.empty()) {
      EXPECT_THAT(mp, ErrorIs("mountPoint生成失败")) << c.answer.value_or("(none)");
    } else {
      EXPECT_THAT(mp, testing::IsOkAndHolds(c.want));
    }
  }
}

TEST_F(SetupTest, InitDiskErasesPartitionsFormatsMountsAndCommitsOnce) {
  // Three scripted reads, one per stage: before the erase, after partitioning and after
  // formatting. The third carries sectors 32768 to 2252799, so the reply check below shows they
  // are dropped.
  snaps.disk = {Disk("sdb", {Part("sdb1", "/mnt/old"), Part("sdb2", "-")}), Disk("sdb", {Part("sdb1")}),
                Disk("sdb", {Part("sdb1", "", "ext4", 32768, 2252799)})};
  auto disk = Service().InitDisk(Context::Background(), "sdb", "/dev/sdb");
  ASSERT_THAT(disk, IsOk());
  // Only sdb1 is unmounted by mount point, because sdb2's "-" is not one. The new partition is
  // unmounted by device before mkfs. Each write is followed by a 3 ms pause and a re-read, and the
  // fstab entry is committed once, together with the block mount.
  EXPECT_THAT(log, ElementsAre("read sdb", "umount /mnt/old", "erase /dev/sdb", "mkpart /dev/sdb", "pause 3ms",
                               "read sdb", "umount dev /dev/sdb1", "mkfs /dev/sdb1", "pause 3ms", "read sdb",
                               "mount /dev/sdb1 /mnt/data_sdb1", "addfstab uuid-sdb1 /mnt/data_sdb1",
                               "commit+block mount"));
  // No sector bounds in the reply.
  EXPECT_EQ(Json(*disk), R"({"childrens":[{"filesystem":"ext4","mountPoint":"/mnt/data_sdb1","name":"sdb1",)"
                         R"("path":"/dev/sdb1","uuid":"uuid-sdb1"}],"members":null,"name":"sdb",)"
                         R"("partLabelType":"GPT","path":"/dev/sdb"})");
}

TEST_F(SetupTest, InitDiskOfAnArrayFormatsItWhole) {
  // The array has no partitions, so nothing is unmounted and no partition is made. The second read
  // reports a LOOP table whose only child is the device itself.
  snaps.disk = {Disk("md0", {}), Disk("md0", {Part("md0")}, "LOOP")};
  auto disk = Service().InitDisk(Context::Background(), "md0", "/dev/md0");
  ASSERT_THAT(disk, IsOk());
  // One erase, mkfs on the whole device and a single pause, where a partitioned disk needs two
  // pauses.
  EXPECT_THAT(log, ElementsAre("read md0", "erase /dev/md0", "mkfs /dev/md0", "pause 3ms", "read md0",
                               "mount /dev/md0 /mnt/data_md0", "addfstab uuid-md0 /mnt/data_md0",
                               "commit+block mount"));
  ASSERT_EQ(disk->childrens.size(), 1u);
  EXPECT_EQ(disk->childrens[0].name, "md0");
}

TEST_F(SetupTest, InitDiskStopsAtTheFirstFailure) {
  // The single snapshot repeats and the first unmount fails, so sdb2 at /mnt/x is never unmounted
  // and nothing is erased.
  snaps.disk = {Disk("sdb", {Part("sdb1", "/overlay"), Part("sdb2", "/mnt/x")})};
  EXPECT_THAT(Service().InitDisk(Context::Background(), "sdb", "/dev/sdb"), ErrorIs("failed: umount /overlay"));
  EXPECT_THAT(log, ElementsAre("read sdb", "umount /overlay"));
  log.clear();
  // An empty name is refused before any read.
  EXPECT_THAT(Service().InitDisk(Context::Background(), "", "/dev/sdb"), ErrorIs("param missing"));
  EXPECT_THAT(log, IsEmpty());
  // The snapshot is named sdc while sdb is requested, which the service reports as not found.
  snaps.disk = {Disk("sdc", {})};
  EXPECT_THAT(Service().InitDisk(Context::Background(), "sdb", "/dev/sdb"), ErrorIs("disk not found"));
}

// The free area 1000001–2000000 becomes 1001472–1998848: the start rounds up to a multiple of 2048
// (489 × 2048) and the end rounds down (976 × 2048). GPT fixes the table first and names the
// partition UserData, while MBR names it primary.
TEST_F(SetupTest, InitDiskRestRoundsTheFreeAreaAndNamesByTable) {
  struct Case {
    std::string table;
    std::vector<std::string> want_head;
  };
  for (const Case& c : std::vector<Case>{
           {"GPT", {"read free sdb", "fixgpt /dev/sdb", "mkpart /dev/sdb UserData 1001472 1998848"}},
           {"MBR", {"read free sdb", "mkpart /dev/sdb primary 1001472 1998848"}}}) {
    log.clear();
    snaps.with_free = {Disk("sdb", {Part("sdb1", "", "ext4", 2048, 1000000), Part("", "", "Free Space", 1000001, 2000000)},
                            c.table)};
    // Two reads after partitioning: the new sdb2 first has no file system, then shows ext4 with
    // the rounded bounds.
    snaps.disk = {Disk("sdb", {Part("sdb1"), Part("sdb2", "", "No FileSystem", 1001472, 1998848)}, c.table),
                  Disk("sdb", {Part("sdb1"), Part("sdb2", "", "ext4", 1001472, 1998848)}, c.table)};
    auto disk = Service().InitDiskRest(Context::Background(), "sdb", "/dev/sdb");
    ASSERT_THAT(disk, IsOk()) << c.table;
    // The table-dependent head is cut off by its length, so both cases share one tail expectation.
    std::vector<std::string> head(log.begin(), log.begin() + c.want_head.size());
    EXPECT_EQ(head, c.want_head);
    std::vector<std::string> tail(log.begin() + c.want_head.size(), log.end());
    // Pauses here are 2 ms, and the fstab entry is added before the mount, the reverse of
    // InitDisk.
    EXPECT_THAT(tail, ElementsAre("pause 2ms", "read sdb", "mkfs /dev/sdb2", "pause 2ms", "read sdb",
                                  "umount dev /dev/sdb2", "addfstab uuid-sdb2 /mnt/data_sdb2",
                                  "mount /dev/sdb2 /mnt/data_sdb2", "commit+block mount"));
    // The reply keeps the sector bounds.
    EXPECT_EQ(disk->childrens.back().sec_start, 1001472u);
    EXPECT_EQ(disk->childrens.back().mount_point, "/mnt/data_sdb2");
  }
}

TEST_F(SetupTest, InitDiskRestRefusals) {
  struct Case {
    const char* what;
    std::vector<PartitionSnapshot> parts;
    std::string want;
  };
  // Each refusal comes after the free-space read alone, with nothing written.
  for (const Case& c : std::vector<Case>{
           {"last entry is a partition", {Part("", "", "Free Space", 2048, 999999), Part("sdb1")},
            "磁盘末尾没有足够的空闲空间"},
           // What parted leaves after a 16M-100% partition: 2015 sectors.
           {"a sliver after a full-size partition", {Part("sdb1", "", "ext4", 32768, 2095104),
                                                     Part("", "", "Free Space", 2095105, 2097119)},
            "磁盘末尾没有足够的空闲空间"},
           {"no entry at all", {}, "partition table is corrupted"}}) {
    log.clear();
    snaps.with_free = {Disk("sdb", c.parts)};
    EXPECT_THAT(Service().InitDiskRest(Context::Background(), "sdb", "/dev/sdb"), ErrorIs(c.want)) << c.what;
    EXPECT_THAT(log, ElementsAre("read free sdb")) << c.what;
  }
  log.clear();
  // An empty path is refused before any read.
  EXPECT_THAT(Service().InitDiskRest(Context::Background(), "sdb", ""), ErrorIs("init rest disk, param missing"));
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(SetupTest, InitDiskRestRefusesAKeptTargetOutsideMnt) {
  // The new partition shows an old file system whose UUID has an entry.
  snaps.with_free = {Disk("sdb", {Part("sdb1"), Part("", "", "Free Space", 1000001, 2000000)})};
  snaps.disk = {Disk("sdb", {Part("sdb1"), Part("sdb2", "", "ext4", 1001472, 1998848)})};
  // The stored target that AddFstab returns with keep stands for an existing entry, and /overlay
  // is not below /mnt.
  cmds.stored_target = "/overlay";
  EXPECT_THAT(Service().InitDiskRest(Context::Background(), "sdb", "/dev/sdb"),
              ErrorIs("挂载点必须以/开头且至少一级目录，例如/mnt/mydata"));
  // The target is checked after AddFstab returns it, so the keep call is the last step and no
  // mount or commit follows.
  EXPECT_EQ(log.back(), "addfstab uuid-sdb2 /mnt/data_sdb2 keep");
  for (const auto& l : log) EXPECT_FALSE(l.starts_with("mount ") || l.starts_with("commit")) << l;
  // A kept target below /mnt is used as it is.
  log.clear();
  cmds.stored_target = "/mnt/kept";
  auto disk = Service().InitDiskRest(Context::Background(), "sdb", "/dev/sdb");
  ASSERT_THAT(disk, IsOk());
  EXPECT_EQ(disk->childrens.back().mount_point, "/mnt/kept");
  // A failing mount still commits the entry.
  log.clear();
  // Only steps starting with "mount " fail; "umount dev" and the rest still work.
  cmds.fail = "mount ";
  EXPECT_THAT(Service().InitDiskRest(Context::Background(), "sdb", "/dev/sdb"), ErrorIs(::testing::_));
  // After the failed mount, a plain commit (not the block-mount commit) still runs as the last
  // step.
  EXPECT_THAT(std::vector<std::string>(log.end() - 2, log.end()), ElementsAre("mount /dev/sdb2 /mnt/kept", "commit"));
}

TEST_F(SetupTest, MountPartition) {
  // Each bad target is refused before any read or command.
  for (const char* bad : {"/etc", "/mnt/..", "/", "mnt/x", "/mnt"}) {
    EXPECT_THAT(Service().MountPartition(Context::Background(), "uuid-sdb1", "/dev/sdb1", bad),
                ErrorIs("挂载点必须以/开头且至少一级目录，例如/mnt/mydata"))
        << bad;
  }
  EXPECT_THAT(log, IsEmpty());
  // The first read finds the old mount to remove, and the second supplies the reply, including its
  // start sector 2048.
  snaps.all = {{Disk("sdb", {Part("sdb1", "/mnt/old")})}, {Disk("sdb", {Part("sdb1", "", "ext4", 2048, 4095)})}};
  auto part = Service().MountPartition(Context::Background(), "uuid-sdb1", "/dev/sdb1", "/mnt/usb");
  ASSERT_THAT(part, IsOk());
  EXPECT_THAT(log, ElementsAre("read all", "umount /mnt/old", "read all", "mount /dev/sdb1 /mnt/usb",
                               "addfstab uuid-sdb1 /mnt/usb", "commit+block mount"));
  EXPECT_EQ(part->mount_point, "/mnt/usb");
  EXPECT_EQ(part->sec_start, 2048u);

  // No partition in the repeating snapshot has the UUID "other".
  EXPECT_THAT(Service().MountPartition(Context::Background(), "other", "/dev/sdb1", "/mnt/usb"),
              ErrorIs("partition not found"));
  // With one snapshot repeating, the re-read still shows sdb1 at /mnt/old, and the call fails with
  // this message.
  snaps.all = {{Disk("sdb", {Part("sdb1", "/mnt/old")})}};
  EXPECT_THAT(Service().MountPartition(Context::Background(), "uuid-sdb1", "/dev/sdb1", "/mnt/usb"),
              ErrorIs("partition format error "));
}

TEST_F(SetupTest, FormatByDevicePath) {
  // Here the wait after mkfs is 3000 ms, where InitDisk waits 3 ms.
  snaps.all = {{Disk("sdb", {Part("sdb1", "/mnt/old")})}, {Disk("sdb", {Part("sdb1")})}};
  auto part = Service().FormatByDevicePath(Context::Background(), "/dev/sdb1");
  ASSERT_THAT(part, IsOk());
  EXPECT_THAT(log, ElementsAre("read all", "umount /mnt/old", "mkfs /dev/sdb1", "pause 3000ms", "read all",
                               "mount /dev/sdb1 /mnt/data_sdb1", "addfstab uuid-sdb1 /mnt/data_sdb1",
                               "commit+block mount"));
  EXPECT_EQ(part->mount_point, "/mnt/data_sdb1");
  log.clear();
  // An unknown path fails after the single read, before any unmount or mkfs.
  EXPECT_THAT(Service().FormatByDevicePath(Context::Background(), "/dev/sdz1"),
              ErrorIs("partition not found: /dev/sdz1"));
  EXPECT_THAT(log, ElementsAre("read all"));
  // A whole device (a new array) is formatted as it is.
  log.clear();
  // A device with no partitions is matched by its own path and formatted whole; the re-read must
  // show it as its own partition.
  snaps.all = {{Disk("md0", {})}, {Disk("md0", {Part("md0")})}};
  EXPECT_THAT(Service().FormatByDevicePath(Context::Background(), "/dev/md0"), IsOk());
  // If the re-read still shows no partition, the format reports an error.
  snaps.all = {{Disk("md0", {})}};
  EXPECT_THAT(Service().FormatByDevicePath(Context::Background(), "/dev/md0"), ErrorIs("partition format error"));
}

}  // namespace
}  // namespace tl::storage
