// Disk set-up through the NAS routes of the real `serve` on the simulated
// router: kit disks partitioned, formatted and mounted by the program with
// the real tools, the mount table committed through the uci stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "e2e/router_shell.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace nas_setup_test {
namespace {

using tl::testing::Golden;
using tl::testing::ImageDigest;

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr uint64_t kMiB = 1 << 20;
constexpr const char* kPrefix = "/cgi-bin/luci/orvane/nas";

class NasSetupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sandbox::ServedRouter::Start(
        {.fixtures = {"router", "storage"},
         // md0 stands over sde (made below); its members are no kit disks.
         .files = {{"/sim/mdstat", "Personalities : [raid1]\nmd0 : active raid1 sdy1[1] sdz1[0]\n"
                                   "      1048512 blocks super 1.2 [2/2] [UU]\n\nunused devices: <none>\n"}},
         .disks = {{.name = "sda", .size = 1400 * kMiB},
                   {.name = "sdb", .size = 1100 * kMiB},
                   {.name = "sdc", .size = 1100 * kMiB},
                   {.name = "sdd", .size = 1100 * kMiB},
                   {.name = "sde", .size = 1100 * kMiB}},
         .request_timeout = 120s});
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
    Shell("parted -s /dev/sda mklabel gpt mkpart boot ext4 1MiB 101MiB\n"
          "mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 /dev/sda1\n"
          "mount /dev/sda1 /boot\n"
          "parted -s /dev/sdc mklabel gpt mkpart first ext4 1MiB 500MiB\n"
          "mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 /dev/sdc1\n"
          "parted -s /dev/sdd mklabel gpt mkpart only ext4 1MiB 100%\n"
          "mknod /dev/md0 b $(tr ':' ' ' < /sys/class/block/" +
          KernelName("sde") + "/dev)\n");
    ASSERT_TRUE(sb().ClearCalls());
  }
  sandbox::Sandbox& sb() { return router_->sandbox(); }
  std::string KernelName(const std::string& disk) {
    auto text = sb().ReadFile("/sim/disks");
    std::istringstream in(text.value_or(""));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(disk + "\t")) return line.substr(disk.size() + 1, line.find('\t', disk.size() + 1) - disk.size() - 1);
    }
    return "none";
  }
  void Shell(const std::string& script) { e2e::RouterShell(sb(), script); }
  std::string Post(const std::string& path, const std::string& body) {
    auto r = router_->AuthedPost(kPrefix + path, body);
    if (!r) return "request failed: " + r.error().text();
    std::string text = r->body;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  nlohmann::json PostJSON(const std::string& path, const std::string& body) {
    std::string text = Post(path, body);
    auto j = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    EXPECT_FALSE(j.contains("error")) << text;
    return j;
  }
  // fstab with each listed UUID replaced by its name.
  std::string Fstab(const std::vector<std::pair<std::string, std::string>>& uuids) {
    std::string text = sb().ReadFile("/etc/config/fstab").value_or("<missing>");
    for (const auto& [uuid, name] : uuids) {
      for (size_t at = text.find(uuid); !uuid.empty() && at != std::string::npos; at = text.find(uuid)) {
        text.replace(at, uuid.size(), "<" + name + ">");
      }
    }
    return text;
  }
  int BlockMounts() {
    int n = 0;
    for (const auto& c : router_->Calls().value_or(std::vector<sandbox::RecordedCall>{})) {
      n += c.tool == "block" && !c.argv.empty() && c.argv[0] == "mount";
    }
    return n;
  }
  // What a refused call must leave alone. Buffers are flushed first. On a
  // disk with a mounted file system (sda's /boot, which every listing's
  // write probe touches, and a disk whose new file system the kernel
  // initialises in the background) only the label areas, the first and
  // last MiB, are compared.
  std::string State(const std::string& live_disk = "") {
    Shell("sync");
    std::map<std::string, std::string> images;
    for (const auto& e : std::filesystem::directory_iterator(sb().root() / "disks")) {
      images[e.path().filename().string()] = e.path().string();
    }
    std::string out;
    for (const auto& [name, path] : images) {
      bool live = name == "sda.img" || (!live_disk.empty() && name == live_disk + ".img");
      out += name + " " + ImageDigest(path, live ? kMiB : 34 * kMiB) + "\n";
    }
    auto parted = sb().Enter({"sh", "-c", "for d in sda sdb sdc sdd sde; do parted -s /dev/$d unit s print; done"});
    out += parted ? parted->out : "parted failed";
    out += sb().ReadFile("/etc/config/fstab").value_or("") + "|" + sb().ReadFile("/tmp/.uci/fstab").value_or("");
    return out;
  }

  std::optional<sandbox::ServedRouter> router_;
};

TEST_F(NasSetupE2E, InitFormatMountAndRefusals) {
  // Refusals leave images, tables, fstab and the staging as they were.
  std::string before = State();
  struct Refusal {
    std::string path, body, want;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {"/disk/init/", R"({"name":"sdb;reboot","path":"/dev/sdb"})", "invalid disk name"},
           {"/disk/init/", R"({"name":"sdx","path":"/dev/sdx"})", "disk not found"},
           {"/disk/init/", R"({"name":"sdc","path":"/dev/sdb"})", "disk path mismatch"},
           {"/disk/init/", R"({"name":"sda","path":"/dev/sda"})", "cannot initialise the system or docker disk"},
           {"/disk/initrest/", R"({"name":"sda","path":"/dev/sda"})", "cannot initialise the system or docker disk"},
           {"/disk/partition/mount", R"({"uuid":"u","path":"/dev/sdc1","mountPoint":"/etc"})",
            "挂载点必须以/开头且至少一级目录，例如/mnt/mydata"},
           {"/disk/partition/mount", R"({"uuid":"u","path":"/dev/sdc1","mountPoint":"/mnt/.."})",
            "挂载点必须以/开头且至少一级目录，例如/mnt/mydata"},
       }) {
    EXPECT_EQ(Post(r.path, r.body), R"({"error":")" + r.want + R"(","success":-1000})") << r.body;
  }
  EXPECT_EQ(State(), before);

  // Init of a blank disk: one ext4 partition from 16 MB, mounted and committed.
  auto init = PostJSON("/disk/init/", R"({"name":"sdb","path":"/dev/sdb"})");
  const auto& sdb1 = init["result"]["childrens"][0];
  std::string sdb1_uuid = sdb1.value("uuid", "");
  EXPECT_EQ(sdb1.value("name", ""), "sdb1");
  EXPECT_EQ(sdb1.value("mountPoint", ""), "/mnt/data_sdb1");
  EXPECT_FALSE(sdb1.contains("secStart"));
  EXPECT_EQ(Fstab({{sdb1_uuid, "sdb1"}}), Golden("nas_fstab_init.txt"));
  EXPECT_EQ(BlockMounts(), 1);

  // The whole disk is taken: parted's last 2015 free sectors are no room.
  before = State("sdb");
  EXPECT_EQ(Post("/disk/initrest/", R"({"name":"sdb","path":"/dev/sdb"})"),
            R"({"error":"磁盘末尾没有足够的空闲空间","success":-1000})");
  EXPECT_EQ(State("sdb"), before);

  // Init-rest: a "UserData" partition in sdc's free end, formatted and mounted.
  auto rest = PostJSON("/disk/initrest/", R"({"name":"sdc","path":"/dev/sdc"})");
  const auto& sdc2 = rest["result"]["childrens"][1];
  std::string sdc2_uuid = sdc2.value("uuid", "");
  EXPECT_EQ(sdc2.value("name", ""), "sdc2");
  EXPECT_EQ(sdc2.value("mountPoint", ""), "/mnt/data_sdc2");
  EXPECT_EQ(sdc2.value("secStart", 0), 1024000);
  auto table = sb().Enter({"parted", "-s", "-m", "/dev/sdc", "unit", "s", "print"});
  ASSERT_TRUE(table);
  EXPECT_THAT(table->out, HasSubstr("2:1024000s:2250752s:1226753s:ext4:UserData:;"));
  EXPECT_EQ(Fstab({{sdb1_uuid, "sdb1"}, {sdc2_uuid, "sdc2"}}), Golden("nas_fstab_initrest.txt"));
  EXPECT_EQ(BlockMounts(), 2);

  // Format of a partition, then a mount of it elsewhere.
  auto format = PostJSON("/disk/partition/format", R"({"path":"/dev/sdd1"})");
  std::string sdd1_uuid = format["result"].value("uuid", "");
  EXPECT_EQ(format["result"].value("mountPoint", ""), "/mnt/data_sdd1");
  EXPECT_EQ(Fstab({{sdb1_uuid, "sdb1"}, {sdc2_uuid, "sdc2"}, {sdd1_uuid, "sdd1"}}), Golden("nas_fstab_format.txt"));
  EXPECT_EQ(BlockMounts(), 3);
  auto mount = PostJSON("/disk/partition/mount",
                        R"({"uuid":")" + sdd1_uuid + R"(","path":"/dev/sdd1","mountPoint":" /mnt/usb "})");
  EXPECT_EQ(mount["result"].value("mountPoint", ""), "/mnt/usb");
  EXPECT_EQ(Fstab({{sdb1_uuid, "sdb1"}, {sdc2_uuid, "sdc2"}, {sdd1_uuid, "sdd1"}}), Golden("nas_fstab_mount.txt"));
  EXPECT_EQ(BlockMounts(), 4);
  auto mounted = sb().Enter({"findmnt", "-n", "-o", "SOURCE", "/mnt/usb"});
  ASSERT_TRUE(mounted);
  EXPECT_EQ(mounted->out, "/dev/sdd1\n");

  // The mount directory the router's script proposes, or data_<name>.
  ASSERT_TRUE(sb().SetAnswer("/usr/libexec/blockphy.sh", "sdb1", 0, "USB_1\n"));
  EXPECT_EQ(Post("/disk/mountpoint/", R"({"path":"/dev/sdb1"})"), R"({"result":{"mountpoint":"/mnt/USB_1"}})");
  ASSERT_TRUE(sb().SetAnswer("/usr/libexec/blockphy.sh", "sdb1", 1));
  EXPECT_EQ(Post("/disk/mountpoint/", R"({"path":"/dev/sdb1"})"), R"({"result":{"mountpoint":"/mnt/data_sdb1"}})");

  // An md array is formatted whole: one partition named after it.
  auto md = PostJSON("/disk/init/", R"({"name":"md0","path":"/dev/md0"})");
  ASSERT_EQ(md["result"]["childrens"].size(), 1u) << md.dump();
  EXPECT_EQ(md["result"]["childrens"][0].value("name", ""), "md0");
  EXPECT_EQ(md["result"]["childrens"][0].value("mountPoint", ""), "/mnt/data_md0");
}

}  // namespace
}  // namespace nas_setup_test
}  // namespace tl
