// The sandbox and file-service rows of the NAS routes through the real
// `serve` on the simulated router: the firmware's sandbox tool and the
// file-access service are recorders of the storage fixture, the partition
// prepared for the sandbox is a kit disk's, formatted by the real mkfs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "e2e/router_shell.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace nas_sandbox_test {
namespace {

using tl::testing::Golden;

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr uint64_t kMiB = 1 << 20;
constexpr const char* kNas = "/cgi-bin/luci/orvane/nas";
constexpr const char* kTool = "/usr/sbin/sandbox";

class NasServedE2E : public ::testing::Test {
 protected:
  void Start(std::vector<sandbox::SandboxDisk> disks, std::vector<std::pair<std::string, std::string>> files = {}) {
    auto r = sandbox::ServedRouter::Start({.fixtures = {"router", "storage"},
                                           .files = std::move(files),
                                           .disks = std::move(disks),
                                           .request_timeout = 120s});
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
  }
  sandbox::Sandbox& sb() { return router_->sandbox(); }
  std::string Shell(const std::string& script) { return e2e::RouterShell(sb(), script); }
  // Files the running router reads are changed from inside: the layered
  // directories do not see changes made below them on the host.
  void Write(const std::string& path, const std::string& text) {
    auto r = sb().Enter({"sh", "-c", "cat > \"$1\"", "sh", path}, text);
    ASSERT_TRUE(r && r->status == 0) << path;
  }
  void Remove(const std::string& path) { Shell("rm -f '" + path + "'"); }
  static std::string Strip(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Get(const std::string& path) {
    auto r = router_->AuthedGet(kNas + path);
    return r ? Strip(r->body) : "request failed: " + r.error().text();
  }
  std::string Post(const std::string& path, const std::string& body = "") {
    auto r = router_->AuthedPost(kNas + path, body);
    return r ? Strip(r->body) : "request failed: " + r.error().text();
  }
  // The recorded calls since the last Clear, as "tool arg arg".
  std::vector<std::string> Calls(const std::vector<std::string>& tools) {
    std::vector<std::string> out;
    for (const auto& c : router_->Calls().value_or(std::vector<sandbox::RecordedCall>{})) {
      if (std::find(tools.begin(), tools.end(), c.tool) == tools.end()) continue;
      out.push_back(sandbox::CallLine(c));
    }
    return out;
  }
  void Clear() { ASSERT_TRUE(sb().ClearCalls()); }

  std::optional<sandbox::ServedRouter> router_;
};

TEST_F(NasServedE2E, SandboxStatusActionsAndDisks) {
  // sda has no transport; md0 stands over sdd, which this kernel cannot
  // assemble.
  Start({{.name = "sda", .size = 1100 * kMiB, .tran = ""},
         {.name = "sdb", .size = 1100 * kMiB},
         {.name = "sdc", .size = 1100 * kMiB, .tran = "sata"},
         {.name = "sdd", .size = 1100 * kMiB}},
        {{"/sim/mdstat", "Personalities : [raid1]\nmd0 : active raid1 sdy1[1] sdz1[0]\n"
                         "      1048512 blocks super 1.2 [2/2] [UU]\n\nunused devices: <none>\n"}});
  Shell("mknod /dev/md0 b $(tr ':' ' ' < /sys/class/block/$(awk '$1 == \"sdd\" {print $2}' /sim/disks)/dev)");

  auto disks = nlohmann::json::parse(Get("/sandbox/disks/"), nullptr, false);
  ASSERT_TRUE(disks.contains("result")) << disks.dump();
  std::vector<std::string> names;
  for (const auto& d : disks["result"]["disks"]) names.push_back(d.value("name", ""));
  EXPECT_THAT(names, ElementsAre("sdb", "sdc", "sdd"));

  Clear();
  for (auto [status, want] : std::vector<std::pair<int, std::string>>{{0, "running"}, {1, "stopped"}, {2, "unsupport"}}) {
    ASSERT_TRUE(sb().SetAnswer(kTool, "status", status));
    EXPECT_EQ(Get("/sandbox/"), R"({"result":{"status":")" + want + R"("}})") << status;
  }
  EXPECT_THAT(Calls({kTool}), ElementsAre("/usr/sbin/sandbox status", "/usr/sbin/sandbox status",
                                          "/usr/sbin/sandbox status"));

  // A successful action reboots; a failing one does not. The /u/ twin runs
  // the same action.
  Clear();
  EXPECT_EQ(Post("/sandbox/commit/", "not read"), R"({"success":0})");
  EXPECT_THAT(Calls({kTool, "reboot"}), ElementsAre("/usr/sbin/sandbox commit", "reboot"));
  Clear();
  ASSERT_TRUE(sb().SetAnswer(kTool, "commit", 3));
  auto twin = router_->AuthedPost("/cgi-bin/luci/orvane/u/nas/sandbox/commit/", "");
  ASSERT_TRUE(twin);
  EXPECT_EQ(Strip(twin->body), R"({"error":"提交失败exit status 3","success":-1000})");
  ASSERT_TRUE(sb().SetAnswer(kTool, "reset", 4));
  EXPECT_EQ(Post("/sandbox/reset/"), R"({"error":"重置失败exit status 4","success":-1000})");
  EXPECT_EQ(Post("/sandbox/exit/"), R"({"success":0})");
  EXPECT_THAT(Calls({kTool, "reboot"}), ElementsAre("/usr/sbin/sandbox commit", "/usr/sbin/sandbox reset",
                                                    "/usr/sbin/sandbox exit", "reboot"));

  // Without the tool: "unsupport" without running it, and the actions fail
  // as the shell reports the missing program.
  Remove(kTool);
  Clear();
  EXPECT_EQ(Get("/sandbox/"), R"({"result":{"status":"unsupport"}})");
  EXPECT_EQ(Post("/sandbox/commit/"), R"({"error":"提交失败exit status 127","success":-1000})");
  EXPECT_THAT(Calls({kTool, "reboot"}), ::testing::IsEmpty());

  auto refused = router_->Request("GET", std::string(kNas) + "/sandbox/", "", {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(Strip(refused->body), R"({"success":-1001})");
}

TEST_F(NasServedE2E, SandboxPartitionPreparation) {
  Start({{.name = "sdb", .size = 1100 * kMiB}},
        {{"/etc/config/fstab",
          "\nconfig global\n\toption auto_mount '1'\n\n"
          "config mount 'old_overlay'\n\toption target '/overlay'\n\toption uuid 'aaaa'\n\toption enabled '1'\n\n"
          "config mount 'data'\n\toption target '/mnt/data'\n\toption uuid 'bbbb'\n\toption enabled '1'\n\n"
          "config mount\n\toption target '/overlay'\n\toption uuid 'cccc'\n\toption enabled '1'\n\n"
          "config mount\n\toption target '/mnt/other'\n\toption uuid 'dddd'\n\toption enabled '0'\n"}});
  // sdb1 is mounted as data, sdb2 is the running overlay.
  Shell("parted -s /dev/sdb mklabel gpt mkpart data ext4 1MiB 500MiB mkpart layer ext4 500MiB 1000MiB\n"
        "udevadm settle\n"
        "mkfs.ext4 -q -F -E nodiscard -U 22222222-2222-4222-8222-222222222222 /dev/sdb2\n"
        "mkfs.ext4 -q -F -E nodiscard -U 11111111-1111-4111-8111-111111111111 /dev/sdb1\n"
        "mkdir -p /mnt/data && mount /dev/sdb1 /mnt/data\n"
        "mount /dev/sdb2 /overlay\n");
  std::string fstab = sb().ReadFile("/etc/config/fstab").value_or("");
  Clear();

  EXPECT_EQ(Post("/sandbox/", R"({"path":"/dev/sdb9"})"), R"({"error":"partition not found/dev/sdb9","success":-1000})");
  EXPECT_EQ(Post("/sandbox/", R"({"path":"/dev/sdb2"})"), R"({"error":"cannot unmount overlay","success":-1000})");
  EXPECT_EQ(Post("/sandbox/", ""), R"({"error":"unexpected end of JSON input","success":-1000})");
  // The running layer is left as it was.
  EXPECT_EQ(Shell("findmnt -n -o SOURCE /overlay; blkid -s UUID -o value /dev/sdb2"),
            "/dev/sdb2\n22222222-2222-4222-8222-222222222222\n");
  EXPECT_EQ(sb().ReadFile("/etc/config/fstab").value_or(""), fstab);
  for (const auto& line : Calls({"uci"})) EXPECT_TRUE(line.starts_with("uci get ")) << line;

  // sdb1 is unmounted, formatted anew and becomes the one "/overlay" entry;
  // GET on the same path is the status, not this.
  EXPECT_EQ(Post("/sandbox/", R"({"path":"/dev/sdb1"})"), R"({"success":0})");
  std::string uuid = Strip(Shell("blkid -s UUID -o value /dev/sdb1"));
  EXPECT_NE(uuid, "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(Shell("findmnt -n -o TARGET /dev/sdb1 || true"), "");
  std::string got = sb().ReadFile("/etc/config/fstab").value_or("<missing>");
  for (size_t at = got.find(uuid); !uuid.empty() && at != std::string::npos; at = got.find(uuid)) {
    got.replace(at, uuid.size(), "<sdb1>");
  }
  if (std::getenv("TL_PRINT_GOLDEN")) std::fprintf(stderr, "%s", got.c_str());
  EXPECT_EQ(got, Golden("nas_fstab_sandbox.txt"));
  EXPECT_EQ(sb().ReadFile("/tmp/.uci/fstab").value_or(""), "");
  // The deletes ran from the last entry to the first, each committed.
  std::vector<std::string> uci;
  for (const auto& line : Calls({"uci"})) {
    if (line.starts_with("uci del") || line.starts_with("uci commit")) uci.push_back(line);
  }
  EXPECT_THAT(uci, ElementsAre("uci del fstab.@mount[2]", "uci commit fstab", "uci del fstab.old_overlay",
                               "uci commit fstab", "uci commit fstab"));
}

TEST_F(NasServedE2E, FileServiceStatusAndEnable) {
  Start({});
  // Without the sharing package (before anything read it: the process's
  // tree keeps a package it once read) the service counts as on.
  std::string cordashe = sb().ReadFile("/etc/config/cordashe").value_or("");
  Remove("/etc/config/cordashe");
  EXPECT_EQ(Get("/service/status/"),
            R"({"result":{"brinmoor":{"enabel":true,"port":"5005"},"sambas":null,"webdav":{"port":"8080"}}})");
  Write("/etc/config/cordashe", cordashe);

  const std::string shares =
      R"("sambas":[{"path":"/mnt/data/media","shareName":"media"},{"path":"/mnt/data/both","shareName":"both"}],)"
      R"("webdav":{"path":"/mnt/data/both","port":"8081"})";
  const std::string up = R"({"result":{"brinmoor":{"enabel":true,"port":"5005"},)";
  EXPECT_EQ(Get("/service/status/"), up + shares + "}}");
  auto twin = router_->AuthedGet("/cgi-bin/luci/orvane/u/nas/service/status/");
  ASSERT_TRUE(twin);
  EXPECT_EQ(Strip(twin->body), up + shares + "}}");

  auto brinmoor = [&](const std::string& preconfig, const std::string& more = "\toption port '5005'\n") {
    Write("/etc/config/brinmoor", "\nconfig brinmoor\n\toption preconfig '" + preconfig + "'\n\toption enabled '0'\n" + more);
  };
  brinmoor("123456789");
  EXPECT_EQ(Get("/service/status/"), R"({"result":{"brinmoor":{},)" + shares + "}}");
  brinmoor("1234567890");
  EXPECT_EQ(Get("/service/status/"), up + shares + "}}");
  // Set up, but its port cannot be read.
  brinmoor("1234567890", "");
  EXPECT_EQ(Get("/service/status/"), R"({"error":"exit status 1","success":-1000})");
  brinmoor("1234567890");
  Remove("/usr/sbin/brinmoor");
  EXPECT_EQ(Get("/service/status/"), R"({"result":{"brinmoor":{},)" + shares + "}}");

  Write("/etc/config/cordashe", "\nconfig global\n\toption enabled '0'\n\n" + cordashe.substr(cordashe.find("config share")));
  EXPECT_EQ(Get("/service/status/"), R"({"result":{"brinmoor":{},"sambas":null,"webdav":{}}})");

  // Off: the three commands in order, then the port.
  Clear();
  EXPECT_EQ(Post("/brinmoor/enable", "not read"), R"({"result":{"port":"5005"}})");
  EXPECT_THAT(Calls({"uci", "/etc/init.d/brinmoor"}),
              ElementsAre("uci get brinmoor.@brinmoor[0].enabled", "uci set brinmoor.@brinmoor[0].enabled=1",
                          "uci commit brinmoor", "/etc/init.d/brinmoor restart", "uci get brinmoor.@brinmoor[0].port"));
  EXPECT_THAT(sb().ReadFile("/etc/config/brinmoor").value_or(""), ::testing::HasSubstr("option enabled '1'"));
  // On already: nothing runs, the port comes back; the twin is the same.
  Clear();
  auto again = router_->AuthedPost("/cgi-bin/luci/orvane/u/nas/brinmoor/enable", "");
  ASSERT_TRUE(again);
  EXPECT_EQ(Strip(again->body), R"({"result":{"port":"5005"}})");
  EXPECT_THAT(Calls({"uci", "/etc/init.d/brinmoor"}),
              ElementsAre("uci get brinmoor.@brinmoor[0].enabled", "uci get brinmoor.@brinmoor[0].port"));

  // The path is registered without its closing slash: redirected, not run.
  Clear();
  auto slash = router_->Request("POST", std::string(kNas) + "/brinmoor/enable/", "",
                                {"X-Forwarded-Sid: e2esession01"});
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->status, 308);
  EXPECT_THAT(Calls({"uci", "/etc/init.d/brinmoor"}), ::testing::IsEmpty());
}

}  // namespace
}  // namespace nas_sandbox_test
}  // namespace tl
