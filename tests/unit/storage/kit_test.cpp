// The parted reader over the real tools in the simulated router, on disks
// made of image files (never the host's): parted, mkfs, mount, df, findmnt,
// blkid through the block stand-in, uci through its stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/temp_dir.h"
#include "core/read_file.h"
#include "core/text.h"
#include "pkg/path_pattern.h"
#include "sandbox/client/sandbox.h"
#include "sandbox/client/sandbox_runner.h"
#include "storage/parted_info.h"

namespace tl::storage {
namespace {

using sandbox::Sandbox;
using sandbox::SandboxRunner;

constexpr uint64_t kKitMiB = 1024 * 1024;

// The loop device still serves an image of this sandbox.
bool Attached(const std::string& dev, const std::filesystem::path& root) {
  auto f = ReadFile(std::filesystem::path("/sys/block") / std::filesystem::path(dev).filename() / "loop/backing_file");
  return f && f->starts_with(root.string());
}

// losetup -d of a device that something still holds open (the holder's last
// processes ending) only marks it: the kernel lets it go at the last close.
bool DetachedSoon(const std::string& dev, const std::filesystem::path& root) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Attached(dev, root)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(Kit, DiskPartitionedInsideNeverOnTheHost) {
  std::string dev;
  std::filesystem::path root;
  {
    auto sb = Sandbox::Create({.fixtures = {"router", "storage"}, .disks = {{.name = "sdb", .size = 64 * kKitMiB}}});
    ASSERT_TRUE(sb.has_value()) << sb.error().what();
    ASSERT_EQ(sb->disk_devices().size(), 1u);
    dev = sb->disk_devices()[0];
    root = sb->root();
    EXPECT_TRUE(Attached(dev, root));
    auto runner = SandboxRunner::Open(*sb);
    ASSERT_TRUE(runner.has_value()) << runner.error().what();
    Context ctx = Context::Background();
    auto made = (*runner)->Batch(ctx, {"parted -s /dev/sdb mklabel gpt mkpart data ext4 1MiB 40MiB"});
    ASSERT_TRUE(made.status) << made.err;
    EXPECT_TRUE((*runner)->Batch(ctx, {"test -b /dev/sdb1"}).status);
    EXPECT_FALSE(pkg::canAccessPath("/dev/sdb"));
    EXPECT_FALSE(pkg::canAccessPath("/dev/sdb1"));
    auto parted = (*runner)->Batch(ctx, {"parted -s -m /dev/sdb unit s print"});
    EXPECT_THAT(parted.out, ::testing::HasSubstr("/dev/sdb:131072s:loopback:512:512:gpt:Loopback device:;"));
    // parted's settle calls went to the stand-in.
    auto calls = sb->Calls();
    ASSERT_TRUE(calls.has_value());
    EXPECT_TRUE(std::any_of(calls->begin(), calls->end(), [](const auto& c) { return c.tool == "udevadm"; }));
    // A partition removed inside loses its node at the next settle.
    ASSERT_TRUE((*runner)->Batch(ctx, {"parted -s /dev/sdb rm 1"}).status);
    EXPECT_FALSE((*runner)->Batch(ctx, {"test -e /dev/sdb1"}).status);
  }
  EXPECT_TRUE(DetachedSoon(dev, root));
}

TEST(Kit, BadDisksFailCreateAndLeaveNothingAttached) {
  // The sandbox root goes below a directory of this test's own, so its loop
  // devices are told apart from those of sandboxes other tests run meanwhile.
  testing::TempDir tmp("tl-kit");
  const char* saved = std::getenv("TMPDIR");
  std::string old = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  auto bad = Sandbox::Create({.disks = {{.name = "sdb", .size = 8 * kKitMiB}, {.name = "../sda", .size = 8 * kKitMiB}}});
  if (saved != nullptr) {
    ::setenv("TMPDIR", old.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().text(), ::testing::HasSubstr("bad disk name"));
  // The first disk was attached before the second was refused: it is gone,
  // and so is the root that held its image.
  for (const auto& e : std::filesystem::directory_iterator("/sys/block")) {
    auto b = ReadFile(e.path() / "loop/backing_file");
    if (b) {
      EXPECT_FALSE(b->starts_with(tmp.path())) << *b;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

class ReaderKit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Sandbox::Create({.fixtures = {"router", "storage"},
                                 .disks = {{.name = "sdb", .size = 160 * kKitMiB, .model = "Kit"}}});
    ASSERT_TRUE(made.has_value()) << made.error().what();
    sb = std::make_unique<Sandbox>(std::move(*made));
    ASSERT_TRUE(sb->WriteFile("/etc/config/dockerd",
                              "\nconfig globals 'globals'\n\toption data_root '/mnt/sdb1/docker'\n"));
    auto r = SandboxRunner::Open(*sb);
    ASSERT_TRUE(r.has_value()) << r.error().what();
    runner = std::move(*r);
    Run("parted -s /dev/sdb mklabel gpt mkpart a 1MiB 31MiB mkpart b 31MiB 61MiB mkpart c 61MiB 91MiB "
        "mkpart d 91MiB 121MiB mkpart e 121MiB 151MiB");
    for (int i = 1; i <= 5; ++i) Run("mkfs.ext4 -q -F /dev/sdb" + std::to_string(i));
    Run("mkdir -p /mnt/sdb1 /mnt/sdb2 && mount /dev/sdb1 /mnt/sdb1 && mkdir /mnt/sdb1/docker && "
        "mount -o ro /dev/sdb2 /mnt/sdb2 && mount /dev/sdb3 /boot && mount /dev/sdb4 /rom");
  }
  void TearDown() override {
    runner.reset();
    sb.reset();
  }
  void Run(const std::string& cmd) {
    auto r = runner->Batch(Context::Background(), {cmd});
    ASSERT_TRUE(r.status) << cmd << ": " << r.err;
  }
  std::string Out(const std::string& cmd) { return runner->Batch(Context::Background(), {cmd}).out; }

  std::unique_ptr<Sandbox> sb;
  std::unique_ptr<SandboxRunner> runner;
};

TEST_F(ReaderKit, MountedPartitionsWithUuidUsageAndMarks) {
  // The paths the mount table is asked about are the sandbox's.
  SystemPartedStore store(*runner, {.mdstat_path = "/sim/mdstat",
                                    .can_access = [this](std::string_view p) {
                                      return pkg::canAccessPath(sb->HostPath(p).string());
                                    },
                                    // Resolved inside the sandbox: its mounts are not seen from here.
                                    .real_path = [this](std::string_view p) -> std::optional<std::string> {
                                      auto r = runner->Run(Context::Background(), {"realpath", "-e", std::string(p)});
                                      if (!r.status) return std::nullopt;
                                      return std::string(TrimSpace(r.out));
                                    }});
  auto disk = PartedInfoService(store).Read(Context::Background(), "sdb", false);
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->path, "/dev/sdb");
  EXPECT_EQ(disk->part_label_type, "GPT");
  EXPECT_EQ(disk->tran_name, "loopback");
  EXPECT_TRUE(disk->is_system_root);
  EXPECT_TRUE(disk->is_docker_root);
  // sdb4 (/rom) is counted but not listed; sdb5 is not mounted.
  ASSERT_EQ(disk->childrens.size(), 4u);
  const PartitionInfo& data = disk->childrens[0];
  EXPECT_EQ(data.name, "sdb1");
  EXPECT_EQ(data.mount_point, "/mnt/sdb1");
  EXPECT_EQ(data.filesystem, "ext4");
  EXPECT_EQ(data.uuid, Out("blkid -s UUID -o value /dev/sdb1"));
  EXPECT_FALSE(data.uuid.empty());
  EXPECT_NE(data.used, "0 B");
  EXPECT_GT(data.usage, 0u);
  EXPECT_FALSE(data.is_read_only);
  EXPECT_TRUE(data.is_docker_root);
  EXPECT_FALSE(data.is_system_root);

  const PartitionInfo& ro = disk->childrens[1];
  EXPECT_EQ(ro.mount_point, "/mnt/sdb2");
  EXPECT_TRUE(ro.is_read_only);
  EXPECT_FALSE(ro.is_docker_root);

  const PartitionInfo& boot = disk->childrens[2];
  EXPECT_EQ(boot.mount_point, "/boot");
  EXPECT_TRUE(boot.is_system_root);

  const PartitionInfo& idle = disk->childrens[3];
  EXPECT_EQ(idle.name, "sdb5");
  EXPECT_EQ(idle.mount_point, "");
  EXPECT_EQ(idle.used, "");
  EXPECT_FALSE(idle.uuid.empty());

  // Four mounted partitions of 30 MiB count towards the disk.
  EXPECT_EQ(disk->total, "120.0 MiB");
  EXPECT_NE(disk->used, "");
  // No probe file is left behind.
  EXPECT_FALSE(runner->Batch(Context::Background(), {"ls -a /mnt/sdb1 /boot | grep -q readonly_test"}).status);
}

}  // namespace
}  // namespace tl::storage
