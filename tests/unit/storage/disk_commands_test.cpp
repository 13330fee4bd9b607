// The command store's shell texts (quoting included) and failure texts, the
// fstab steps over a fixture file, and the entry points' refusals and lock
// over the fake runner.
#include "storage/disk_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "exec/shell.h"
#include "fakes/ports/fake_command_runner.h"
#include "storage/disk_list.h"
#include "storage/disk_setup_entry.h"

namespace tl::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ErrorIs;
using testing::IsOk;

// Empty stdout, the given stderr and a failing status; the store's error texts append this stderr.
ports::CommandResult Failed(std::string err) { return {.out = "", .err = std::move(err), .status = Fail("exit status 1")}; }

// Every value is single-quoted, and an embedded quote becomes '\'' (close, escaped quote, reopen),
// as in '/mnt/it'\''s'.
TEST(DiskCommands, ShellTextsQuoteEveryValue) {
  fakes::FakeCommandRunner runner;
  tl::testing::TempDir dir;
  SystemDiskCommandStore cmds(runner, {.fstab_dir = dir.path(), .log = nullptr});
  EXPECT_THAT(cmds.Mount("/dev/sdb1", "/mnt/it's"), IsOk());
  EXPECT_THAT(cmds.Erase("/dev/sdb"), IsOk());
  EXPECT_THAT(cmds.MakePart("/dev/sdb"), IsOk());
  EXPECT_THAT(cmds.Ext4Partition("/dev/sdb1"), IsOk());
  EXPECT_THAT(cmds.FixGPTTable("/dev/sdb"), IsOk());
  // Sector bounds get an "s" suffix, and the partition name is double-quoted rather than
  // single-quoted.
  EXPECT_THAT(cmds.MakePartRange("/dev/sdb", "UserData", 1001472, 1998848), IsOk());
  EXPECT_THAT(cmds.UnMount("/dev/sdb1"), IsOk());
  EXPECT_THAT(cmds.Unmount("/mnt/a b"), IsOk());
  // Unmount("-") returns Ok yet runs nothing: the expected list goes straight from umount '/mnt/a
  // b' to the fstab commit, so there are eleven calls but ten commands.
  EXPECT_THAT(cmds.Unmount("-"), IsOk());
  EXPECT_THAT(cmds.CommitFstab(), IsOk());
  EXPECT_THAT(cmds.CommitFstabAndBlockMount(), IsOk());
  // ElementsAre checks both the order and the count of the recorded commands.
  EXPECT_THAT(runner.Calls(),
              ElementsAre("test -d '/mnt/it'\\''s' || mkdir -p '/mnt/it'\\''s'\n"
                          "busybox mount '/dev/sdb1' '/mnt/it'\\''s'",
                          "dd if=/dev/zero of='/dev/sdb' bs=4096 count=8192\nparted -a optimal -s '/dev/sdb' mklabel gpt",
                          "parted -a opt '/dev/sdb' mkpart primary ext4 16M 100%", "mkfs.ext4 -F '/dev/sdb1'",
                          "printf \"ok\\nfix\\n\" | parted ---pretend-input-tty '/dev/sdb' print",
                          "parted -a optimal '/dev/sdb' mkpart \"UserData\" ext4 1001472s 1998848s",
                          "umount '/dev/sdb1'", "umount '/mnt/a b'", "uci commit fstab", "uci commit fstab\nblock mount"));
}

TEST(DiskCommands, FailureTexts) {
  fakes::FakeCommandRunner runner;
  SystemDiskCommandStore cmds(runner, {});
  // Mount's command is a two-line batch: the mount point is created if missing, then busybox
  // mounts the device.
  runner.Answer("test -d '/mnt/x' || mkdir -p '/mnt/x'\nbusybox mount '/dev/sdb1' '/mnt/x'", Failed("no such device"));
  runner.Answer("umount '/dev/sdb1'", Failed("not mounted"));
  runner.Answer("mkfs.ext4 -F '/dev/sdb1'", Failed(""));
  runner.Answer("parted -a optimal '/dev/sdb' mkpart \"primary\" ext4 2048s 4096s",
                {.out = "out.", .err = "err.", .status = Fail("exit status 1")});
  runner.Answer("uci commit fstab\nblock mount", Failed(""));
  // The error names only the mount step with its quoted arguments; the mkdir line does not appear.
  EXPECT_THAT(cmds.Mount("/dev/sdb1", "/mnt/x"), ErrorIs("mount '/dev/sdb1' '/mnt/x' failed: no such device"));
  // An empty mount point is refused before anything runs, and both values are echoed.
  EXPECT_THAT(cmds.Mount("/dev/sdb1", ""), ErrorIs("mount param missing,path:/dev/sdb1 mountPoint:"));
  EXPECT_THAT(cmds.UnMount("/dev/sdb1"), ErrorIs("umount '/dev/sdb1' failed: not mounted"));
  EXPECT_THAT(cmds.UnMount(""), ErrorIs("umount param missing,path:"));
  EXPECT_THAT(cmds.Unmount(""), ErrorIs("unmount param missing"));
  EXPECT_THAT(cmds.Unmount("/overlay"), ErrorIs("cannot unmount overlay"));
  // The mkfs failure text has the device appended directly; the empty stderr adds nothing.
  EXPECT_THAT(cmds.Ext4Partition("/dev/sdb1"), ErrorIs("格式化ext4失败/dev/sdb1"));
  EXPECT_THAT(cmds.MakePartRange("/dev/sdb", "primary", 2048, 4096),
              ErrorIs("err.out.创建分区失败 parted -a optimal '/dev/sdb' mkpart \"primary\" ext4 2048s 4096s"));
  EXPECT_THAT(cmds.CommitFstabAndBlockMount(), ErrorIs("block mount failed"));
  // Erase and MakePart refuse an empty device before running anything.
  EXPECT_THAT(cmds.Erase(""), ErrorIs("param missing"));
  EXPECT_THAT(cmds.MakePart(""), ErrorIs("param missing"));
}

TEST(DiskCommands, AddFstabStagesOrKeeps) {
  fakes::FakeCommandRunner runner;
  tl::testing::TempDir dir;
  // The fixture has a global section, an anonymous mount for /overlay and a mount section named
  // 'data'.
  dir.Put("fstab",
          "config global\n\toption anon_mount '0'\n\n"
          "config mount\n\toption target '/overlay'\n\toption uuid 'u-overlay'\n\n"
          "config mount 'data'\n\toption uuid 'u-data'\n\toption target '/mnt/data'\n");
  SystemDiskCommandStore cmds(runner, {.fstab_dir = dir.path(), .log = nullptr});
  // Only the two mount sections are returned, not the global one, and the anonymous one is
  // addressed as @mount[0].
  EXPECT_THAT(loadFstabMounts(dir.path()).size(), 2u);
  EXPECT_EQ(loadFstabMounts(dir.path())[0].name, "@mount[0]");

  // A uuid already present with true as the third argument returns the existing target, /overlay,
  // and runs no command.
  EXPECT_THAT(cmds.AddFstab("u-overlay", "/mnt/new", true), testing::IsOkAndHolds("/overlay"));
  EXPECT_THAT(runner.Calls(), IsEmpty());
  // The existing 'data' section is updated in place: uuid, target and enabled are set in one
  // batch, and the new target is returned. The uuid value is quoted on its own, while the whole
  // target assignment is quoted as a single word.
  EXPECT_THAT(cmds.AddFstab("u-data", "/mnt/it's", false), testing::IsOkAndHolds("/mnt/it's"));
  // An unknown uuid adds a new anonymous section and addresses it as @mount[-1], the last one
  // added.
  EXPECT_THAT(cmds.AddFstab("u-new", "/mnt/new", true), testing::IsOkAndHolds("/mnt/new"));
  EXPECT_THAT(cmds.AddFstab("", "/mnt/new", false), ErrorIs("addFstab param missing"));
  // Only two batches run and neither contains a uci commit, so AddFstab stages changes without
  // committing them.
  EXPECT_THAT(runner.Calls(),
              ElementsAre("uci set fstab.'data'.uuid='u-data'\nuci set 'fstab.data.target=/mnt/it'\\''s'\n"
                          "uci set fstab.'data'.enabled=1",
                          "uci add fstab mount\nuci set fstab.@mount[-1].uuid='u-new'\n"
                          "uci set 'fstab.@mount[-1].target=/mnt/new'\nuci set fstab.@mount[-1].enabled=1"));
}

TEST(DiskCommands, GeneratedNameFromTheScript) {
  fakes::FakeCommandRunner runner;
  runner.Answer("sh /usr/libexec/blockphy.sh 'sdb1'", {.out = "USB-1", .err = "", .status = Ok()});
  // The script's stdout is used as the name as given.
  EXPECT_EQ(genMountPoint(runner, "sdb1"), "USB-1");
  runner.Answer("sh /usr/libexec/blockphy.sh 'sdc1'", Failed("No such file"));
  // When the script fails, the name falls back to "data_" followed by the partition name.
  EXPECT_EQ(genMountPoint(runner, "sdc1"), "data_sdc1");
}

// ---- entry points over the fake runner ----

constexpr const char* kTwoDisks =
    R"({"blockdevices":[)"
    R"({"name":"sda","size":2147483648,"type":"disk","path":"/dev/sda","pttype":"gpt","tran":"sata",)"
    R"("children":[{"name":"sda1","size":104857600,"path":"/dev/sda1","mountpoint":"/boot","fstype":"ext4"}]},)"
    R"({"name":"sdb","size":2147483648,"type":"disk","path":"/dev/sdb","pttype":"gpt","tran":"usb","children":[]},)"
    R"({"name":"sdc","size":2147483648,"type":"disk","path":"/dev/sdc","pttype":"gpt","tran":"usb","children":[]}]})";

// Answers the status list's reads; records each command with its thread.
class ThreadedRunner final : public ports::CommandRunner {
 public:
  // lsblk lists sda, sdb and sdc, and findmnt puts /boot on /dev/sda1, which makes sda the system
  // disk.
  ThreadedRunner() {
    fake.Answer(std::string(kLsblkStatusCommand), {.out = kTwoDisks, .err = "", .status = Ok()});
    fake.Answer("findmnt -J -l -v -o TARGET,SOURCE,FSROOT",
                {.out = R"({"filesystems":[{"target":"/boot","source":"/dev/sda1","fsroot":"/"}]})", .err = "",
                 .status = Ok()});
  }
  // Run and RunCombined pass through untracked; only Batch calls record their thread.
  ports::CommandResult Run(const Context& ctx, const std::vector<std::string>& argv, const ports::RunSpec& how) override {
    return fake.Run(ctx, argv, how);
  }
  ports::CommandResult RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                                   const ports::RunSpec& how) override {
    return fake.RunCombined(ctx, argv, how);
  }
  // Two threads can reach Batch at once, so the thread log is appended under mu.
  ports::CommandResult Batch(const Context& ctx, const std::vector<std::string>& lines, unsigned t) override {
    {
      std::lock_guard l(mu);
      threads.push_back(std::this_thread::get_id());
    }
    // Room for the other call to step in, were it not held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fake.Batch(ctx, lines, t);
  }
  // Public, so the tests read the recorded calls and threads once the threads have joined.
  fakes::FakeCommandRunner fake;
  std::mutex mu;
  std::vector<std::thread::id> threads;
};

// The mdstat path does not exist, so no disk is a RAID member; only /dev/sdc fails the
// block-device check; pause returns at once so no test waits.
DiskSetupEnv FakeEnv(std::shared_ptr<ports::CommandRunner> runner, const std::string& fstab_dir) {
  return DiskSetupEnv{
      .storage = {.runner = std::move(runner),
                  .parted = {.mdstat_path = "/nonexistent/mdstat",
                             .can_access = nullptr,
                             // Paths as given: the host's own /boot is never asked.
                             .real_path = [](std::string_view p) { return std::optional<std::string>(p); }},
                  .smart = nullptr},
      .commands = {.fstab_dir = fstab_dir, .log = nullptr},
      .is_block_device = [](const std::string& p) { return p != "/dev/sdc"; },
      .pause = [](std::chrono::milliseconds) {},
  };
}

TEST(DiskSetupEntry, InitRefusalsRunNoChange) {
  auto runner = std::make_shared<ThreadedRunner>();
  tl::testing::TempDir dir;
  std::mutex lock;
  DiskSetup setup(FakeEnv(runner, dir.path()), lock);
  struct Case {
    std::string name, path, want;
  };
  // Shell characters and upper case fail the name rule; sdz and md0 are not in the lsblk list; sdb
  // given with sdc's path fails the path check; sdc is listed but is no block device; sda holds
  // /boot.
  for (const Case& c : std::vector<Case>{{"sdb;reboot", "/dev/sdb", "invalid disk name"},
                                         {"SDB", "/dev/sdb", "invalid disk name"},
                                         {"sdz", "/dev/sdz", "disk not found"},
                                         {"md0", "/dev/md0", "disk not found"},
                                         {"sdb", "/dev/sdc", "disk path mismatch"},
                                         {"sdc", "/dev/sdc", "not a block device"},
                                         {"sda", "/dev/sda", "cannot initialise the system or docker disk"},
                                         {"", "/dev/sdb", "param missing"}}) {
    EXPECT_THAT(setup.NasDiskInit(Context::Background(), c.name, c.path), ErrorIs(c.want)) << c.name;
    // The rest variant shares every refusal text except the missing-parameter one, which it
    // prefixes.
    EXPECT_THAT(setup.NasDiskInitRest(Context::Background(), c.name, c.path),
                ErrorIs(c.want == "param missing" ? "init rest disk, param missing" : c.want))
        << c.name;
  }
  // The refusals may read disk state, but no recorded call may contain any command that changes a
  // disk, a mount or fstab.
  for (const auto& call : runner->fake.Calls()) {
    for (const char* change : {"dd ", "parted -a", "mkfs", "umount", "mkdir", "mount '", "uci set", "uci add",
                               "uci commit"}) {
      EXPECT_EQ(call.find(change), std::string::npos) << call;
    }
  }
}

TEST(DiskSetupEntry, ConcurrentInitsNeverInterleave) {
  auto runner = std::make_shared<ThreadedRunner>();
  tl::testing::TempDir dir;
  std::mutex lock;
  DiskSetup setup(FakeEnv(runner, dir.path()), lock);
  // Both calls initialise the same disk and share one mutex; the sleep in Batch leaves room for
  // interleaving if the lock did not hold.
  std::thread other([&] { (void)setup.NasDiskInit(Context::Background(), "sdb", "/dev/sdb"); });
  (void)setup.NasDiskInit(Context::Background(), "sdb", "/dev/sdb");
  other.join();
  // One run of commands per call: the thread changes once.
  int switches = 0;
  // Counts changes of thread between consecutive Batch calls: A A B B gives 1, while an
  // interleaved A B A gives 2.
  for (size_t i = 1; i < runner->threads.size(); ++i) switches += runner->threads[i] != runner->threads[i - 1];
  EXPECT_EQ(switches, 1);
  int erases = 0;
  for (const auto& c : runner->fake.Calls()) erases += c.starts_with("dd if=/dev/zero of='/dev/sdb'");
  // Both calls reached the erase, so the second one was delayed rather than refused.
  EXPECT_EQ(erases, 2);
}

// The status list asks each table once for all its disks (the mount table
// for the system and Docker devices, lsblk, the RAID status); only the write
// probes go per partition. The next list asks again.
TEST(DiskStatusList, EachTableReadOncePerList) {
  tl::testing::TempDir dir;
  // The mdstat fixture makes sdc1 a member of md0, so sdc drops out of the list.
  const std::string mdstat = dir.Put("mdstat", "md0 : active raid1 sdc1[0]\n");
  const std::string grep = "grep md " + exec::ShellQuote(mdstat);
  auto runner = std::make_shared<fakes::FakeCommandRunner>();
  runner->Answer(std::string(kLsblkStatusCommand), {.out = kTwoDisks, .err = "", .status = Ok()});
  runner->Answer("findmnt -J -l -v -o TARGET,SOURCE,FSROOT",
                 {.out = R"({"filesystems":[{"target":"/","source":"/dev/sda2","fsroot":"/"},)"
                         R"({"target":"/boot","source":"/dev/sda1","fsroot":"/"}]})",
                  .err = "",
                  .status = Ok()});
  // The Docker data root is read once and checked against the disks along with the mount table.
  runner->Answer("uci get dockerd.globals.data_root", {.out = "/srv/docker\n", .err = "", .status = Ok()});
  runner->Answer(grep, {.out = "md0 : active raid1 sdc1[0]", .err = "", .status = Ok()});
  StorageEnv env{.runner = runner,
                 .parted = {.mdstat_path = mdstat,
                            .can_access = nullptr,
                            .real_path = [](std::string_view p) { return std::optional<std::string>(p); }},
                 .smart = nullptr};
  auto list = getDisksStatus(Context::Background(), env);
  ASSERT_THAT(list, IsOk());
  std::vector<std::string> names;
  for (const auto& d : list->disks) names.push_back(d.name + (d.is_system_root ? "(S)" : ""));
  EXPECT_THAT(names, ElementsAre("sda(S)", "sdb"));  // sdc is an array member
  // Expected order: mount table, Docker root, lsblk, the write probe on /boot (the only mounted
  // partition), then the mdstat grep.
  const std::vector<std::string> once{"findmnt -J -l -v -o TARGET,SOURCE,FSROOT",
                                      "uci get dockerd.globals.data_root",
                                      std::string(kLsblkStatusCommand),
                                      "touch '/boot/.readonly_test'",
                                      "rm -f '/boot/.readonly_test'",
                                      grep};
  EXPECT_EQ(runner->Calls(), once);
  ASSERT_THAT(getDisksStatus(Context::Background(), env), IsOk());
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  // The second list repeats every read, so nothing is cached from one list to the next.
  EXPECT_EQ(runner->Calls(), twice);
}

}  // namespace
}  // namespace tl::storage
