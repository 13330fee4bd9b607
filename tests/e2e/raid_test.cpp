// The RAID routes through the real `serve` on the simulated router. This
// kernel has no md driver: the mdadm stand-in records every call, makes the
// node of a new array over a spare kit disk and keeps the RAID status table;
// parted, dd and mkfs run for real on the kit disks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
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
namespace raid_test {
namespace {

using tl::testing::Golden;
using tl::testing::ImageDigest;

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint64_t kMiB = 1 << 20;
constexpr const char* kRaid = "/cgi-bin/luci/orvane/raid";

class RaidE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sandbox::ServedRouter::Start(
        {.fixtures = {"router", "storage"},
         // md5 is an array of sde; its node does not exist.
         .files = {{"/sim/mdstat", "Personalities : [raid1]\nmd5 : active raid1 sde1[0]\n"
                                   "      1048512 blocks super 1.2 [2/1] [U_]\n\nunused devices: <none>\n"},
                   {"/sim/answers/mdadm/spare", "sdd"},
                   {"/sim/answers/mdadm/-Ds.out",
                    "ARRAY /dev/md0 metadata=1.2 name=any:0 UUID=0a1b2c3d:4e5f6a7b:8c9d0e1f:2a3b4c5d\n"},
                   {"/sim/answers/mdadm/-D _dev_md0.out", "/dev/md0:\n     Raid Level : raid1\n   Active Devices : 2\n"}},
         .disks = {{.name = "sda", .size = 1100 * kMiB},
                   {.name = "sdb", .size = 1100 * kMiB},
                   {.name = "sdc", .size = 1100 * kMiB},
                   {.name = "sdd", .size = 1100 * kMiB},
                   {.name = "sde", .size = 1100 * kMiB},
                   {.name = "sdf", .size = 1100 * kMiB}},
         .request_timeout = 120s});
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
    Shell("parted -s /dev/sda mklabel gpt mkpart boot ext4 1MiB 101MiB\n"
          "mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 /dev/sda1\n"
          "mount /dev/sda1 /boot\n"
          "parted -s /dev/sde mklabel gpt mkpart p ext4 1MiB 100% set 1 raid on\n");
    ASSERT_TRUE(sb().ClearCalls());
  }
  sandbox::Sandbox& sb() { return router_->sandbox(); }
  std::string Shell(const std::string& script) { return e2e::RouterShell(sb(), script); }
  void Write(const std::string& path, const std::string& text) {
    auto r = sb().Enter({"sh", "-c", "mkdir -p \"$(dirname \"$1\")\" && cat > \"$1\"", "sh", path}, text);
    ASSERT_TRUE(r && r->status == 0) << path;
  }
  static std::string Strip(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Post(const std::string& path, const std::string& body) {
    auto r = router_->AuthedPost(kRaid + path, body);
    return r ? Strip(r->body) : "request failed: " + r.error().text();
  }
  std::string Get(const std::string& path) {
    auto r = router_->AuthedGet(kRaid + path);
    return r ? Strip(r->body) : "request failed: " + r.error().text();
  }
  // The recorded calls of `tools` since the last Clear, as "tool arg ...";
  // mdadm's reports ("-D"), which every listing of the arrays reads, are
  // left out.
  std::vector<std::string> Calls(const std::vector<std::string>& tools) {
    std::vector<std::string> out;
    for (const auto& c : router_->Calls().value_or(std::vector<sandbox::RecordedCall>{})) {
      if (std::ranges::find(tools, c.tool) == tools.end()) continue;
      if (c.tool == "mdadm" && !c.argv.empty() && c.argv[0] == "-D") continue;
      out.push_back(sandbox::CallLine(c));
    }
    return out;
  }
  void Clear() { ASSERT_TRUE(sb().ClearCalls()); }
  // What a refusal must leave alone: the images (only the label areas of
  // sda, whose /boot the listing's write probe touches), the tables, the
  // mdadm package and its staging.
  std::string State() {
    Shell("sync");
    std::map<std::string, std::string> images;
    for (const auto& e : std::filesystem::directory_iterator(sb().root() / "disks")) {
      images[e.path().filename().string()] = e.path().string();
    }
    std::string out;
    for (const auto& [name, path] : images) out += name + " " + ImageDigest(path, name == "sda.img" ? kMiB : 34 * kMiB) + "\n";
    out += Shell("for d in sda sdb sdc sdd sde sdf; do parted -s /dev/$d unit s print 2>&1 || true; done");
    out += sb().ReadFile("/etc/config/mdadm").value_or("") + "|" + sb().ReadFile("/tmp/.uci/mdadm").value_or("");
    return out;
  }
  std::string Parted(const std::string& disk) {
    auto r = sb().Enter({"parted", "-s", "-m", "/dev/" + disk, "unit", "s", "print"});
    return r ? r->out : "";
  }

  std::optional<sandbox::ServedRouter> router_;
};

TEST_F(RaidE2E, RefusalsTouchNothing) {
  std::string before = State();
  struct Refusal {
    std::string path, body, want;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {"/create/", R"({"level":"raid7","devicePaths":["/dev/sdb","/dev/sdc"]})", "unsupported raid level"},
           {"/create/", R"({"level":"raid1","devicePaths":["/dev/sdb","/dev/sda"]})",
            "cannot use the system or docker disk"},
           // sde's partition is md5's member: sde is not offered at all.
           {"/create/", R"({"level":"raid1","devicePaths":["/dev/sdb","/dev/sde"]})", "invalid device path"},
           {"/create/", R"({})", "没有足够的成员设备"},
           {"/delete/", R"({"path":"/dev/md7","members":["/dev/sdb1"]})", "invalid raid path"},
           {"/delete/", R"({"path":"/dev/md5","mountPath":"/overlay"})", "cannot unmount overlay"},
           {"/detail/", R"({"path":"/dev/sda"})", "invalid raid path"},
           {"/detail/", R"({"path":"-h"})", "invalid raid path"},
           {"/remove/", R"({"path":"/dev/md5","memberPath":"/dev/sdb1"})", "invalid member path"},
           {"/add/", R"({"path":"/dev/md5","memberPath":"/dev/sda"})", "invalid member path"},
           {"/recover/", R"({"path":"/dev/md5","memberPath":"/dev/sde","checkRaidPartition":true})",
            "invalid member path"},
       }) {
    EXPECT_EQ(Post(r.path, r.body), R"({"error":")" + r.want + R"(","success":-1000})") << r.body;
  }
  EXPECT_EQ(Post("/delete/", ""), R"({"error":"unexpected end of JSON input","success":-1000})");
  EXPECT_THAT(Calls({"mdadm", "/etc/init.d/mdadm"}), IsEmpty());
  for (const auto& c : Calls({"uci"})) EXPECT_TRUE(c.starts_with("uci get ")) << c;
  EXPECT_EQ(State(), before);
}

TEST_F(RaidE2E, CreateChangeAndDeleteAnArray) {
  // Create: both disks erased and given one raid partition, the array made
  // over the spare node, formatted and mounted through the format flow.
  auto created = nlohmann::json::parse(Post("/create/", R"({"level":"raid1","devicePaths":["/dev/sdb","/dev/sdc"]})"),
                                       nullptr, false);
  ASSERT_TRUE(created.contains("result")) << created.dump();
  EXPECT_EQ(created["result"].value("path", ""), "/dev/md0");
  EXPECT_EQ(created["result"].value("mountPoint", ""), "/mnt/data_md0");
  EXPECT_EQ(created["result"].value("filesystem", ""), "ext4");
  for (const char* d : {"sdb", "sdc"}) EXPECT_THAT(Parted(d), HasSubstr(":primary:raid;")) << d;
  EXPECT_THAT(Calls({"mdadm", "/etc/init.d/mdadm"}),
              ElementsAre("mdadm -C /dev/md0 --run --quiet --assume-clean --homehost=any -n 2 -l 1 /dev/sdb1 /dev/sdc1",
                          "mdadm -Ds", "/etc/init.d/mdadm enable"));
  std::string mdadm = sb().ReadFile("/etc/config/mdadm").value_or("");
  if (std::getenv("TL_PRINT_GOLDEN")) std::fprintf(stderr, "%s", mdadm.c_str());
  EXPECT_EQ(mdadm, Golden("raid_mdadm_create.txt"));

  // The reads.
  EXPECT_THAT(Get("/list/"), HasSubstr(R"("name":"md5")"));
  EXPECT_THAT(Get("/list/"), HasSubstr(R"("name":"md0")"));
  EXPECT_EQ(Post("/detail/", R"({"path":"/dev/md0"})"),
            R"({"result":{"detail":"/dev/md0:\n     Raid Level : raid1\n   Active Devices : 2"}})");
  auto offered = nlohmann::json::parse(Get("/create/list/"), nullptr, false);
  std::vector<std::string> names;
  for (const auto& m : offered["result"]["members"]) names.push_back(m.value("name", ""));
  EXPECT_THAT(names, ElementsAre("sdf"));

  // Add a blank disk, then re-add its raid partition without touching it.
  Clear();
  EXPECT_EQ(Post("/add/", R"({"path":"/dev/md0","memberPath":"/dev/sdf","checkRaidPartition":true})"),
            R"({"success":0})");
  EXPECT_THAT(Parted("sdf"), HasSubstr(":primary:raid;"));
  // Two active devices before the add: the array grows to three.
  EXPECT_THAT(Calls({"mdadm"}), ElementsAre("mdadm -a /dev/md0 /dev/sdf1", "mdadm -G /dev/md0 -n 3"));
  Shell("sync");
  std::string sdf = ImageDigest(sb().root() / "disks" / "sdf.img", 34 * kMiB);
  Clear();
  EXPECT_EQ(Post("/recover/", R"({"path":"/dev/md0","memberPath":"/dev/sdf","checkRaidPartition":true})"),
            R"({"success":0})");
  EXPECT_THAT(Calls({"mdadm"}), ElementsAre("mdadm -a /dev/md0 /dev/sdf1"));
  Shell("sync");
  EXPECT_EQ(ImageDigest(sb().root() / "disks" / "sdf.img", 34 * kMiB), sdf);

  // Remove a member.
  Clear();
  EXPECT_EQ(Post("/remove/", R"({"path":"/dev/md0","memberPath":"/dev/sdc1"})"), R"({"success":0})");
  EXPECT_THAT(Calls({"mdadm"}), ElementsAre("mdadm --manage /dev/md0 --fail /dev/sdc1",
                                            "mdadm --manage /dev/md0 --remove /dev/sdc1"));

  // A failing stop ends the delete at once.
  Clear();
  ASSERT_TRUE(sb().SetAnswer("mdadm", "--stop _dev_md5", 1));
  EXPECT_EQ(Post("/delete/", R"({"path":"/dev/md5"})"), R"({"error":"raid删除失败exit status 1","success":-1000})");
  EXPECT_THAT(Calls({"mdadm", "/etc/init.d/mdadm"}), ElementsAre("mdadm --stop /dev/md5"));

  // Delete: the checked steps; "--remove" failing after the stop is no
  // failure. The members are the status table's, not the request's.
  Clear();
  ASSERT_TRUE(sb().SetAnswer("mdadm", "--remove", 1));
  ASSERT_TRUE(sb().SetAnswer("mdadm", "-Ds", 0, ""));
  EXPECT_EQ(Post("/delete/", R"({"path":"/dev/md0","mountPath":"/mnt/data_md0","members":["/dev/sda1"]})"),
            R"({"success":0})");
  EXPECT_THAT(Calls({"mdadm", "/etc/init.d/mdadm"}),
              ElementsAre("mdadm --stop /dev/md0", "mdadm --remove /dev/md0",
                          "mdadm --zero-superblock /dev/sdb1 /dev/sdc1", "mdadm -Ds", "/etc/init.d/mdadm enable"));
  EXPECT_EQ(Shell("test -e /dev/md0 && echo present || echo gone; findmnt -n /mnt/data_md0 || true"), "gone\n");
  EXPECT_THAT(Get("/list/"), ::testing::Not(HasSubstr(R"("name":"md0")")));
  EXPECT_EQ(sb().ReadFile("/etc/config/mdadm").value_or(""), Golden("raid_mdadm_none.txt"));

  // Auto-fix from the RAID members the disks carry.
  Clear();
  Write("/sim/answers/block/info.out",
        "/dev/sdb1: UUID=\"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d\" LABEL=\"any:0\" TYPE=\"linux_raid_member\"\n"
        "/dev/sdc1: UUID=\"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d\" TYPE=\"linux_raid_member\"\n"
        "/dev/sdf1: UUID=\"99999999-8888-7777-6666-555555555555\" TYPE=\"linux_raid_member\"\n"
        "/dev/sda1: UUID=\"11111111-2222-3333-4444-555555555555\" TYPE=\"ext4\"\n");
  EXPECT_EQ(Post("/autofix/", "any body"), R"({"success":0})");
  EXPECT_THAT(Calls({"/etc/init.d/mdadm"}), ElementsAre("/etc/init.d/mdadm restart"));
  mdadm = sb().ReadFile("/etc/config/mdadm").value_or("");
  if (std::getenv("TL_PRINT_GOLDEN")) std::fprintf(stderr, "%s", mdadm.c_str());
  EXPECT_EQ(mdadm, Golden("raid_mdadm_autofix.txt"));
}

}  // namespace
}  // namespace raid_test
}  // namespace tl
