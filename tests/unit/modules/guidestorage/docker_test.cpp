// Docker's pure rules, and the transfer over the default writer with a
// scripted command runner (the call log is what the router would run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"

#include "fakes/ports/fake_command_runner.h"
#include "json/json.h"
#include "modules/guidestorage/docker.h"
#include "modules/guidestorage/system.h"

namespace tl::guidestorage {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Builds a partition with only a mount point, a file system and a size given as a decimal byte
// string.
storage::PartitionInfo Part(std::string mount, std::string fs, std::string size) {
  storage::PartitionInfo p;
  p.mount_point = std::move(mount);
  p.filesystem = std::move(fs);
  p.size_int = std::move(size);
  return p;
}

// 8 GiB is 8589934592 bytes, so a1 at exactly that size is dropped and a2 one byte over is kept.
// The others are dropped for being ntfs, unmounted, swap, vfat, exfat, squashfs, having an
// unparsable size, being read-only or being the system root. Kept paths get "/docker" appended and
// keep input order.
TEST(BuildPartitionCandidates, KeepsMountedWritableDataPartitionsAbove8GiB) {
  storage::NasDiskInfo a, b;
  a.childrens = {Part("/mnt/a1", "ext4", "8589934592"), Part("/mnt/a2", "ext4", "8589934593"),
                 Part("/mnt/a3", "ntfs", "99999999999"), Part("", "ext4", "99999999999"),
                 Part("/mnt/a5", "swap", "99999999999"), Part("/mnt/a6", "vfat", "99999999999"),
                 Part("/mnt/a7", "exfat", "99999999999"), Part("/mnt/a8", "squashfs", "99999999999"),
                 Part("/mnt/a9", "xfs", "not a number")};
  storage::PartitionInfo ro = Part("/mnt/b1", "ext4", "99999999999");
  ro.is_read_only = true;
  storage::PartitionInfo sys = Part("/", "ext4", "99999999999");
  sys.is_system_root = true;
  b.childrens = {ro, sys, Part("/mnt/b3", "btrfs", "20000000000")};
  std::vector<std::string> paths;
  for (const auto& c : BuildPartitionCandidates({a, b})) paths.push_back(c.path);
  EXPECT_THAT(paths, ElementsAre("/mnt/a2/docker", "/mnt/b3/docker"));
}

// Arguments are target, current root, source, fstype, overlay and root source. Each case expects
// the first rule that fails. A source equal to the overlay gives kOnSystem, and one equal to the
// root source gives kOnRootPartition. "ntfs3" is not treated as ntfs, and an empty overlay with a
// different root source passes.
TEST(ValidatePathSnapshot, FirstMatchingRuleWins) {
  struct Case {
    const char *target, *fstype, *source, *overlay, *root_source;
    std::string_view want;  // "" for valid
  } cases[] = {
      {"/opt/docker", "overlay", "/dev/sda1", "/dev/sda1", "/dev/sda1", kSameDirectory},  // rule 1 before all
      {"/mnt/x", "tmpfs", "/dev/sda1", "/dev/sda1", "/dev/sda1", kSystemOrMntRoot},
      {"/mnt/x", "overlay", "overlayfs", "", "", kSystemOrMntRoot},
      {"/mnt/x", "ntfs", "/dev/sda1", "/dev/sda1", "/dev/sda1", kOnNtfs},
      {"/mnt/x", "ntfs3", "/dev/sdc1", "/dev/sda2", "/dev/sda1", ""},
      {"/mnt/x", "ext4", "/dev/sda2", "/dev/sda2", "/dev/sda2", kOnSystem},
      {"/mnt/x", "ext4", "/dev/sdb1", "/dev/sda2", "/dev/sdb1", kOnRootPartition},
      {"/mnt/x", "ext4", "/dev/sdb1", "", "/dev/sda1", ""},
  };
  for (const auto& c : cases) {
    Status s = ValidatePathSnapshot(c.target, "/opt/docker", c.source, c.fstype, c.overlay, c.root_source);
    if (c.want.empty()) {
      EXPECT_TRUE(s) << c.target << " " << c.fstype;
    } else {
      ASSERT_FALSE(s) << c.fstype;
      EXPECT_EQ(s.error().text(), c.want) << c.fstype << " " << c.source;
    }
  }
}

// Every partition marked on the first docker-root disk is walked, so a later ntfs one still warns.
// A system-root mark outranks ntfs. A disk with no marked partition gives the system-root warning,
// and an unmarked disk before the docker disk is skipped.
TEST(DockerRootWarning, WalksTheFirstDockerDiskMarkedPartitions) {
  auto disk = [](std::vector<storage::PartitionInfo> parts) {
    storage::NasDiskInfo d;
    d.is_docker_root = true;
    d.childrens = std::move(parts);
    return d;
  };
  auto marked = [](std::string fs, bool system) {
    storage::PartitionInfo p = Part("/m", std::move(fs), "1");
    p.is_docker_root = true;
    p.is_system_root = system;
    return p;
  };
  EXPECT_EQ(DockerRootWarning({}), "");
  EXPECT_EQ(DockerRootWarning({disk({marked("ext4", false)})}), "");
  EXPECT_EQ(DockerRootWarning({disk({Part("/m", "ntfs", "1")})}), kDockerSystemRootWarning);  // no marked one
  EXPECT_EQ(DockerRootWarning({disk({marked("ext4", false), marked("ntfs", false)})}), kDockerNtfsWarning);
  EXPECT_EQ(DockerRootWarning({disk({marked("ntfs", true)})}), kDockerSystemRootWarning);
  storage::NasDiskInfo plain;
  plain.childrens = {marked("ntfs", false)};
  EXPECT_EQ(DockerRootWarning({plain, disk({marked("ext4", false)})}), "");
}

// The target must lie strictly below the mount. "/mnt/sdb1" itself fails, and "/mnt/sdb10" does
// not count as below "/mnt/sdb1", so matching is by path component. Read-only and system-root
// mounts are refused, and the RAID entry's non-path mount point matches nothing.
TEST(OverwriteTargetAllowed, OnlyStrictlyBelowAWritableDataMount) {
  storage::NasDiskInfo d;
  storage::PartitionInfo ro = Part("/mnt/ro", "ext4", "1");
  ro.is_read_only = true;
  storage::PartitionInfo sys = Part("/boot", "ext4", "1");
  sys.is_system_root = true;
  d.childrens = {Part("/mnt/sdb1", "ext4", "1"), ro, sys, Part("Raid Member: md0 ", "", "1")};
  EXPECT_TRUE(OverwriteTargetAllowed("/mnt/sdb1/docker", {d}));
  EXPECT_FALSE(OverwriteTargetAllowed("/mnt/sdb1", {d}));
  EXPECT_FALSE(OverwriteTargetAllowed("/mnt/sdb10/docker", {d}));
  EXPECT_FALSE(OverwriteTargetAllowed("/mnt/ro/docker", {d}));
  EXPECT_FALSE(OverwriteTargetAllowed("/boot/docker", {d}));
  EXPECT_FALSE(OverwriteTargetAllowed("/etc", {d}));
}

// The target exists (a folder of its own), so its checks read its own mount.
const std::string& Target() {
  // Function-local statics create one temp folder per process, before the kQ constants below are
  // built from it.
  static const tl::testing::TempDir dir;
  static const std::string target = [] {
    std::string t = dir.path() + "/sdb1/docker";
    std::filesystem::create_directories(t);
    return t;
  }();
  return target;
}
// These are the exact strings the runner must see, with the target single-quoted. set -e in
// kUpdate stops the script at a failing uci step before the restart.
const std::string kQ = "'" + Target() + "'";
const std::string kFindmnt = "findmnt -T " + kQ + " -o SOURCE,FSTYPE -J";
const std::string kMkdir = "[ -d " + kQ + " ] || mkdir -p " + kQ;
const std::string kIsDir = "[ -d " + kQ + " ] && echo true || echo false";
const std::string kCount = "ls -A " + kQ + " | wc -l";
const std::string kCopy = "cp -a '/opt/docker/.' '" + Target() + "/'";
const std::string kUpdate =
    "set -e\nuci set 'dockerd.globals.data_root=" + Target() + "'\nuci commit dockerd\n/etc/init.d/dockerd restart";

// The reader's side scripted; the writer is the router's own over a
// recording runner.
struct Reader final : GuideDockerTransferReader {
  Result<std::string> resolved = Target();
  Result<GuideDockerRootSnapshot> ReadDockerRootPath(const Context&) override {
    return GuideDockerRootSnapshot{"/opt/docker"};
  }
  Result<std::vector<PartitionCandidate>> ReadPartitionCandidates(const Context&) override {
    return std::vector<PartitionCandidate>{};
  }
  Result<std::string> ResolveOverwriteTarget(const Context&, const std::string&) override { return resolved; }
};

struct TransferFixture : ::testing::Test {
  // Answers live on the runner, so tests that swap in a fresh runner and writer call SetUp again.
  // The defaults put the target on /dev/sdb1 ext4 and the current root on /dev/sda2, with the
  // target an existing folder of 3 entries, that is not empty.
  std::shared_ptr<fakes::FakeCommandRunner> runner = std::make_shared<fakes::FakeCommandRunner>();
  Reader reader;
  std::unique_ptr<GuideDockerTransferWriter> writer = NewDefaultGuideDockerTransferWriter(runner);

  void SetUp() override {
    runner->Answer(kFindmnt, {.out = R"({"filesystems":[{"source":"/dev/sdb1","fstype":"ext4"}]})"});
    runner->Answer("findmnt -T '/opt/docker' -o SOURCE|sed -n 2p", {.out = "/dev/sda2\n"});
    runner->Answer(kIsDir, {.out = "true\n"});
    runner->Answer(kCount, {.out = "3\n"});
  }
  Result<GuideDockerTransferResponse> Transfer(bool force, bool overwrite) {
    return GuideDockerTransferService(reader, *writer).Transfer(Context::Background(), Target(), force,
                                                                overwrite);
  }
  // The calls after the target's checks (the folder made once they pass).
  std::vector<std::string> Steps() {
    // Drops every call up to and including kMkdir so only the transfer steps remain. If kMkdir
    // never ran, the whole log is returned.
    auto calls = runner->Calls();
    auto it = std::find(calls.begin(), calls.end(), kMkdir);
    return it == calls.end() ? calls : std::vector<std::string>(it + 1, calls.end());
  }
};

TEST_F(TransferFixture, CopyPathsStopTheDaemonFirstAndRestartIt) {
  // A new target, then an empty one.
  runner->Answer(kIsDir, {.out = "false\n"});
  ASSERT_TRUE(Transfer(false, false));
  EXPECT_THAT(Steps(), ElementsAre(kIsDir, "/etc/init.d/dockerd stop", "mkdir -p " + kQ + " && " + kCopy,
                                   kUpdate));
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDockerTransferWriter(runner);
  SetUp();
  // An existing empty folder skips the mkdir before the copy, and the success result encodes as
  // "{}".
  runner->Answer(kCount, {.out = "0\n"});
  auto r = Transfer(false, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::Encode(json::ToValue(*r)).value_or(""), "{}");
  EXPECT_THAT(Steps(), ElementsAre(kIsDir, kCount, "/etc/init.d/dockerd stop", kCopy, kUpdate));
}

TEST_F(TransferFixture, NotEmptyAsksForConfirmationAndForceWithoutOverwriteCopiesNothing) {
  // With the default count of 3 and no force, only the checks run and the result asks for
  // confirmation.
  auto warn = Transfer(false, false);
  ASSERT_TRUE(warn);
  EXPECT_EQ(json::Encode(json::ToValue(*warn)).value_or(""),
            R"({"result":{"emptyPathWarning":true,"path":")" + Target() + "\"}}");
  EXPECT_THAT(Steps(), ElementsAre(kIsDir, kCount));
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDockerTransferWriter(runner);
  SetUp();
  // Force without overwrite only points data_root at the target: no stop and no copy.
  ASSERT_TRUE(Transfer(true, false));
  EXPECT_THAT(Steps(), ElementsAre(kIsDir, kCount, kUpdate));
}

TEST_F(TransferFixture, OverwriteRemovesOnlyTheCheckedTarget) {
  // Overwrite stops the daemon, removes the target, remakes it, then copies.
  ASSERT_TRUE(Transfer(true, true));
  EXPECT_THAT(Steps(), ElementsAre(kIsDir, kCount, "/etc/init.d/dockerd stop", "rm -r " + kQ,
                                   "mkdir -p " + kQ, kCopy, kUpdate));
  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDockerTransferWriter(runner);
  // When the reader refuses the target, no command runs at all.
  reader.resolved = Fail(std::string(kSystemOrMntRoot));
  auto r = Transfer(true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kSystemOrMntRoot);
  EXPECT_THAT(runner->Calls(), IsEmpty());
}

TEST_F(TransferFixture, FailuresLeaveDockerRunningAndCopyNothing) {
  // A failed stop ends the transfer with nothing copied and no start.
  runner->Answer("/etc/init.d/dockerd stop", {.status = Fail("exit status 1")});
  runner->Answer(kCount, {.out = "0\n"});
  auto r = Transfer(false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kDockerStopFailed);
  EXPECT_THAT(Steps(), ElementsAre(kIsDir, kCount, "/etc/init.d/dockerd stop"));

  runner = std::make_shared<fakes::FakeCommandRunner>();
  writer = NewDefaultGuideDockerTransferWriter(runner);
  SetUp();
  runner->Answer(kCount, {.out = "0\n"});
  // A failed copy starts the daemon again, so it is left running.
  runner->Answer(kCopy, {.status = Fail("exit status 1")});
  r = Transfer(false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kCopyFailed);
  EXPECT_THAT(Steps(), ElementsAre(kIsDir, kCount, "/etc/init.d/dockerd stop", kCopy, "/etc/init.d/dockerd start"));
}

TEST_F(TransferFixture, TargetChecks) {
  // The same directory fails before any command.
  auto same = GuideDockerTransferService(reader, *writer).Transfer(Context::Background(), "/opt/docker", true, true);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().text(), kSameDirectory);
  EXPECT_THAT(runner->Calls(), IsEmpty());
  // No file system found; then the current root's partition.
  runner->Answer(kFindmnt, {.out = R"({"filesystems":[]})"});
  auto none = Transfer(false, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), kPathInfoFailed);
  // Checked before anything is made.
  EXPECT_EQ(runner->Calls().front(), kFindmnt);
  EXPECT_THAT(runner->Calls(), Not(Contains(kMkdir)));
  // The current root now shares /dev/sdb1 with the target, which gives kOnRootPartition.
  runner->Answer("findmnt -T '/opt/docker' -o SOURCE|sed -n 2p", {.out = "/dev/sdb1\n"});
  runner->Answer(kFindmnt, {.out = R"({"filesystems":[{"source":"/dev/sdb1","fstype":"ext4"}]})"});
  auto same_part = Transfer(false, false);
  ASSERT_FALSE(same_part);
  EXPECT_EQ(same_part.error().text(), kOnRootPartition);
  EXPECT_THAT(runner->Calls(), Not(Contains(kMkdir)));
}

TEST_F(TransferFixture, AFolderNotYetMadeIsCheckedWhereItWouldBeMade) {
  // fresh does not exist, so findmnt runs on Target(), its nearest existing parent, while mkdir
  // uses the full path.
  const std::string fresh = Target() + "/new/deeper";
  runner->Answer("[ -d '" + fresh + "' ] && echo true || echo false", {.out = "false\n"});
  ASSERT_TRUE(GuideDockerTransferService(reader, *writer).Transfer(Context::Background(), fresh, false, false));
  auto calls = runner->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), kFindmnt);  // the nearest existing folder's mount
  EXPECT_THAT(calls, Contains("[ -d '" + fresh + "' ] || mkdir -p '" + fresh + "'"));
}

TEST_F(TransferFixture, ARefusedRootUpdateIsTakenBack) {
  runner->Answer(kCount, {.out = "0\n"});
  // A failed root update is reverted and its raw error is returned; no separate start follows.
  runner->Answer(kUpdate, {.status = Fail("exit status 1")});
  auto r = Transfer(false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exit status 1");
  EXPECT_THAT(Steps(), ElementsAre(kIsDir, kCount, "/etc/init.d/dockerd stop", kCopy, kUpdate, "uci revert dockerd"));
}

}  // namespace
}  // namespace tl::guidestorage
