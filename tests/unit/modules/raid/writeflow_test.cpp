/*
 * Tests the RAID write paths (RaidWriteFlow, MdadmConfigService, the path helpers and RaidChanges)
 * against fakes, comparing the exact shell text each step runs. FakeReader supplies disks, listed
 * arrays, offered members, existing md nodes and the number of mdadm config sections.
 * FakeCommandRunner logs every command and returns canned answers, and a callback records pauses
 * instead of sleeping. Create checks every disk before it unmounts, erases and partitions them,
 * picks the first free md node, builds the array and regenerates the config. The refusal cases
 * show that nothing runs before a check passes. The last test runs two creates at once and expects
 * them to take turns under a shared lock.
 */
#include "modules/raid/writeflow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/result_matchers.h"
#include "fakes/ports/fake_command_runner.h"

namespace tl::raid {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tl::testing::ErrorIs;
using tl::testing::IsOk;
using tl::testing::IsOkAndHolds;

// A partition whose mount point may hold a path or a "Raid Member: ..." marker; `raid` sets the
// raid-on flag that Recover can reuse.
storage::PartitionInfo Part(std::string path, std::string mount_point = "", bool raid = false) {
  storage::PartitionInfo p;
  p.path = std::move(path);
  p.mount_point = std::move(mount_point);
  p.is_raid_on = raid;
  return p;
}

// The device path is always "/dev/" plus the name; partitions become the disk's children.
storage::NasDiskInfo Disk(std::string name, std::vector<storage::PartitionInfo> parts = {}) {
  storage::NasDiskInfo d;
  d.name = name;
  d.path = "/dev/" + name;
  d.childrens = std::move(parts);
  return d;
}

// A listed array. Its members are the partitions that Delete zeroes and Remove accepts.
storage::NasDiskInfo Array(std::string name, std::vector<std::string> members) {
  storage::NasDiskInfo d = Disk(std::move(name));
  d.members = std::move(members);
  return d;
}

struct FakeReader final : RaidSystemReader {
  // Each name asked for is logged in `read`; an unknown name fails, which Create reports as an
  // invalid device path.
  Result<storage::NasDiskInfo> ReadDisk(const Context&, std::string_view name) override {
    read.push_back(std::string(name));
    for (const auto& d : disks) {
      if (d.name == name) return d;
    }
    return Fail("no disk " + std::string(name));
  }
  Result<std::vector<storage::NasDiskInfo>> ListDisks(const Context&) override { return disks; }
  Result<std::vector<storage::NasDiskInfo>> ListArrays(const Context&) override { return arrays; }
  Result<std::vector<storage::RaidMemberInfo>> CreateList(const Context&) override { return offered; }
  Result<std::string> Detail(const Context&, std::string_view path) override { return "report of " + std::string(path); }
  // Locked because NodeMakingRunner inserts into `existing` from other threads while creates check
  // it.
  bool MdExists(const std::string& path) override {
    std::lock_guard l(mu);
    return existing.contains(path);
  }
  Result<size_t> MdadmArraySections() override {
    // A negative `sections` makes reading the config fail, which tests the first error case of
    // Generate.
    if (sections < 0) return Fail("reading config file failed");
    return static_cast<size_t>(sections);
  }

  std::vector<storage::NasDiskInfo> disks, arrays;
  std::vector<storage::RaidMemberInfo> offered;
  std::set<std::string> existing;
  int sections = 0;
  std::vector<std::string> read;
  std::mutex mu;
};

// A failed command. The status text is "exit status 1", and `err` is the stderr that some flows
// copy into their message.
ports::CommandResult Fails(std::string err = "") {
  return {.out = "", .err = std::move(err), .status = Fail("exit status 1")};
}

// Templates with the placeholder DISK; For replaces every occurrence with a disk name.
const std::string kErase =
    "dd if=/dev/zero of='/dev/DISK' bs=4096 count=8192\nparted -a optimal -s '/dev/DISK' mklabel gpt";
const std::string kMkpart = "parted -a opt '/dev/DISK' mkpart primary ext4 16M 100% set 1 raid on";
std::string For(std::string tmpl, const std::string& disk) {
  for (size_t at = tmpl.find("DISK"); at != std::string::npos; at = tmpl.find("DISK")) tmpl.replace(at, 4, disk);
  return tmpl;
}
// What Generate runs with one config section and empty `mdadm -Ds` output: delete the section,
// scan, commit, enable.
const std::vector<std::string> kGenerate = {"uci del mdadm.@array[0]", "mdadm -Ds", "uci commit mdadm",
                                            "/etc/init.d/mdadm enable"};

struct Flows : ::testing::Test {
  Flows() {
    // sdc carries a mounted partition, so Create has to unmount it first. One config section makes
    // Generate delete exactly once.
    reader.disks = {Disk("sdb"), Disk("sdc", {Part("/dev/sdc1", "/mnt/data")}), Disk("nvme0n1")};
    reader.sections = 1;
  }
  RaidWriteFlow Flow() {
    // The pause callback records the requested milliseconds, so tests never sleep.
    return RaidWriteFlow(reader, disks, runner, config, [this](std::chrono::milliseconds d) {
      pauses.push_back(d.count());
    });
  }
  FakeReader reader;
  fakes::FakeCommandRunner runner;
  // The disk store shares the same runner, so its erase and partition commands show up in
  // runner.Calls() with the flow's own commands.
  storage::SystemDiskCommandStore disks{runner, {}};
  MdadmConfigService config{reader, runner};
  std::vector<long> pauses;
};

TEST(RaidHelpers, NamesAndPaths) {
  EXPECT_EQ(MemberPartition("/dev/nvme0n1"), "/dev/nvme0n1p1");
  EXPECT_EQ(MemberPartition("/dev/sdc"), "/dev/sdc1");
  EXPECT_EQ(deviceNameFromPath("/dev/sdb"), "sdb");
  // Only the name after "/dev/" is kept and the trailing ";rm" is dropped; without "/dev/" the
  // result is empty.
  EXPECT_EQ(deviceNameFromPath("x/dev/sdb1;rm"), "sdb1");
  EXPECT_EQ(deviceNameFromPath("sdb"), "");
  EXPECT_TRUE(IsArrayPath("/dev/md12"));
  // Accepted only as "/dev/md" plus digits. A bare "/dev/md", trailing space or appended text are
  // all refused.
  for (const char* bad : {"/dev/sda", "-h", "/dev/md", "/dev/md0 ", "/dev/md0;x"}) EXPECT_FALSE(IsArrayPath(bad)) << bad;
  auto none = [](const std::string&) { return true; };
  // -1 when every node is taken. With md0 and md1 taken, the search from 0 returns 2.
  EXPECT_EQ(findFreeMd(none, 0), -1);
  EXPECT_EQ(findFreeMd([](const std::string& p) { return p == "/dev/md0" || p == "/dev/md1"; }, 0), 2);
}

TEST_F(Flows, CreateErasesPartitionsAndAssembles) {
  // md0 and md1 exist, so the new array becomes /dev/md2. The scan answer supplies the UUID
  // written into the config.
  reader.existing = {"/dev/md0", "/dev/md1"};
  runner.Answer("mdadm -Ds", {.out = "ARRAY /dev/md2 metadata=1.2 name=any:2 UUID=a1b2c3d4:e5f6a7b8:c9d0e1f2:a3b4c5d6\n",
                              .err = "",
                              .status = Ok()});
  EXPECT_THAT(Flow().Create(Context::Background(), "raid5", {"/dev/sdb", "/dev/sdc", "/dev/nvme0n1"}),
              IsOkAndHolds("/dev/md2"));
  // The order is: unmount sdc's mount, then erase and partition each disk in request order, then
  // create with -n 3 -l 5 over the partitions (nvme0n1 becomes nvme0n1p1), then the Generate steps
  // with one add line from the scan.
  EXPECT_THAT(runner.Calls(),
              ElementsAre("umount '/mnt/data'", For(kErase, "sdb"), For(kMkpart, "sdb"), For(kErase, "sdc"),
                          For(kMkpart, "sdc"), For(kErase, "nvme0n1"), For(kMkpart, "nvme0n1"),
                          "mdadm -C /dev/md2 --run --quiet --assume-clean --homehost=any -n 3 -l 5 /dev/sdb1 "
                          "/dev/sdc1 /dev/nvme0n1p1",
                          "uci del mdadm.@array[0]", "mdadm -Ds",
                          "uci add mdadm array\nuci set mdadm.@array[-1].device='/dev/md2'\n"
                          "uci set mdadm.@array[-1].uuid='a1b2c3d4:e5f6a7b8:c9d0e1f2:a3b4c5d6'",
                          "uci commit mdadm", "/etc/init.d/mdadm enable"));
  // The create asks for two pauses of 1000 ms through the callback.
  EXPECT_THAT(pauses, ElementsAre(1000, 1000));
}

TEST_F(Flows, CreateRefusalsRunNothing) {
  // sdd's mount point holds a member marker; the refusal message repeats it and adds " already
  // found".
  reader.disks.push_back(Disk("sdd", {Part("/dev/sdd1", "Raid Member: md0 ")}));
  storage::NasDiskInfo system = Disk("sda", {Part("/dev/sda1", "/boot")});
  // A partition flagged as the system root makes its whole disk sda unusable.
  system.childrens[0].is_system_root = true;
  reader.disks.push_back(system);
  struct Case {
    std::string level;
    std::vector<std::string> paths;
    std::string want;
  };
  // The count is checked first: raid5 needs three disks and raid10 refuses three, and empty input
  // fails on count before level. After that come an unsupported level, a disk the reader does not
  // know, a repeated disk, a partition path instead of a disk, and the system disk.
  for (const Case& c : std::vector<Case>{
           {"raid5", {"/dev/sdb", "/dev/sdc"}, "没有足够的成员设备"},
           {"raid10", {"/dev/sdb", "/dev/sdc", "/dev/nvme0n1"}, "没有足够的成员设备"},
           {"", {}, "没有足够的成员设备"},
           {"raid7", {"/dev/sdb", "/dev/sdc"}, "unsupported raid level"},
           {"raid1", {"/dev/sdb", "/dev/sdx"}, "invalid device path"},
           {"raid1", {"/dev/sdb", "/dev/sdb"}, "invalid device path"},
           {"raid1", {"/dev/sdb", "/dev/sdb1"}, "invalid device path"},
           {"raid1", {"/dev/sdb", "/dev/sda"}, "cannot use the system or docker disk"},
           // Checked on every disk before the first is touched.
           {"raid1", {"/dev/sdb", "/dev/sdd"}, "Raid Member: md0  already found"},
       }) {
    EXPECT_THAT(Flow().Create(Context::Background(), c.level, c.paths), ErrorIs(c.want)) << c.want;
  }
  // No refusal ran a command, not even an unmount.
  EXPECT_THAT(runner.Calls(), IsEmpty());

  // A failing unmount comes before any erase.
  runner.Answer("umount '/mnt/data'", Fails("target is busy"));
  // The unmount error carries the quoted command and stderr, and no erase follows it.
  EXPECT_THAT(Flow().Create(Context::Background(), "raid1", {"/dev/sdb", "/dev/sdc"}),
              ErrorIs("umount '/mnt/data' failed: target is busy"));
  EXPECT_THAT(runner.Calls(), ElementsAre("umount '/mnt/data'"));
}

TEST_F(Flows, FailedCreateRemovesTheNodeOnly) {
  // No nodes exist, so md0 is chosen, with sdb1 and nvme0n1p1 as members.
  const std::string create = "mdadm -C /dev/md0 --run --quiet --assume-clean --homehost=any -n 2 -l 1 /dev/sdb1 /dev/nvme0n1p1";
  runner.Answer(create, Fails());
  EXPECT_THAT(Flow().Create(Context::Background(), "raid1", {"/dev/sdb", "/dev/nvme0n1"}),
              ErrorIs("raid创建失败,请重试 " + create));
  auto calls = runner.Calls();
  // Guards the two indexed reads below: after the failed create, the only cleanup is removing the
  // node with rm -f.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], create);
  EXPECT_EQ(calls.back(), "rm -f /dev/md0");
}

TEST_F(Flows, DeleteRunsEachStepAndChecksIt) {
  reader.arrays = {Array("md0", {"/dev/sdb1", "/dev/sdc1"})};
  // "--remove" after a stop has nothing left to remove: its failure is no
  // failure of the delete.
  runner.Answer("mdadm --remove '/dev/md0'", Fails());
  // In order: unmount, stop, remove (its failure is ignored), zero the superblocks of the listed
  // members in one command, delete the node, then the Generate steps.
  EXPECT_THAT(Flow().Delete(Context::Background(), "/dev/md0", "/mnt/raid"), IsOk());
  std::vector<std::string> want = {"umount '/mnt/raid'", "mdadm --stop '/dev/md0'", "mdadm --remove '/dev/md0'",
                                   "mdadm --zero-superblock '/dev/sdb1' '/dev/sdc1'", "rm '/dev/md0'"};
  want.insert(want.end(), kGenerate.begin(), kGenerate.end());
  EXPECT_EQ(runner.Calls(), want);

  // An empty mount path skips the unmount; a failing stop ends the flow.
  fakes::FakeCommandRunner stopped;
  // The stop fails. The error adds the status text, and because the mount path is empty no unmount
  // comes before it.
  stopped.Answer("mdadm --stop '/dev/md0'", {.out = "", .err = "", .status = Fail("exit status 1")});
  RaidWriteFlow flow(reader, disks, stopped, config, nullptr);
  EXPECT_THAT(flow.Delete(Context::Background(), "/dev/md0", ""), ErrorIs("raid删除失败exit status 1"));
  EXPECT_THAT(stopped.Calls(), ElementsAre("mdadm --stop '/dev/md0'"));

  fakes::FakeCommandRunner busy;
  // The unmount fails with exit status 32, and the flow ends before the stop.
  busy.Answer("umount '/mnt/raid'", {.out = "", .err = "", .status = Fail("exit status 32")});
  RaidWriteFlow flow2(reader, disks, busy, config, nullptr);
  EXPECT_THAT(flow2.Delete(Context::Background(), "/dev/md0", "/mnt/raid"), ErrorIs("卸载磁盘失败exit status 32"));
  EXPECT_THAT(busy.Calls(), ElementsAre("umount '/mnt/raid'"));
}

TEST_F(Flows, RefusalsOfArraysAndMembers) {
  reader.arrays = {Array("md0", {"/dev/sdb1", "/dev/sdc1"})};
  reader.offered = {{.model = "", .name = "sdd", .path = "/dev/sdd", .size_str = ""}};
  // md1 is not among the listed arrays and the ";reboot" suffix fails the path check. An /overlay
  // mount is refused, and ListedArray refuses anything that is not an md path.
  EXPECT_THAT(Flow().Delete(Context::Background(), "/dev/md1", ""), ErrorIs("invalid raid path"));
  EXPECT_THAT(Flow().Delete(Context::Background(), "/dev/md0;reboot", ""), ErrorIs("invalid raid path"));
  EXPECT_THAT(Flow().Delete(Context::Background(), "/dev/md0", "/overlay"), ErrorIs("cannot unmount overlay"));
  EXPECT_THAT(Flow().ListedArray(Context::Background(), "/dev/sda"), ErrorIs("invalid raid path"));
  EXPECT_THAT(Flow().ListedArray(Context::Background(), "-h"), ErrorIs("invalid raid path"));
  // sdd1 is not a member of md0, sdb is not in the offered list, and an empty member path fails
  // before any command runs.
  EXPECT_THAT(Flow().Remove(Context::Background(), "/dev/md0", "/dev/sdd1"), ErrorIs("invalid member path"));
  EXPECT_THAT(Flow().Add(Context::Background(), "/dev/md0", "/dev/sdb"), ErrorIs("invalid member path"));
  EXPECT_THAT(Flow().Recover(Context::Background(), "/dev/md0", "", true), ErrorIs("invalid member path"));
  EXPECT_THAT(runner.Calls(), IsEmpty());
}

TEST_F(Flows, AddGrowsByOne) {
  reader.offered = {{.model = "", .name = "sdd", .path = "/dev/sdd", .size_str = ""}};
  // The detail report says two devices are active, so the grow below asks for -n 3.
  runner.Answer("mdadm -D '/dev/md0'", {.out = "/dev/md0:\n   Active Devices : 2\n", .err = "", .status = Ok()});
  EXPECT_THAT(Flow().Add(Context::Background(), "/dev/md0", "/dev/sdd"), IsOk());
  // The new disk is prepared, the array is read, its partition is added and the array is grown by
  // one, with one 1000 ms pause.
  EXPECT_THAT(runner.Calls(), ElementsAre(For(kErase, "sdd"), For(kMkpart, "sdd"), "mdadm -D '/dev/md0'",
                                          "mdadm -a '/dev/md0' '/dev/sdd1'", "mdadm -G '/dev/md0' -n 3"));
  EXPECT_THAT(pauses, ElementsAre(1000));

  fakes::FakeCommandRunner failing;
  // A failed add returns its stderr after the error prefix.
  failing.Answer("mdadm -a '/dev/md0' '/dev/sdd1'", Fails("mdadm: add new device failed\n"));
  RaidWriteFlow flow(reader, disks, failing, config, nullptr);
  EXPECT_THAT(flow.Add(Context::Background(), "/dev/md0", "/dev/sdd"),
              ErrorIs("扩充成员失败 mdadm: add new device failed\n"));
}

TEST_F(Flows, RemoveFailsAndRemovesTheMember) {
  reader.arrays = {Array("md0", {"/dev/sdb1", "/dev/sdc1"})};
  EXPECT_THAT(Flow().Remove(Context::Background(), "/dev/md0", "/dev/sdc1"), IsOk());
  // Fail and remove go out as one two-line batch, so one answer covers both.
  EXPECT_THAT(runner.Calls(), ElementsAre("mdadm --manage '/dev/md0' --fail '/dev/sdc1'\n"
                                          "mdadm --manage '/dev/md0' --remove '/dev/sdc1'"));
  // When that batch fails, the error is a fixed message without the stderr "busy".
  runner.Answer(runner.Calls()[0], Fails("busy"));
  EXPECT_THAT(Flow().Remove(Context::Background(), "/dev/md0", "/dev/sdc1"), ErrorIs("删除成员失败"));
}

TEST_F(Flows, RecoverReusesAFlaggedPartition) {
  // sde1 already has the raid flag, so with the check on, Recover adds it directly with no erase
  // or partitioning.
  reader.disks.push_back(Disk("sde", {Part("/dev/sde1", "", true)}));
  reader.offered = {{.model = "", .name = "sde", .path = "/dev/sde", .size_str = ""}};
  EXPECT_THAT(Flow().Recover(Context::Background(), "/dev/md0", "/dev/sde", true), IsOk());
  EXPECT_THAT(runner.Calls(), ElementsAre("mdadm -a '/dev/md0' '/dev/sde1'"));
  EXPECT_THAT(pauses, ElementsAre(1000));

  // Without the check the disk is prepared afresh.
  fakes::FakeCommandRunner fresh;
  fresh.Answer("mdadm -a '/dev/md0' '/dev/sde1'", Fails());
  storage::SystemDiskCommandStore fresh_disks(fresh, {});
  // The fresh runner serves both the disk store and the flow, so all commands are logged in
  // `fresh`. The failed add's error repeats the command.
  RaidWriteFlow flow(reader, fresh_disks, fresh, config, nullptr);
  EXPECT_THAT(flow.Recover(Context::Background(), "/dev/md0", "/dev/sde", false),
              ErrorIs("恢复失败 mdadm -a '/dev/md0' '/dev/sde1'"));
  EXPECT_THAT(fresh.Calls(), ElementsAre(For(kErase, "sde"), For(kMkpart, "sde"), "mdadm -a '/dev/md0' '/dev/sde1'"));
}

TEST_F(Flows, GenerateRewritesEveryArraySection) {
  // Two sections give two deletes of index 0, since each delete removes the current first section.
  // The scan skips the blank and MAILADDR lines, keeps "/dev/md/1" as written, and takes the UUID=
  // value.
  reader.sections = 2;
  runner.Answer("mdadm -Ds", {.out = "\nARRAY /dev/md0 metadata=1.2 UUID=u0\nMAILADDR x\nARRAY /dev/md/1 UUID=u1 x\n",
                              .err = "",
                              .status = Ok()});
  EXPECT_THAT(config.Generate(Context::Background()), IsOk());
  EXPECT_THAT(runner.Calls(),
              ElementsAre("uci del mdadm.@array[0]", "uci del mdadm.@array[0]", "mdadm -Ds",
                          "uci add mdadm array\nuci set mdadm.@array[-1].device='/dev/md0'\nuci set "
                          "mdadm.@array[-1].uuid='u0'",
                          "uci add mdadm array\nuci set mdadm.@array[-1].device='/dev/md/1'\nuci set "
                          "mdadm.@array[-1].uuid='u1'",
                          "uci commit mdadm", "/etc/init.d/mdadm enable"));

  struct Case {
    int sections;
    std::string failing;
    std::string want;
  };
  // Each case fails at a different point: reading the section count, deleting a section, the scan,
  // and adding an entry. The loop below checks that commit never runs after any of these failures.
  for (const Case& c : std::vector<Case>{{-1, "", "获取mdadm配置文件失败"},
                                         {1, "uci del mdadm.@array[0]", "删除mdadm配置失败"},
                                         {0, "mdadm -Ds", "mdadm -Ds 命令出错"},
                                         {0,
                                          "uci add mdadm array\nuci set mdadm.@array[-1].device='/dev/md0'\nuci set "
                                          "mdadm.@array[-1].uuid='u0'",
                                          "添加mdadm配置失败"}}) {
    fakes::FakeCommandRunner r;
    r.Answer("mdadm -Ds", {.out = "ARRAY /dev/md0 UUID=u0", .err = "", .status = Ok()});
    if (!c.failing.empty()) r.Answer(c.failing, Fails());
    reader.sections = c.sections;
    EXPECT_THAT(MdadmConfigService(reader, r).Generate(Context::Background()), ErrorIs(c.want));
    for (const auto& call : r.Calls()) EXPECT_NE(call, "uci commit mdadm");
  }
}

TEST_F(Flows, AutoFixNumbersTheFreeNodes) {
  // Only this prefix of the discovery command is checked. The empty default answer means no raid
  // partitions, so only the discovery command runs.
  const std::string discover = "block info | grep -w -F 'TYPE=\"linux_raid_member\"' | ";
  fakes::FakeCommandRunner none;
  EXPECT_THAT(MdadmConfigService(reader, none).AutoFix(Context::Background()), ErrorIs("没有raid分区"));
  ASSERT_EQ(none.Calls().size(), 1u);
  EXPECT_TRUE(none.Calls()[0].starts_with(discover)) << none.Calls()[0];

  // With md0 and md2 taken, the UUIDs u1 and u2 go to md1 and md3, skipping taken numbers. AutoFix
  // ends with a restart rather than an enable.
  reader.existing = {"/dev/md0", "/dev/md2"};
  runner.Answer(none.Calls()[0], {.out = "u1\nu2\n", .err = "", .status = Ok()});
  EXPECT_THAT(config.AutoFix(Context::Background()), IsOk());
  auto calls = runner.Calls();
  // The first call is the discovery command, already checked above.
  calls.erase(calls.begin());
  EXPECT_THAT(calls, ElementsAre("uci del mdadm.@array[0]",
                                 "uci add mdadm array\nuci set mdadm.@array[-1].device='/dev/md1'\nuci set "
                                 "mdadm.@array[-1].uuid='u1'",
                                 "uci add mdadm array\nuci set mdadm.@array[-1].device='/dev/md3'\nuci set "
                                 "mdadm.@array[-1].uuid='u2'",
                                 "uci commit mdadm", "/etc/init.d/mdadm restart"));
}

// A runner whose "mdadm -C" makes the node, so a later create sees it taken.
class NodeMakingRunner final : public ports::CommandRunner {
 public:
  // Writes the nodes it creates into the shared FakeReader, so the other thread's create sees them
  // as taken.
  explicit NodeMakingRunner(FakeReader& reader) : reader_(reader) {}
  ports::CommandResult Run(const Context&, const std::vector<std::string>& argv, const ports::RunSpec&) override {
    return Log(argv.empty() ? "" : argv[0]);
  }
  ports::CommandResult RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                                   const ports::RunSpec& how) override {
    return Run(ctx, argv, how);
  }
  // For a create line, the text between "mdadm -C " and the next space (e.g. "/dev/md0") is added
  // to `existing` under the reader's mutex.
  ports::CommandResult Batch(const Context&, const std::vector<std::string>& lines, unsigned) override {
    std::string cmd = lines.empty() ? "" : lines[0];
    if (cmd.starts_with("mdadm -C ")) {
      std::lock_guard l(reader_.mu);
      reader_.existing.insert(cmd.substr(9, cmd.find(' ', 9) - 9));
    }
    // Gives another create every chance to interleave.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Log(cmd);
  }
  std::vector<std::string> calls;

 private:
  ports::CommandResult Log(std::string c) {
    std::lock_guard l(mu_);
    // A hash of the thread id is appended, so the test can tell which create issued each command.
    calls.push_back(std::move(c) + " @" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    return {};
  }
  FakeReader& reader_;
  std::mutex mu_;
};

TEST(RaidChangesTest, ConcurrentCreatesTakeTurns) {
  FakeReader reader;
  reader.disks = {Disk("sdb"), Disk("sdc"), Disk("sdd"), Disk("sde")};
  auto runner = std::make_shared<NodeMakingRunner>(reader);
  // The same mutex is given to DiskSetup and RaidChanges; the test expects it to serialize the two
  // creates.
  std::mutex lock;
  storage::DiskSetupEnv env;
  env.storage.runner = runner;
  env.pause = nullptr;
  storage::DiskSetup setup(env, lock);
  // RaidChanges builds its ports from this factory. Borrowed forwards to the one FakeReader, so
  // both creates share the node set.
  RaidChanges changes(
      [&] {
        struct Borrowed final : RaidSystemReader {
          explicit Borrowed(FakeReader& r) : r_(r) {}
          Result<storage::NasDiskInfo> ReadDisk(const Context& c, std::string_view n) override { return r_.ReadDisk(c, n); }
          Result<std::vector<storage::NasDiskInfo>> ListDisks(const Context& c) override { return r_.ListDisks(c); }
          Result<std::vector<storage::NasDiskInfo>> ListArrays(const Context& c) override { return r_.ListArrays(c); }
          Result<std::vector<storage::RaidMemberInfo>> CreateList(const Context& c) override { return r_.CreateList(c); }
          Result<std::string> Detail(const Context& c, std::string_view p) override { return r_.Detail(c, p); }
          bool MdExists(const std::string& p) override { return r_.MdExists(p); }
          Result<size_t> MdadmArraySections() override { return r_.MdadmArraySections(); }
          FakeReader& r_;
        };
        return RaidPorts{.reader = std::make_unique<Borrowed>(reader),
                         .disks = std::make_unique<storage::SystemDiskCommandStore>(*runner, storage::DiskCommandOptions{}),
                         .runner = runner,
                         .pause = nullptr};
      },
      setup, lock);
  // The formatting that follows fails here (nothing lists the new array);
  // the md numbers and the order of the commands are what counts.
  std::thread a([&] { (void)changes.Create(Context::Background(), "raid1", {"/dev/sdb", "/dev/sdc"}); });
  std::thread b([&] { (void)changes.Create(Context::Background(), "raid1", {"/dev/sdd", "/dev/sde"}); });
  a.join();
  b.join();

  std::vector<std::string> creates;
  std::vector<std::string> threads;
  // Consecutive commands from the same thread form one run. substr(9, 8) takes "/dev/mdN" from a
  // create line; this works for single-digit numbers only.
  for (const auto& c : runner->calls) {
    std::string thread = c.substr(c.rfind(" @") + 2);
    if (threads.empty() || threads.back() != thread) threads.push_back(thread);
    if (c.starts_with("mdadm -C ")) creates.push_back(c.substr(9, 8));
  }
  // The two creates get different nodes. Exactly two thread runs mean one create's commands all
  // came before the other's.
  EXPECT_THAT(creates, ::testing::UnorderedElementsAre("/dev/md0", "/dev/md1"));
  // One run of commands per create: no interleaving.
  EXPECT_EQ(threads.size(), 2u);
}

}  // namespace
}  // namespace tl::raid
