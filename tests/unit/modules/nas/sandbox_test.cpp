/*
 * Tests three things: the sandbox service over fake stores, the Sandbox entry point's use of a
 * storage lock, and the default system stores built over a scripted command runner and a temporary
 * fstab directory. FakeStores implements the disk reader, partition store and runtime store at
 * once and appends every request to one shared log, so each test reads the whole sequence of steps
 * in order. Its pause hook logs the duration instead of sleeping. The system store tests check the
 * exact shell and uci commands produced, with exit results built by ExitWith carrying an exit
 * detail.
 */
#include "modules/nas/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "exec/process.h"
#include "fakes/ports/fake_command_runner.h"

namespace tl::nas {
namespace {

using ::testing::ElementsAre;
using tl::testing::ErrorIs;
using tl::testing::IsOk;
using tl::testing::IsOkAndHolds;

storage::PartitionInfo Part(std::string path, std::string mount_point = "", std::string uuid = "") {
  storage::PartitionInfo p;
  p.path = std::move(path);
  p.mount_point = std::move(mount_point);
  p.uuid = std::move(uuid);
  return p;
}

storage::NasDiskInfo Disk(std::string name, bool external, std::vector<storage::PartitionInfo> parts = {}) {
  storage::NasDiskInfo d;
  d.name = std::move(name);
  d.is_external_disk = external;
  d.childrens = std::move(parts);
  return d;
}

// One log of what the three stores were asked, in order; each listing gives
// the next of `listings` (the last one repeats).
struct FakeStores : SandboxDiskReader, SandboxPartitionStore, SandboxRuntimeStore {
  Result<std::vector<storage::NasDiskInfo>> ReadAll(const Context&) override {
    log.push_back("list");
    if (!list_error.empty()) return Fail(list_error);
    // Read n returns listings[n], and once past the end it keeps returning the last one. For
    // example, with two listings the reads return entries 0, 1, 1. A list error returns before the
    // counter moves.
    auto out = listings.at(std::min(reads++, listings.size() - 1));
    return out;
  }
  Status AddOverlayFstab(std::string_view uuid) override { return Step("add " + std::string(uuid), add_error); }
  void ClearOverlayMounts(const Context&) override { log.push_back("clear"); }
  Status CommitFstab() override { return Step("commit", commit_error); }
  Status Ext4Partition(std::string_view path) override { return Step("mkfs " + std::string(path), mkfs_error); }
  Status Unmount(std::string_view mp) override {
    // Unmounting /overlay always fails, so a test can check that the running overlay is refused.
    if (mp == "/overlay") return Step("umount /overlay", "cannot unmount overlay");
    return Step("umount " + std::string(mp), "");
  }
  bool HasSandboxBinary() override { return has_tool; }
  Status RunAction(const Context&, std::string_view action) override {
    return Step("action " + std::string(action), action_error);
  }
  Result<std::string> ReadStatus(const Context&) override {
    log.push_back("status");
    return tool_status;
  }

  // Logs the step before checking the error, so a failing step still shows in the log.
  Status Step(std::string what, const std::string& err) {
    log.push_back(std::move(what));
    if (!err.empty()) return Fail(err);
    return Ok();
  }
  SandboxService Service() {
    // The same object serves as all three stores, and the pause is logged in milliseconds rather
    // than slept.
    return SandboxService(*this, *this, *this, [this](std::chrono::milliseconds d) {
      log.push_back("pause " + std::to_string(d.count()));
    });
  }

  // Starts with one empty listing, so a service that lists disks finds none unless a test sets
  // more.
  std::vector<std::vector<storage::NasDiskInfo>> listings{{}};
  size_t reads = 0;
  std::string list_error, add_error, commit_error, mkfs_error, action_error;
  bool has_tool = true;
  Result<std::string> tool_status = std::string("running");
  std::vector<std::string> log;
};

TEST(SandboxService, StatusIsUnsupportedWithoutToolOrReadableAnswer) {
  struct Case {
    bool has_tool;
    Result<std::string> tool;
    std::string want;
    bool asked;
  };
  // An error or an empty answer both give unsupport. Without the tool the status is never asked
  // for.
  for (const Case& c : std::vector<Case>{
           {true, std::string("running"), "running", true},
           {true, std::string("stopped"), "stopped", true},
           {true, Fail("exit status 2"), "unsupport", true},
           {true, std::string(""), "unsupport", true},
           {false, std::string("running"), "unsupport", false},
       }) {
    FakeStores f;
    f.has_tool = c.has_tool;
    f.tool_status = c.tool;
    EXPECT_EQ(f.Service().ReadStatus(Context::Background()), c.want);
    EXPECT_EQ(f.log == std::vector<std::string>{"status"}, c.asked);
  }
}

TEST(SandboxService, ActionsPrefixTheirFailure) {
  FakeStores f;
  // The prefix is joined to the error text with no separator.
  EXPECT_THAT(f.Service().Commit(Context::Background()), IsOk());
  f.action_error = "exit status 3";
  EXPECT_THAT(f.Service().Commit(Context::Background()), ErrorIs("提交失败exit status 3"));
  EXPECT_THAT(f.Service().Reset(Context::Background()), ErrorIs("重置失败exit status 3"));
  EXPECT_THAT(f.Service().Exit(Context::Background()), ErrorIs("退出失败exit status 3"));
  // Each action runs even when the one before it failed.
  EXPECT_THAT(f.log, ElementsAre("action commit", "action commit", "action reset", "action exit"));
}

TEST(SandboxService, ListsOnlyDisksWithATransport) {
  FakeStores f;
  auto md = Disk("md0", false);
  md.members = std::vector<std::string>{"/dev/sdc1"};
  // Only sda and sdc, marked external, are listed. sdb and the md0 array, neither external, are
  // left out.
  f.listings = {{Disk("sda", true), Disk("sdb", false), Disk("sdc", true), md}};
  auto disks = f.Service().ListDisks(Context::Background());
  ASSERT_THAT(disks, IsOk());
  ASSERT_EQ(disks->size(), 2u);
  EXPECT_EQ((*disks)[0].name, "sda");
  EXPECT_EQ((*disks)[1].name, "sdc");

  f.list_error = "读取raid配置文件失败";
  // A list error is passed through unchanged.
  EXPECT_THAT(f.Service().ListDisks(Context::Background()), ErrorIs("读取raid配置文件失败"));
}

TEST(SandboxService, FormatPartitionSteps) {
  FakeStores f;
  // The partition is mounted before, unmounted with its new UUID after.
  f.listings = {{Disk("sdb", true, {Part("/dev/sdb1", "/mnt/data_sdb1", "old")})},
                {Disk("sdb", true, {Part("/dev/sdb1", "", "new-uuid")})}};
  EXPECT_THAT(f.Service().FormatPartition(Context::Background(), "/dev/sdb1"), IsOk());
  // After mkfs the service pauses 3000 ms and lists again to learn the new UUID. It then clears
  // the old overlay entries, adds one for that UUID and commits.
  EXPECT_THAT(f.log, ElementsAre("list", "umount /mnt/data_sdb1", "mkfs /dev/sdb1", "pause 3000", "list", "clear",
                                 "add new-uuid", "commit"));
}

TEST(SandboxService, FormatPartitionFailures) {
  auto sdb = [](std::string mp) {
    // sdb2 comes first, so the lookup has to match by path rather than take the first partition.
    return std::vector<storage::NasDiskInfo>{Disk("sdb", true, {Part("/dev/sdb2"), Part("/dev/sdb1", mp, "u1")})};
  };
  struct Case {
    std::string path;
    std::vector<std::vector<storage::NasDiskInfo>> listings;
    std::string list_error, mkfs_error, add_error, commit_error;
    std::string want;
    std::vector<std::string> log;
  };
  // These are the steps shared by every case that gets past mkfs: list, mkfs, a 3000 ms pause,
  // then list again.
  const std::vector<std::string> formatted = {"list", "mkfs /dev/sdb1", "pause 3000", "list"};
  auto then = [&](std::vector<std::string> more) {
    auto out = formatted;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  // Mount point "-" and the empty one both count as unmounted: neither case logs an unmount before
  // mkfs.
  for (const Case& c : std::vector<Case>{
           // No separator between the text and the path.
           {.path = "/dev/sdb3", .listings = {sdb("-")}, .want = "partition not found/dev/sdb3", .log = {"list"}},
           // The running overlay is left alone.
           {.path = "/dev/sdb1", .listings = {sdb("/overlay")}, .want = "cannot unmount overlay",
            .log = {"list", "umount /overlay"}},
           {.path = "/dev/sdb1", .list_error = "exit status 32", .want = "exit status 32", .log = {"list"}},
           {.path = "/dev/sdb1", .listings = {sdb("-")}, .mkfs_error = "格式化ext4失败/dev/sdb1",
            .want = "格式化ext4失败/dev/sdb1", .log = {"list", "mkfs /dev/sdb1"}},
           // Mounted again by the time it is listed after mkfs.
           {.path = "/dev/sdb1", .listings = {sdb(""), sdb("/mnt/elsewhere")}, .want = "sanbox format error ",
            .log = formatted},
           {.path = "/dev/sdb1", .listings = {sdb("")}, .add_error = "add fstab failed", .want = "add fstab failed",
            .log = then({"clear", "add u1"})},
           {.path = "/dev/sdb1", .listings = {sdb("")}, .commit_error = "commitFstab failed",
            .want = "commitFstab failed", .log = then({"clear", "add u1", "commit"})},
       }) {
    FakeStores f;
    // An empty case list keeps the default single empty listing.
    if (!c.listings.empty()) f.listings = c.listings;
    f.list_error = c.list_error;
    f.mkfs_error = c.mkfs_error;
    f.add_error = c.add_error;
    f.commit_error = c.commit_error;
    EXPECT_THAT(f.Service().FormatPartition(Context::Background(), c.path), ErrorIs(c.want)) << c.want;
    EXPECT_EQ(f.log, c.log) << c.want;
  }
}

TEST(SandboxEntry, PreparationWaitsForTheStorageLock) {
  std::mutex storage_lock;
  std::atomic<int> listings{0};
  struct CountingReader final : SandboxDiskReader {
    explicit CountingReader(std::atomic<int>& n) : n_(n) {}
    Result<std::vector<storage::NasDiskInfo>> ReadAll(const Context&) override {
      ++n_;
      return std::vector<storage::NasDiskInfo>{};
    }
    std::atomic<int>& n_;
  };
  // The factory builds the stores. Its disk reader counts listings, so the test can see when the
  // format step reaches it.
  Sandbox sandbox(
      [&] {
        auto stores = std::make_unique<FakeStores>();
        SandboxPorts p;
        p.disks = std::make_unique<CountingReader>(listings);
        // The other two are never reached before the lookup fails.
        p.partitions = std::make_unique<FakeStores>();
        p.runtime = std::move(stores);
        return p;
      },
      storage_lock);
  // While the lock is held, FormatPartition does not list; after 200 ms it has neither finished
  // nor listed.
  std::unique_lock held(storage_lock);
  auto done = std::async(std::launch::async,
                         [&] { return sandbox.FormatPartition(Context::Background(), "/dev/sdb1"); });
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(listings.load(), 0);
  // Status and the actions do not wait for it.
  EXPECT_EQ(sandbox.ReadStatus(Context::Background()), "running");
  held.unlock();
  // Once the lock is released, the format lists once, finds no partition in the empty listing and
  // fails.
  EXPECT_THAT(done.get(), ErrorIs("partition not found/dev/sdb1"));
  EXPECT_EQ(listings.load(), 1);
}

// ---- the router's own stores ----

ports::CommandResult ExitWith(int code, int signal = 0) {
  // The exit detail carries code and signal, and the text only mimics the usual wording. The store
  // reads the detail, as the last status case shows.
  auto detail = std::make_shared<exec::ExitDetail>();
  detail->code = code;
  detail->signal = signal;
  std::string text = signal ? "signal: killed" : "exit status " + std::to_string(code);
  return {.out = "", .err = "", .status = Fail(Error(text).With(detail))};
}

struct SystemStores : ::testing::Test {
  // The default ports are built from an environment pointing at the scripted runner and the
  // temporary fstab directory.
  SystemStores() {
    storage::DiskSetupEnv env;
    env.storage.runner = runner;
    env.commands.fstab_dir = dir.path();
    ports = DefaultSandboxPorts(env)();
  }
  std::shared_ptr<fakes::FakeCommandRunner> runner = std::make_shared<fakes::FakeCommandRunner>();
  tl::testing::TempDir dir;
  SandboxPorts ports;
};

TEST_F(SystemStores, ToolStatusByExitStatus) {
  const std::string cmd = "/usr/sbin/sandbox status";
  // An unanswered command succeeds, which reads as exit 0 and gives running.
  EXPECT_THAT(ports.runtime->ReadStatus(Context::Background()), IsOkAndHolds("running"));
  // Exit 1 means stopped, while exit 2 and a kill signal are errors carrying the result's text.
  runner->Answer(cmd, ExitWith(1));
  EXPECT_THAT(ports.runtime->ReadStatus(Context::Background()), IsOkAndHolds("stopped"));
  runner->Answer(cmd, ExitWith(2));
  EXPECT_THAT(ports.runtime->ReadStatus(Context::Background()), ErrorIs("exit status 2"));
  runner->Answer(cmd, ExitWith(-1, 9));
  EXPECT_THAT(ports.runtime->ReadStatus(Context::Background()), ErrorIs("signal: killed"));
  // A start failure carries no exit status at all.
  runner->Answer(cmd, {.out = "", .err = "", .status = Fail("exit status 1")});
  EXPECT_THAT(ports.runtime->ReadStatus(Context::Background()), ErrorIs("exit status 1"));
}

TEST_F(SystemStores, ActionsRebootOnlyAfterTheTool) {
  EXPECT_THAT(ports.runtime->RunAction(Context::Background(), "commit"), IsOk());
  EXPECT_THAT(ports.runtime->RunAction(Context::Background(), "reset"), IsOk());
  EXPECT_THAT(ports.runtime->RunAction(Context::Background(), "exit"), IsOk());
  // Only commit, reset and exit are accepted. Anything else runs no command, so the call list
  // holds three entries.
  EXPECT_THAT(ports.runtime->RunAction(Context::Background(), "status; reboot"), ErrorIs("unsupported sandbox action"));
  // Each action is chained with && so reboot runs only after the tool succeeds.
  EXPECT_THAT(runner->Calls(), ElementsAre("/usr/sbin/sandbox commit && reboot", "/usr/sbin/sandbox reset && reboot",
                                           "/usr/sbin/sandbox exit && reboot"));
}

TEST_F(SystemStores, ClearingDeletesOverlayEntriesFromTheLast) {
  dir.Put("fstab",
          "config global\n\toption auto_mount '1'\n\n"
          "config mount\n\toption target '/overlay'\n\toption uuid 'a'\n\n"
          "config mount 'data'\n\toption target '/mnt/data'\n\n"
          "config mount 'old_overlay'\n\toption target '/mnt/x'\n\toption target '/overlay'\n\n"
          "config mount\n\toption target '/overlay/sub'\n\n"
          "config swap\n\toption target '/overlay'\n");
  // Mount sections whose target is exactly /overlay are deleted. That covers the first anonymous
  // one and old_overlay, whose later target line wins. /overlay/sub, the data mount and the swap
  // stay.
  ports.partitions->ClearOverlayMounts(Context::Background());
  // Deletion runs from the last match backwards, so removing a later section cannot shift the
  // index @mount[0] of an earlier anonymous one. Each delete commits on its own.
  EXPECT_THAT(runner->Calls(), ElementsAre("uci del 'fstab.old_overlay'\nuci commit fstab",
                                           "uci del 'fstab.@mount[0]'\nuci commit fstab"));
}

TEST_F(SystemStores, OverlayEntryIsStagedAtOverlay) {
  EXPECT_THAT(ports.partitions->AddOverlayFstab("uuid-1"), IsOk());
  // An empty UUID is refused before any command runs.
  EXPECT_THAT(ports.partitions->AddOverlayFstab(""), ErrorIs("addFstab param missing"));
  // @mount[-1] names the section just added by the first line of the same batch.
  EXPECT_THAT(runner->Calls(), ElementsAre("uci add fstab mount\nuci set fstab.@mount[-1].uuid='uuid-1'\n"
                                           "uci set 'fstab.@mount[-1].target=/overlay'\nuci set "
                                           "fstab.@mount[-1].enabled=1"));
}

}  // namespace
}  // namespace tl::nas
