// The install-target probe: the decision over lsblk documents with a fake
// store, the start file under a fake /sys, and the fallback script run by
// the real shell on a fixture mountinfo and /sys/dev/block.
#include "storage/x86_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "fakes/ports/fake_command_runner.h"

namespace tl::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ErrorIs;
using testing::IsOk;

// ReadFallbackBootRoot returns whatever each test sets and counts its calls. ReadRootEnd answers a
// start of 262656 sectors times 512 (134479872 bytes) for any partition but "nostart", and records
// every partition asked, so tests can check which child was read.
class FakeInstallStore final : public X86InstallStore {
 public:
  Result<std::optional<X86InstallRoot>> ReadFallbackBootRoot(const Context&) override {
    ++fallbacks;
    if (!fallback_ok) return Fail("exit status 1");
    return fallback;
  }
  Result<int64_t> ReadRootEnd(const Context&, std::string_view partition) override {
    end_asks.push_back(std::string(partition));
    if (partition == "nostart") return Fail("open /sys/class/block/nostart/start: No such file or directory");
    return 262656 * 512;
  }
  // With fallback_ok false the fallback fails outright; with it true, an empty fallback means the
  // fallback found no root.
  bool fallback_ok = true;
  std::optional<X86InstallRoot> fallback;
  int fallbacks = 0;
  std::vector<std::string> end_asks;
};

// Each device gets vendor "ATA " (with a trailing space), model "SSD" and a null serial, and the
// given children are spliced into its children array; pttype defaults to "gpt".
std::string Dev(const std::string& name, uint64_t size, const std::string& children = "",
                const std::string& pttype = "gpt") {
  return R"({"name":")" + name + R"(","mountpoint":null,"tran":"sata","pttype":")" + pttype + R"(","size":)" +
         std::to_string(size) + R"(,"vendor":"ATA ","model":"SSD","serial":null,"children":[)" + children + "]}";
}
// An empty mp writes a JSON null mountpoint, so that child counts as unmounted.
std::string Child(const std::string& name, const std::string& mp = "") {
  return R"({"name":")" + name + R"(","mountpoint":)" + (mp.empty() ? "null" : "\"" + mp + "\"") + "}";
}
// The device objects are joined with commas into the top-level blockdevices array.
std::string InstallDoc(const std::vector<std::string>& devs) {
  std::string all;
  for (const auto& d : devs) all += (all.empty() ? "" : ",") + d;
  return R"({"blockdevices":[)" + all + "]}";
}

// 2.5 GiB in bytes (2.5 × 1073741824). A candidate must be larger than this: sdb at exactly this
// size is dropped, while sdc at one byte more is kept.
constexpr uint64_t k25GiB = 2'684'354'560;

TEST(X86Install, BootDiskAndCandidates) {
  FakeInstallStore store;
  // Children mounted at /boot, /rom and /overlay make sda the boot disk; its "dos" table is
  // reported as "MBR".
  std::string boot_children = Child("sda1", "/boot") + "," + Child("sda2", "/rom") + "," + Child("sda3", "/overlay");
  auto probe = X86InstallService(store).FromLSBLK(
      Context::Background(),
      InstallDoc({Dev("sda", 8 * k25GiB, boot_children, "dos"), Dev("sdb", k25GiB), Dev("sdc", k25GiB + 1),
           Dev("loop0", 4 * k25GiB), Dev("sr0", 4 * k25GiB),
           Dev("nvme0n1", 4 * k25GiB, Child("nvme0n1p1", "/mnt/a") + "," + Child("nvme0n1p2") + "," +
                                           Child("nvme0n1p3", "/mnt/c"))}));
  ASSERT_THAT(probe, IsOk());
  EXPECT_EQ(probe->root.name, "sda");
  EXPECT_EQ(probe->root.tran_name, "sata");
  // The end is the third child's start, 262656 × 512 = 134479872. Only sda3 is read, and the
  // fallback is never run.
  EXPECT_EQ(probe->root.end, 134479872);
  EXPECT_EQ(probe->root.ptype, "MBR");
  EXPECT_THAT(store.end_asks, ElementsAre("sda3"));
  EXPECT_EQ(store.fallbacks, 0);
  // Of the six devices only sdc and nvme0n1 remain. sda is the root, sdb is not larger than 2.5
  // GiB, and loop0 and sr0 are left out despite their size; the order follows the document.
  ASSERT_EQ(probe->devs.size(), 2u);
  EXPECT_EQ(probe->devs[0].name, "sdc");
  EXPECT_EQ(probe->devs[0].target, "/dev/sdc");
  // Vendor "ATA " and model "SSD" join to "ATA SSD" with a single space.
  EXPECT_EQ(probe->devs[0].display_name, "ATA SSD");
  EXPECT_EQ(probe->devs[0].size_str, "2.5 GiB");
  EXPECT_THAT(probe->devs[0].mountpoints, IsEmpty());
  EXPECT_EQ(probe->devs[1].name, "nvme0n1");
  // Only mounted children add mountpoints; the unmounted nvme0n1p2 adds nothing.
  EXPECT_THAT(probe->devs[1].mountpoints, ElementsAre("/mnt/a", "/mnt/c"));
}

TEST(X86Install, FallbackAndFailures) {
  // Two children with /boot is no boot disk: the fallback decides.
  FakeInstallStore store;
  // sdb is the fallback's answer. It becomes the root and so is dropped from the candidates,
  // leaving only sda.
  store.fallback = X86InstallRoot{.name = "sdb", .tran_name = "scsi", .end = 512, .ptype = "GPT"};
  std::string doc = InstallDoc({Dev("sda", 4 * k25GiB, Child("sda1", "/boot") + "," + Child("sda2")), Dev("sdb", 4 * k25GiB)});
  auto probe = X86InstallService(store).FromLSBLK(Context::Background(), doc);
  ASSERT_THAT(probe, IsOk());
  EXPECT_EQ(probe->root.name, "sdb");
  EXPECT_EQ(store.fallbacks, 1);
  ASSERT_EQ(probe->devs.size(), 1u);
  EXPECT_EQ(probe->devs[0].name, "sda");

  // An empty fallback and a failing fallback both end in the same "root not found" error; the
  // store's own message is not passed on.
  store.fallback.reset();
  EXPECT_THAT(X86InstallService(store).FromLSBLK(Context::Background(), doc), ErrorIs("root not found"));
  store.fallback_ok = false;
  EXPECT_THAT(X86InstallService(store).FromLSBLK(Context::Background(), doc), ErrorIs("root not found"));

  // An unreadable start of the third child fails; the fallback is not tried.
  FakeInstallStore no_start;
  // store.fallback was reset above, so this copy is empty; what matters is that the fallback count
  // stays at zero.
  no_start.fallback = store.fallback;
  auto r = X86InstallService(no_start).FromLSBLK(
      Context::Background(),
      InstallDoc({Dev("sda", 4 * k25GiB, Child("sda1", "/boot") + "," + Child("sda2") + "," + Child("nostart"))}));
  // The third child's read error comes back unchanged, naming its path.
  EXPECT_THAT(r, ErrorIs(::testing::HasSubstr("nostart/start")));
  EXPECT_EQ(no_start.fallbacks, 0);

  // A device with no name and a size given as a string makes the whole document fail.
  EXPECT_FALSE(X86InstallService(store).FromLSBLK(Context::Background(), R"({"blockdevices":[{"size":"1"}]})"));
}

// readRootEnd reads sys/class/block/<partition>/start under the given root and multiplies it by
// 512, so 262656 gives 134479872. Text that is not a number gives 0 rather than an error, while a
// missing file fails.
TEST(X86Install, ReadRootEndUnderSysRoot) {
  tl::testing::TempDir root;
  root.Put("sys/class/block/sda3/start", "262656\n");
  root.Put("sys/class/block/sdb3/start", "junk\n");
  EXPECT_THAT(readRootEnd(root.path(), "sda3"), testing::IsOkAndHolds(134479872));
  EXPECT_THAT(readRootEnd(root.path(), "sdb3"), testing::IsOkAndHolds(0));
  EXPECT_THAT(readRootEnd(root.path(), "sdc3"), ErrorIs(::testing::HasSubstr("No such file")));
  EXPECT_FALSE(readRootEnd(root.path(), "../../../etc"));
}

// The parted reader's view of the boot disk.
class PartedText final : public PartedStore {
 public:
  // Only Parted matters here: it returns the same text for any disk and records each disk asked.
  // Every other member returns an empty or placeholder value.
  explicit PartedText(std::string text) : text_(std::move(text)) {}
  std::string DockerDevicePath(const Context&) override { return "NOTFOUND"; }
  void MarkMountedPartition(const Context&, NasDiskInfo&, PartitionInfo&, const std::vector<std::string>&,
                            const std::string&) override {}
  std::string MountPoint(const Context&, std::string_view) override { return ""; }
  std::string Parted(const Context&, std::string_view disk) override {
    asked.push_back(std::string(disk));
    return text_;
  }
  UsageText PartitionUsage(const Context&, std::string_view) override { return {}; }
  std::vector<std::string> RootPaths(const Context&) override { return {}; }
  std::string UUID(const Context&, std::string_view) override { return ""; }
  std::vector<std::string> asked;

 private:
  std::string text_;
};

// The real shell runs over a fixture. The /sys/dev/block links map 8:0 to sda and 8:16 to sdb,
// mountinfo names the squashfs mount, and the parted text supplies the transport, the table type
// and partition 3's start.
TEST(X86Install, FallbackScriptFindsTheDiskOfTheSquashfsRoot) {
  tl::testing::TempDir dir;
  BootDiskPaths paths{.rom_note = dir.file("rom/note"),
                      .mountinfo = dir.file("mountinfo"),
                      .sys_dev_block = dir.file("sys/dev/block")};
  // The links are relative, and the disk name is their last path part, sda or sdb.
  std::filesystem::create_directories(paths.sys_dev_block);
  std::filesystem::create_symlink("../../devices/pci0000:00/0000:00:1f.2/ata1/host0/block/sda",
                                  paths.sys_dev_block + "/8:0");
  std::filesystem::create_symlink("../../devices/virtual/block/sdb", paths.sys_dev_block + "/8:16");
  // 8:2 and 8:18 lose their two lowest minor bits: 8:0 (sda), 8:16 (sdb).
  dir.Put("mountinfo",
          "20 1 0:19 / / rw - overlay overlayfs:/overlay rw\n"
          "17 20 8:2 / /rom ro,relatime - squashfs /dev/root ro\n");
  // Partition 3 starts at sector 262656, which gives the end 262656 × 512 = 134479872; "scsi"
  // becomes the transport and "gpt" becomes "GPT".
  const std::string parted_text =
      "BYT;\n/dev/sda:4194304s:scsi:512:512:gpt:ATA SSD:;\n"
      "1:512s:33279s:32768s:ext4:kernel:legacy_boot;\n2:33280s:262655s:229376s:squashfs:rootfs:;\n"
      "3:262656s:4194270s:3931615s:ext4:::;\n";
  // A real command runner is used, so the script actually runs in the shell.
  auto runner = ports::NewSystemCommandRunner();
  PartedText parted(parted_text);
  auto root = getBootDisk(Context::Background(), *runner, parted, paths);
  ASSERT_THAT(root, IsOk());
  // Without rom/note the /rom mount (8:2) decides, because / is an overlay.
  EXPECT_EQ(root->name, "sda");
  EXPECT_EQ(root->tran_name, "scsi");
  EXPECT_EQ(root->end, 134479872);
  EXPECT_EQ(root->ptype, "GPT");

  // With /rom/note the root mounted at / is read instead.
  dir.Put("rom/note", "");
  dir.Put("mountinfo", "20 1 8:18 / / ro - squashfs /dev/root ro\n17 20 8:2 / /rom ro - squashfs /dev/root ro\n");
  auto second = getBootDisk(Context::Background(), *runner, parted, paths);
  ASSERT_THAT(second, IsOk());
  // The disk name comes from the link for 8:18 (sdb), not from the /dev/sda header of the parted
  // text, which is the same for both calls.
  EXPECT_EQ(second->name, "sdb");
  EXPECT_THAT(parted.asked, ElementsAre("sda", "sdb"));

  // No squashfs root, no link, or no partition 3: "root not found".
  dir.Put("mountinfo", "20 1 8:18 / / rw - ext4 /dev/sdb2 rw\n");
  // An ext4 root is not squashfs. Device 8:34 reduces to 8:32, which has no link.
  EXPECT_THAT(getBootDisk(Context::Background(), *runner, parted, paths), ErrorIs(::testing::_));
  dir.Put("mountinfo", "20 1 8:34 / / ro - squashfs /dev/root ro\n");
  EXPECT_THAT(getBootDisk(Context::Background(), *runner, parted, paths), ErrorIs(::testing::_));
  dir.Put("mountinfo", "20 1 8:2 / / ro - squashfs /dev/root ro\n");
  // A table with only partition 1 has no partition 3 to give the end.
  PartedText two_parts("BYT;\n/dev/sda:4194304s:scsi:512:512:gpt:ATA SSD:;\n1:512s:33279s:32768s:ext4::;\n");
  EXPECT_THAT(getBootDisk(Context::Background(), *runner, two_parts, paths), ErrorIs("root not found"));
}

}  // namespace
}  // namespace tl::storage
