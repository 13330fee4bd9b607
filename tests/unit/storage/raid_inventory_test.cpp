// The RAID inventory over a fake store, mddetail over the fake runner, and
// getAllDisks over the fake runner with a status table file of the test.
#include "storage/raid_inventory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "core/sys_error.h"
#include "fakes/ports/fake_command_runner.h"
#include "json/json.h"
#include "storage/disk_list.h"

namespace tl::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ErrorIs;
using testing::IsOk;

// A store that answers from fields and fixed text instead of the system: ReadAllDisks returns
// `disks`, and only /dev/md0 has detail text. ReadDisk builds a 2.0 GiB disk with one ext4
// partition named after it plus "p1". Only /dev/md1 gets an MD state. The status table is
// `mdstat`, or an ENOENT open error when it is unset. Only /dev/sdc1 reports RAID membership, and
// every path asked about is recorded.
class FakeRaidStore final : public RaidInventoryStore {
 public:
  Result<std::vector<NasDiskInfo>> ReadAllDisks(const Context&) override { return disks; }
  Result<std::string> ReadDetailText(const Context&, std::string_view path) override {
    if (path != "/dev/md0") return Fail("exit status 1");
    return std::string("/dev/md0:\n   State : clean\n");
  }
  Result<NasDiskInfo> ReadDisk(const Context&, std::string_view name) override {
    NasDiskInfo d;
    d.name = std::string(name);
    d.size = "2.0 GiB";
    PartitionInfo p;
    p.name = std::string(name) + "p1";
    p.sec_start = 2048;
    p.sec_end = 4095;
    p.filesystem = "ext4";
    d.childrens.push_back(p);
    return d;
  }
  Result<std::map<std::string, std::string>> ReadMDDetail(const Context&, std::string_view path) override {
    // Only md1's record carries "status" in the expected JSON, so an empty map leaves the status
    // unset.
    if (path == "/dev/md1") return std::map<std::string, std::string>{{"State", "clean, degraded"}};
    return std::map<std::string, std::string>{};
  }
  Result<std::string> ReadMDStat(const Context&) override {
    if (!mdstat) return Fail(SysError("open", "/proc/mdstat", ENOENT));
    return *mdstat;
  }
  std::string ReadRaidMember(const Context&, std::string_view path) override {
    member_asks.push_back(std::string(path));
    return path == "/dev/sdc1" ? "Raid Member: md0 " : "";
  }

  // Unset stands for a status table file that is absent.
  std::optional<std::string> mdstat;
  std::vector<NasDiskInfo> disks;
  std::vector<std::string> member_asks;
};

// Encodes through the project's JSON value, so empty fields are left out; a failed encode gives a
// marker that matches no expected text.
std::string Json(const std::vector<NasDiskInfo>& disks) {
  json::Value v = disks;
  return json::Encode(v).value_or("<encode failed>");
}

// md0 is a healthy mirror, md1 a RAID5 with a failed device and a recovery line, md2 inactive with
// one spare, and md3 inactive with no devices. Inactive arrays get level "-", md3 gets null
// members, and md1's rebuildStatus is the progress line's text after the bar.
TEST(RaidList, ArraysFromTheStatusTable) {
  FakeRaidStore store;
  store.mdstat =
      "Personalities : [raid1] [raid5]\n"
      "md0 : active raid1 sdb1[1] sda1[0]\n"
      "      1048512 blocks super 1.2 [2/2] [UU]\n"
      "\n"
      "md1 : active raid5 sdc1[2](F) sdb1[1] sda1[0]\n"
      "      2096128 blocks super 1.2 level 5, 512k chunk, algorithm 2 [3/2] [UU_]\n"
      "      [===>.................]  recovery = 17.3% (181760/1048064) finish=0.5min speed=30293K/sec\n"
      "\n"
      "md2 : inactive sdd1[0](S)\n"
      "      1048512 blocks super 1.2\n"
      "md3 : inactive\n"
      "unused devices: <none>\n";
  // Size and partitions come from ReadDisk and the status from ReadMDDetail, one call for each
  // array named in the table.
  auto arrays = RaidInventoryService(store).List(Context::Background());
  ASSERT_THAT(arrays, IsOk());
  // No sector keys in the copied partitions; status from mdadm -D; the
  // inactive array's first device is a member.
  EXPECT_EQ(Json(*arrays),
            R"([{"active":"active","childrens":[{"filesystem":"ext4","name":"md0p1"}],"level":"raid1",)"
            R"("members":["/dev/sdb1","/dev/sda1"],"name":"md0","path":"/dev/md0","size":"2.0 GiB"},)"
            R"({"active":"active","childrens":[{"filesystem":"ext4","name":"md1p1"}],"level":"raid5",)"
            R"("members":["/dev/sdc1","/dev/sdb1","/dev/sda1"],"name":"md1","path":"/dev/md1",)"
            R"("rebuildStatus":"recovery = 17.3% (181760/1048064) finish=0.5min speed=30293K/sec",)"
            R"("size":"2.0 GiB","status":"clean, degraded"},)"
            R"({"active":"inactive","childrens":[{"filesystem":"ext4","name":"md2p1"}],"level":"-",)"
            R"("members":["/dev/sdd1"],"name":"md2","path":"/dev/md2","size":"2.0 GiB"},)"
            R"({"active":"inactive","childrens":[{"filesystem":"ext4","name":"md3p1"}],"level":"-",)"
            R"("members":null,"name":"md3","path":"/dev/md3","size":"2.0 GiB"}])");
}

TEST(RaidList, EdgesOfTheTable) {
  FakeRaidStore store;
  // The progress line must follow the array's second line: a table that
  // starts with the array line has no line feed before it.
  store.mdstat = "md0 : active raid1 sdb1[1] sda1[0]\n      1048512 blocks\n      [=>...]  resync = 5.0%\n";
  auto first = RaidInventoryService(store).List(Context::Background());
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->at(0).rebuild_status, "");
  // With a header line in front, the array line now follows a line feed and the progress line is
  // found: "resync = 5.0%".
  store.mdstat = "Personalities : \n" + *store.mdstat;
  EXPECT_EQ(RaidInventoryService(store).List(Context::Background())->at(0).rebuild_status, "resync = 5.0%");

  // A table without array lines yields an empty list, encoded as "[]" rather than as an error.
  store.mdstat = "Personalities : \nunused devices: <none>\n";
  auto none = RaidInventoryService(store).List(Context::Background());
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(Json(*none), "[]");

  store.mdstat.reset();
  auto missing = RaidInventoryService(store).List(Context::Background());
  EXPECT_THAT(missing, ErrorIs("读取raid配置文件失败"));
  EXPECT_TRUE(HasErrno(missing.error(), ENOENT));

  // Detail passes the store's text through unchanged.
  EXPECT_THAT(RaidInventoryService(store).Detail(Context::Background(), "/dev/md0"),
              testing::IsOkAndHolds("/dev/md0:\n   State : clean\n"));
  EXPECT_THAT(RaidInventoryService(store).Detail(Context::Background(), "/dev/md9"), ErrorIs("获取raid详情失败"));
}

TEST(RaidCreateList, OnlyFreeDisksAreOffered) {
  FakeRaidStore store;
  // sda is the system disk, sdb's partition is mounted, sdc's is a RAID member, sdd's is free and
  // sde has none. Only sdd and sde are offered.
  auto disk = [](std::string name, std::vector<PartitionInfo> parts, bool system = false) {
    NasDiskInfo d;
    d.name = name;
    d.path = "/dev/" + name;
    d.size = "2.0 GiB";
    d.vender_model = "ATA Disk";
    d.childrens = std::move(parts);
    d.is_system_root = system;
    return d;
  };
  PartitionInfo mounted{.mount_point = "/mnt/sdb1", .name = "sdb1", .path = "/dev/sdb1"};
  PartitionInfo free_part{.name = "sdd1", .path = "/dev/sdd1"};
  PartitionInfo member{.name = "sdc1", .path = "/dev/sdc1"};
  store.disks = {disk("sda", {}, true), disk("sdb", {mounted}), disk("sdc", {member}), disk("sdd", {free_part}),
                 disk("sde", {})};
  auto offered = RaidInventoryService(store).CreateList(Context::Background());
  ASSERT_THAT(offered, IsOk());
  json::Value v = *offered;
  // Offers carry only model, name, path and sizeStr. sda never appears in the asks, so it is left
  // out before any member test, and sde is never asked because it has no partitions.
  EXPECT_EQ(json::Encode(v).value_or(""),
            R"([{"model":"ATA Disk","name":"sdd","path":"/dev/sdd","sizeStr":"2.0 GiB"},)"
            R"({"model":"ATA Disk","name":"sde","path":"/dev/sde","sizeStr":"2.0 GiB"}])");
  // The member test is asked with the partition's path.
  EXPECT_THAT(store.member_asks, ElementsAre("/dev/sdb1", "/dev/sdc1", "/dev/sdd1"));
}

TEST(MDDetail, OnlyArrayPathsRunMdadm) {
  fakes::FakeCommandRunner runner;
  // The answer's status is a failure and its last line has no line feed, yet both keys are parsed,
  // so the output is used whatever the exit status.
  runner.Answer("mdadm -D '/dev/md0'", {.out = "/dev/md0:\n        State : clean \n  Raid Level : raid1", .err = "",
                                        .status = Fail("exit status 1")});
  // A bare "/dev/md", a name without "/dev/", and trailing shell text are all refused before any
  // command runs.
  for (const char* path : {"/dev/sda", "/dev/md0;reboot", "/dev/md", "md0"}) {
    EXPECT_THAT(mddetail(Context::Background(), runner, path), IsEmpty()) << path;
  }
  EXPECT_THAT(runner.Calls(), IsEmpty());
  auto m = mddetail(Context::Background(), runner, "/dev/md0");
  // The key loses its leading spaces, but the value keeps the trailing space from the output.
  EXPECT_EQ(m["State"], "clean ");
  EXPECT_EQ(m["Raid Level"], "raid1");
  EXPECT_THAT(runner.Calls(), ElementsAre("mdadm -D '/dev/md0'"));
}

// getAllDisks over the fake runner: the status list's commands answer
// nothing except lsblk and the array's parted read.
class AllDisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner = std::make_shared<fakes::FakeCommandRunner>();
    // lsblk reports a single USB disk, sda, with no children.
    runner->Answer(std::string(kLsblkStatusCommand),
                   {.out = R"({"blockdevices":[{"name":"sda","size":2147483648,"type":"disk","path":"/dev/sda",)"
                           R"("pttype":"gpt","tran":"usb","children":[]}]})",
                    .err = "",
                    .status = Ok()});
    runner->Answer("parted -s -m /dev/'md0' unit s print free",
                   {.out = "BYT;\n/dev/md0:4194304s:md:512:512:loop:Linux Software RAID Array:;\n"
                           "1:0s:4194303s:4194304s:ext4::;\n",
                    .err = "",
                    .status = Ok()});
  }
  StorageEnv Env(const std::string& mdstat) {
    // Only the status table path changes between tests; the runner is shared with the fixture so
    // answers can be replaced within a test.
    return {.runner = runner, .parted = {.mdstat_path = mdstat, .can_access = nullptr}, .smart = nullptr};
  }
  std::vector<std::string> Names(const std::vector<NasDiskInfo>& disks) {
    std::vector<std::string> out;
    for (const auto& d : disks) out.push_back(d.name);
    return out;
  }

  std::shared_ptr<fakes::FakeCommandRunner> runner;
  tl::testing::TempDir dir;
};

TEST_F(AllDisksTest, DisksThenArrays) {
  // The table names md0, which getAllDisks appends after the disks lsblk listed.
  std::string path = dir.Put("mdstat", "Personalities : [raid1]\nmd0 : active raid1 sdb1[1] sdc1[0]\n");
  auto all = getAllDisks(Context::Background(), Env(path));
  ASSERT_THAT(all, IsOk());
  EXPECT_THAT(Names(*all), ElementsAre("sda", "md0"));
  EXPECT_EQ(all->at(1).part_label_type, "LOOP");
  EXPECT_EQ(all->at(1).childrens.at(0).name, "md0");
}

TEST_F(AllDisksTest, WithoutStatusTableTheDisksComeAlone) {
  // The path lies inside the test's directory but is never written, so opening it fails with
  // ENOENT.
  std::string missing = dir.file("no-mdstat");
  auto all = getAllDisks(Context::Background(), Env(missing));
  ASSERT_THAT(all, IsOk());
  EXPECT_THAT(Names(*all), ElementsAre("sda"));
  // The RAID list itself keeps its failure.
  SystemRaidInventoryStore store(Env(missing));
  // getAllDisks drops the arrays silently for a missing table, but List still reports the read
  // failure.
  EXPECT_THAT(RaidInventoryService(store).List(Context::Background()), ErrorIs("读取raid配置文件失败"));
  // Any other read error still fails.
  EXPECT_THAT(getAllDisks(Context::Background(), Env(dir.path())), ErrorIs("读取raid配置文件失败"));
  // And so does the status list.
  runner->Answer(std::string(kLsblkStatusCommand), {.out = "", .err = "", .status = Fail("exit status 1")});
  // A failing lsblk fails the whole call with the runner's own error text.
  EXPECT_THAT(getAllDisks(Context::Background(), Env(missing)), ErrorIs("exit status 1"));
}

}  // namespace
}  // namespace tl::storage
