#include "storage/parted_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "common/temp_dir.h"
#include "core/request_memo.h"
#include "fakes/ports/fake_command_runner.h"
#include "exec/shell.h"
#include "net/settings.h"
#include "json/json.h"

namespace tl::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fake runner answers each scripted command; the script also lists what
// may be asked, so a command text that changes is caught.
class ScriptedShell {
 public:
  void Set(const std::string& cmd, std::string out, bool ok = true) {
    runner.Answer(cmd, {.out = std::move(out), .status = ok ? Status() : Fail("exit status 1")});
    known_.insert(cmd);
  }
  std::vector<std::string> calls() const { return runner.Calls(); }
  std::vector<std::string> unknown() const {
    std::vector<std::string> out;
    for (const auto& c : runner.Calls()) {
      if (!known_.contains(c)) out.push_back(c);
    }
    return out;
  }
  operator ports::CommandRunner&() { return runner; }

  fakes::FakeCommandRunner runner;

 private:
  std::set<std::string> known_;
};

std::string Json(const NasDiskInfo& d) {
  json::Value v = d;
  return json::Encode(v).value_or("<encode failed>");
}

std::string Uuid(const std::string& path) {
  return "block info '" + path + "' | grep -m1 '^" + path + ":' | sed -nE 's/^.* UUID=\"([^\"]+)\".*$/\\1/p'";
}

constexpr const char* kFindmnt = "findmnt -J -l -v -o TARGET,SOURCE,FSROOT";

// findmnt's listing of (target, source, fsroot) rows.
std::string MountList(const std::vector<std::array<std::string, 3>>& rows) {
  nlohmann::json fs = nlohmann::json::array();
  for (const auto& [target, source, root] : rows) fs.push_back({{"target", target}, {"source", source}, {"fsroot", root}});
  return nlohmann::json{{"filesystems", fs}}.dump(3);
}

// Paths as given, those in `missing` absent: the host's own are never asked.
RealPathFn PathsExcept(std::set<std::string> missing) {
  return [missing = std::move(missing)](std::string_view p) -> std::optional<std::string> {
    if (missing.contains(std::string(p))) return std::nullopt;
    return std::string(p);
  };
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The read-only image below the overlay at "/", as the router mounts
    // them; /boot does not exist; Docker's data on an overlay of its own.
    sh.Set(kFindmnt, MountList({{"/", "/dev/sda2", "/"},
                                {"/rom", "/dev/sda2", "/"},
                                {"/overlay", "/dev/sda3", "/"},
                                {"/", "overlayfs:/overlay", "/"},
                                {"/opt/docker", "overlayfs:/overlay/upper", "/"},
                                {"/overlay/upper", "/dev/loop0", "/"}}));
    sh.Set("uci get dockerd.globals.data_root", "/opt/docker\n");
    sh.Set("parted -s -m /dev/'sda' unit s print free",
           "BYT;\n/dev/sda:2000000s:scsi:512:512:gpt:ATA Disk:;\n"
           "1:2048s:411647s:409600s:ext4:data:;\n"
           "2:411648s:616447s:204800s:squashfs::;\n"
           "3:616448s:821247s:204800s:ext4::;\n"
           "4:821248s:1025023s:203776s:swap::swap;\n"
           "5:1025024s:1229823s:204800s:::raid;\n",
           false);
    sh.Set("mount",
           "/dev/sda1 on /mnt/data type ext4 (rw)\n/dev/sda2 on /rom type squashfs (ro)\n"
           "/dev/sda3 on /overlay type ext4 (rw)\n/dev/sda4 on /mnt/swap type swap (rw)\n");
    sh.Set("grep md '/tmp/fixture'\\''s mdstat'", "md0 : active raid1 sda5[0] sdb1[1]\n");
    sh.Set("df /dev/'sda1' | grep -m1 '^/dev/'", "/dev/sda1   201454   24    191054   3% /mnt/data\n");
    sh.Set("df /dev/'sda2' | grep -m1 '^/dev/'", "/dev/sda2   102400   102400    0   100% /rom\n");
    sh.Set("df /dev/'sda3' | grep -m1 '^/dev/'", "/dev/sda3   100000   50000 50000  50% /overlay\n");
    sh.Set("df /dev/'sda5' | grep -m1 '^/dev/'", "");
    sh.Set(Uuid("/dev/sda1"), "1234-ABCD\n");
    for (int i = 2; i <= 5; ++i) sh.Set(Uuid("/dev/sda" + std::to_string(i)), "");
    sh.Set("touch '/mnt/data/.readonly_test'", "");
    sh.Set("rm -f '/mnt/data/.readonly_test'", "");
    sh.Set("touch '/rom/.readonly_test'", "", false);
    sh.Set("touch '/overlay/.readonly_test'", "");
    sh.Set("rm -f '/overlay/.readonly_test'", "");
    sh.Set("touch 'Raid Member: md0 /.readonly_test'", "", false);
  }
  SystemPartedStore Store() {
    return SystemPartedStore(sh, {.mdstat_path = mdstat,
                                  .can_access = [this](std::string_view p) { return p == mdstat && mdstat_present; },
                                  .real_path = PathsExcept({"/boot"})});
  }

  ScriptedShell sh;
  std::string mdstat = "/tmp/fixture's mdstat";
  bool mdstat_present = true;
};

TEST_F(ReaderTest, PartitionsGetMountUuidUsageAndMarks) {
  SystemPartedStore store = Store();
  auto disk = PartedInfoService(store).Read(Context::Background(), "sda", false);
  ASSERT_TRUE(disk.has_value());
  EXPECT_THAT(sh.unknown(), IsEmpty());
  // The three reads come first, in this order, the mount table read once
  // for the system devices and Docker's.
  ASSERT_GE(sh.calls().size(), 3u);
  EXPECT_EQ(sh.calls()[0], kFindmnt);
  EXPECT_EQ(sh.calls()[1], "uci get dockerd.globals.data_root");
  EXPECT_EQ(sh.calls()[2], "parted -s -m /dev/'sda' unit s print free");
  // No read of a table twice: mount, the RAID status and findmnt serve
  // every partition from one read.
  std::set<std::string> seen;
  for (const auto& c : sh.calls()) EXPECT_TRUE(seen.insert(c).second) << "asked twice: " << c;

  // sda2 (/rom) is counted and marks the disk (system root; Docker on the
  // overlay of the system disk) but is not listed. sda4 is swap: neither
  // probed nor counted. sda5 is an unmounted RAID member: its pseudo mount
  // point fails the probe and counts with 0 bytes used.
  EXPECT_EQ(Json(*disk),
            R"({"childrens":[)"
            R"({"filesystem":"ext4","mountPoint":"/mnt/data","name":"sda1","number":1,"path":"/dev/sda1",)"
            R"("secEnd":411647,"secStart":2048,"sizeInt":"209715200","total":"200.0 MiB","usage":3,)"
            R"("used":"24.0 KiB","uuid":"1234-ABCD"},)"
            R"({"filesystem":"ext4","isSystemRoot":true,"mountPoint":"/overlay","name":"sda3","number":3,)"
            R"("path":"/dev/sda3","secEnd":821247,"secStart":616448,"sizeInt":"104857600","total":"100.0 MiB",)"
            R"("usage":50,"used":"48.8 MiB"},)"
            R"({"filesystem":"swap","mountPoint":"/mnt/swap","name":"sda4","number":4,"path":"/dev/sda4",)"
            R"("secEnd":1025023,"secStart":821248,"sizeInt":"104333312","total":"99.5 MiB"},)"
            R"({"filesystem":"No FileSystem","isRaidOn":true,"isReadOnly":true,"mountPoint":"Raid Member: md0 ",)"
            R"("name":"sda5","number":5,"path":"/dev/sda5","secEnd":1229823,"secStart":1025024,)"
            R"("sizeInt":"104857600","total":"100.0 MiB","used":"0 B"}],)"
            R"("isDockerRoot":true,"isSystemRoot":true,"members":null,"name":"sda","partLabelType":"GPT",)"
            R"("path":"/dev/sda","size":"976.6 MiB","sizeInt":"1024000000","total":"500.0 MiB",)"
            R"("tranName":"scsi","usage":29,"used":"148.9 MiB","venderModel":"ATA Disk"})");
  // Every probe that succeeded was removed again.
  int touched = 0, removed = 0;
  for (const auto& c : sh.calls()) {
    touched += c.starts_with("touch ") ? 1 : 0;
    removed += c.starts_with("rm -f ") ? 1 : 0;
  }
  EXPECT_EQ(touched, 4);
  EXPECT_EQ(removed, 2);
}

TEST_F(ReaderTest, WithoutStatusTableNoMember) {
  mdstat_present = false;
  SystemPartedStore store = Store();
  auto disk = PartedInfoService(store).Read(Context::Background(), "sda", false);
  ASSERT_TRUE(disk.has_value());
  ASSERT_EQ(disk->childrens.size(), 4u);
  EXPECT_EQ(disk->childrens[3].mount_point, "");
  for (const auto& c : sh.calls()) EXPECT_FALSE(c.starts_with("grep md")) << c;
}

TEST_F(ReaderTest, HostileNamesRunNothing) {
  SystemPartedStore store = Store();
  for (const char* name : {"sda; reboot", "../sda", "-h", "sda b", "$(id)", ""}) {
    auto disk = PartedInfoService(store).Read(Context::Background(), name, true);
    ASSERT_TRUE(disk.has_value());
    NasDiskInfo bare;
    bare.name = name;
    EXPECT_EQ(*disk, bare) << name;
  }
  EXPECT_THAT(sh.calls(), IsEmpty());
}

TEST(ReaderSettings, StatusTablePathIsTheMdstatSetting) {
  testing::TempDir dir;
  {
    auto file = net::SettingsFile.Replace([&] { return dir.file("tessalune"); });
    net::ReloadSettings();
    EXPECT_EQ(DefaultPartedStoreOptions().mdstat_path, "/proc/mdstat");
    dir.Put("tessalune", "config settings 'settings'\n\toption mdstat '/sim/mdstat'\n");
    net::ReloadSettings();
    EXPECT_EQ(DefaultPartedStoreOptions().mdstat_path, "/sim/mdstat");
  }
  net::ReloadSettings();
  // The same path serves the access test and the read.
  std::string table = dir.Put("md stat", "md0 : active raid1 sdb1[0]\n");
  ScriptedShell sh;
  sh.Set("grep md " + exec::ShellQuote(table), "md0 : active raid1 sdb1[0]\n");
  EXPECT_EQ(is_raid_member(Context::Background(), sh, "sdb", {.mdstat_path = table}), "Raid Member: md0 ");
  EXPECT_EQ(is_raid_member(Context::Background(), sh, "sdb", {.mdstat_path = table + ".gone"}), "");
  EXPECT_THAT(sh.calls(), ElementsAre("grep md " + exec::ShellQuote(table)));
}

TEST(DockerDevice, SourcesAndFallbacks) {
  struct Case {
    std::string data_root;  // uci's answer; "!" fails
    std::vector<std::array<std::string, 3>> mounts;
    std::string want;
  };
  const std::string root = "uci get dockerd.globals.data_root";
  const Case cases[] = {
      {"!", {{"/", "/dev/sda2", "/"}}, "NOTFOUND"},
      {"", {{"/", "/dev/sda2", "/"}}, "NOTFOUND"},
      {"/gone/d\n", {{"/", "/dev/sda2", "/"}}, "NOTFOUND"},  // no such directory
      {"/srv/d\n", {}, "NOTFOUND"},                          // no mount at all
      {"/srv/d\n", {{"/", "/dev/sda2", "/"}, {"/srv", "/dev/sdb1", "/"}}, "/dev/sdb1"},
      // A bind mount's subdirectory is not part of the device ("-v").
      {"/srv/it's\n", {{"/", "/dev/sda2", "/"}, {"/srv/it's", "/dev/sdb2", "/data"}}, "/dev/sdb2"},
      // A sibling whose name starts alike is another directory.
      {"/mnt/data2/d\n", {{"/", "/dev/sda2", "/"}, {"/mnt/data", "/dev/sdb1", "/"}}, "/dev/sda2"},
      {"/o\n", {{"/", "/dev/sda2", "/"}, {"/o", "overlayfs:/x", "/"}}, "overlayfs:/x"},  // "/x" missing
      {"/o\n", {{"/", "/dev/sda2", "/"}, {"/o", "overlayfs:/overlay", "/"}, {"/overlay", "/dev/loop0", "/"}},
       "/dev/loop0"},
  };
  for (const auto& c : cases) {
    ScriptedShell sh;
    if (c.data_root == "!") {
      sh.Set(root, "", false);
    } else {
      sh.Set(root, c.data_root);
    }
    sh.Set(kFindmnt, MountList(c.mounts));
    EXPECT_EQ(get_docker_part(Context::Background(), sh, PathsExcept({"/gone/d", "/x"})), c.want) << c.data_root;
    // The table is read only when there is a data root to look up.
    const bool looked = !c.data_root.empty() && c.data_root != "!";
    const std::vector<std::string> want = looked ? std::vector<std::string>{root, kFindmnt} : std::vector<std::string>{root};
    EXPECT_EQ(sh.calls(), want);
  }
  // A listing that fails knows no device.
  ScriptedShell failing;
  failing.Set(root, "/srv/d\n");
  failing.Set(kFindmnt, "", false);
  EXPECT_EQ(get_docker_part(Context::Background(), failing, PathsExcept({})), "NOTFOUND");
}

TEST(BootParts, OneTableReadAnswersEveryDirectory) {
  ScriptedShell sh;
  // Stacked mounts on "/": the first listed is the one findmnt printed
  // first; /boot shows a subdirectory of its device.
  sh.Set(kFindmnt, MountList({{"/", "/dev/root", "/"},
                              {"/rom", "/dev/root", "/"},
                              {"/overlay", "/dev/loop0", "/"},
                              {"/", "overlayfs:/overlay", "/"},
                              {"/boot", "/dev/sda1", "/boot"}}));
  EXPECT_THAT(get_boot_parts(Context::Background(), sh, PathsExcept({})),
              ElementsAre("/dev/loop0", "/dev/root", "/dev/sda1[/boot]", "/dev/root"));
  EXPECT_THAT(get_boot_parts(Context::Background(), sh, PathsExcept({"/boot", "/overlay"})),
              ElementsAre("", "/dev/root", "", "/dev/root"));
  // Without a table every directory answers "", as each findmnt did.
  ScriptedShell failing;
  failing.Set(kFindmnt, "", false);
  EXPECT_THAT(get_boot_parts(Context::Background(), failing, PathsExcept({})), ElementsAre("", "", "", ""));
  // One request, one read.
  ScriptedShell once;
  once.Set(kFindmnt, MountList({{"/", "/dev/root", "/"}}));
  const Context ctx = WithRequestMemo(Context::Background());
  (void)get_boot_parts(ctx, once, PathsExcept({}));
  once.Set("uci get dockerd.globals.data_root", "/srv\n");
  EXPECT_EQ(get_docker_part(ctx, once, PathsExcept({})), "/dev/root");
  EXPECT_THAT(once.calls(), ElementsAre(kFindmnt, "uci get dockerd.globals.data_root"));
}

TEST(MarkMountedPartition, MarksCompareFullPaths) {
  ScriptedShell sh;
  sh.Set("touch '/mnt/b/.readonly_test'", "");
  sh.Set("rm -f '/mnt/b/.readonly_test'", "", false);  // its failure does not matter
  NasDiskInfo disk;
  PartitionInfo part{.mount_point = "/mnt/b", .path = "/dev/sda10"};
  fill_part_status(Context::Background(), sh, disk, part, {"/dev/sda1", ""}, "/dev/sda1");
  EXPECT_FALSE(part.is_read_only);
  EXPECT_FALSE(part.is_system_root);
  EXPECT_FALSE(part.is_docker_root);
  EXPECT_FALSE(disk.is_system_root || disk.is_docker_root);
  fill_part_status(Context::Background(), sh, disk, part, {"", "/dev/sda10"}, "/dev/sda10");
  EXPECT_TRUE(part.is_system_root && part.is_docker_root && disk.is_system_root && disk.is_docker_root);
}

TEST(Records, KeysInTableOrderAndPartialRecords) {
  NasDiskInfo d;
  d.active = "active";
  d.is_docker_root = d.is_external_disk = d.is_system_root = d.smart_warning = true;
  d.level = "raid1";
  d.members = std::vector<std::string>{"/dev/sda1"};
  d.name = "md0";
  d.part_label_type = "GPT";
  d.path = "/dev/md0";
  d.rebuild_status = "resync";
  d.size = "1.0 KiB";
  d.size_int = "1024";
  d.status = "clean";
  d.total = "1 B";
  d.tran_name = "usb";
  d.usage = 4294967295u;
  d.used = "0 B";
  d.used_int = "0";
  d.vender_model = "V M";
  EXPECT_EQ(Json(d),
            R"({"active":"active","childrens":[],"isDockerRoot":true,"isExternalDisk":true,"isSystemRoot":true,)"
            R"("level":"raid1","members":["/dev/sda1"],"name":"md0","partLabelType":"GPT","path":"/dev/md0",)"
            R"("rebuildStatus":"resync","size":"1.0 KiB","sizeInt":"1024","smartWarning":true,"status":"clean",)"
            R"("total":"1 B","tranName":"usb","usage":4294967295,"used":"0 B","usedInt":"0","venderModel":"V M"})");
  // What disk set-up replies carry: a few fields only.
  NasDiskInfo setup{.name = "sdb", .part_label_type = "GPT", .path = "/dev/sdb"};
  setup.childrens.push_back({.filesystem = "ext4", .mount_point = "/mnt/sdb1", .name = "sdb1", .path = "/dev/sdb1",
                             .sec_end = 18446744073709551615ull, .sec_start = 2048, .uuid = "u"});
  EXPECT_EQ(Json(setup),
            R"({"childrens":[{"filesystem":"ext4","mountPoint":"/mnt/sdb1","name":"sdb1","path":"/dev/sdb1",)"
            R"("secEnd":18446744073709551615,"secStart":2048,"uuid":"u"}],"members":null,"name":"sdb",)"
            R"("partLabelType":"GPT","path":"/dev/sdb"})");
}

}  // namespace
}  // namespace tl::storage
