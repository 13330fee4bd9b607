// The guide's Docker and download-service pages on the real `serve` in the
// simulated router: a 10 GiB data disk "sdb" (ext4 sdb1) partitioned and
// mounted under /mnt inside the sandbox, real `findmnt` and
// `cp -a`, recorders for the init scripts, and a `dockerd` visible to `which`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/reply_body.h"
#include "e2e/router_shell.h"
#include "sandbox/client/served_router.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kGuide = "/cgi-bin/luci/orvane/guide";
constexpr uint64_t kGiB = 1ULL << 30;
constexpr const char* kRecorder = "#!/bin/sh\nexec /sim/bin/sim-record \"$0\" \"$@\"\n";

struct GuideStorageE2E : ::testing::Test {
  void SetUp() override {
    auto r = sandbox::ServedRouter::Start(
        {.fixtures = {"router", "storage"},
         .files = {{"/etc/init.d/dockerd", kRecorder},
                   {"/etc/init.d/aria2", kRecorder},
                   {"/etc/init.d/qbittorrent", kRecorder},
                   {"/etc/init.d/transmission", kRecorder},
                   {"/etc/config/aria2", "\nconfig aria2 'main'\n\toption enabled '0'\n\toption rpc_secret 'old'\n"},
                   {"/etc/config/qbittorrent", "\nconfig qbittorrent 'main'\n\toption enabled '0'\n"},
                   {"/etc/config/transmission", "\nconfig transmission\n\toption enabled '0'\n"}},
         .disks = {{.name = "sdb", .size = 10 * kGiB}},
         .request_timeout = 30s});
    ASSERT_TRUE(r) << r.error().text();
    router.emplace(std::move(*r));
    Sh("chmod 755 /etc/init.d/dockerd /etc/init.d/aria2 /etc/init.d/qbittorrent /etc/init.d/transmission\n"
       "printf '#!/bin/sh\\n' > /usr/bin/dockerd && chmod 755 /usr/bin/dockerd\n"
       "parted -s /dev/sdb mklabel gpt mkpart data ext4 1MiB 100%\n"
       // Few real blocks on the host: no journal, inode tables never zeroed.
       "mkfs.ext4 -q -F -O ^has_journal -E nodiscard,lazy_itable_init=1 /dev/sdb1\n"
       "mkdir -p /mnt/sdb1 && mount -o noinit_itable /dev/sdb1 /mnt/sdb1\n"
       "mkdir -p /opt/docker/image/.hidden && echo layer > /opt/docker/image/layer\n"
       "chmod 710 /opt/docker/image && chmod 600 /opt/docker/image/layer\n");
    ASSERT_TRUE(sb().ClearCalls());
  }

  sandbox::Sandbox& sb() { return router->sandbox(); }
  std::string Sh(const std::string& script) { return e2e::RouterShell(sb(), script); }
  std::string Post(const std::string& path, const std::string& body) {
    return e2e::BodyOf(router->AuthedPost(std::string(kGuide) + path, body));
  }
  std::string Get(const std::string& path) {
    return e2e::BodyOf(router->AuthedGet(std::string(kGuide) + path));
  }
  // The init scripts serve ran since the last look.
  std::vector<std::string> InitCalls() {
    auto calls = router->Calls();
    EXPECT_TRUE(calls) << calls.error().text();
    EXPECT_TRUE(sb().ClearCalls());
    std::vector<std::string> out;
    for (const auto& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
      if (!c.tool.starts_with("/etc/init.d/")) continue;
      out.push_back(sandbox::CallLine(c));
    }
    return out;
  }
  void SetRoot(const std::string& root) {
    Sh("uci set dockerd.globals.data_root='" + root + "' && uci commit dockerd");
    ASSERT_TRUE(sb().ClearCalls());
  }
  std::string Root() { return Sh("uci get dockerd.globals.data_root"); }
  // The copied tree with modes, relative to dir.
  std::string Tree(const std::string& dir) {
    return Sh("cd '" + dir + "' && find . -mindepth 1 | sort | while read -r f; do stat -c '%a %n' \"$f\"; done");
  }

  std::optional<sandbox::ServedRouter> router;
};

TEST_F(GuideStorageE2E, DockerStatusAndPartitions) {
  EXPECT_EQ(Get("/docker/partition/list/"), "{\"result\":{\"partitionList\":[\"/mnt/sdb1/docker\"]}}\n");
  EXPECT_EQ(Get("/download/partition/list/"),
            "{\"result\":{\"partitionList\":[\"/mnt/sdb1/download\"]}}\n");
  EXPECT_EQ(Get("/docker/status/"), "{\"result\":{\"path\":\"/opt/docker/\",\"status\":\"stopped\"}}\n");
  EXPECT_EQ(Post("/docker/switch/", R"({"enable":true})"), "{\"success\":0}\n");
  sb().SetAnswer("etc/init.d/dockerd", "stop", 1);
  EXPECT_EQ(Post("/docker/switch/", R"({"enable":false})"), "{\"error\":\"docker停止失败\",\"success\":-1000}\n");
  EXPECT_THAT(InitCalls(), ElementsAre("/etc/init.d/dockerd start", "/etc/init.d/dockerd stop"));
  EXPECT_EQ(Post("/docker/switch/", ""), "{\"error\":\"unexpected end of JSON input\",\"success\":-1000}\n");
  // A daemon process runs; the data root on the data partition gives no warning.
  Sh("mkdir -p /mnt/sdb1/docker && uci set dockerd.globals.data_root=/mnt/sdb1/docker && uci commit dockerd\n"
     "cp \"$(command -v sleep)\" /tmp/dockerd && (setsid /tmp/dockerd 600 >/dev/null 2>&1 &)");
  EXPECT_EQ(Get("/docker/status/"), "{\"result\":{\"path\":\"/mnt/sdb1/docker\",\"status\":\"running\"}}\n");
  Sh("pkill -x dockerd");
  // The data root's partition is the system's own (the overlay).
  Sh("umount /mnt/sdb1 && mount -o noinit_itable /dev/sdb1 /overlay && mkdir -p /overlay/docker\n"
     "uci set dockerd.globals.data_root=/overlay/docker && uci commit dockerd");
  EXPECT_EQ(Get("/docker/status/"),
            "{\"result\":{\"errorInfo\":\"当前docker根目录位于系统根目录，可能会占用大量系统空间，影响系统的正常运行，"
            "建议使用docker迁移向导将docker根目录迁移到外置硬盘上\",\"path\":\"/overlay/docker\",\"status\":\"stopped\"}}\n");
  EXPECT_EQ(Get("/docker/partition/list/"), "{\"result\":{\"partitionList\":[]}}\n");
  // Installed with no data root: a failure, not an answer.
  Sh("uci delete dockerd.globals.data_root && uci commit dockerd");
  EXPECT_THAT(Get("/docker/status/"), HasSubstr("\"success\":-1000"));
  // Not installed.
  Sh("rm /usr/bin/dockerd");
  EXPECT_EQ(Get("/docker/status/"), "{\"result\":{\"status\":\"not installed\"}}\n");
}

TEST_F(GuideStorageE2E, DockerTransferPaths) {
  const std::string tree = Tree("/opt/docker");
  ASSERT_THAT(tree, HasSubstr("710 ./image"));
  const std::string committed = "/mnt/sdb1/docker\n";
  // A new target: stopped, copied, the option committed, restarted.
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/docker"})"), "{}\n");
  EXPECT_THAT(InitCalls(), ElementsAre("/etc/init.d/dockerd stop", "/etc/init.d/dockerd restart"));
  EXPECT_EQ(Root(), committed);
  EXPECT_EQ(Tree("/mnt/sdb1/docker"), tree);
  // An empty target.
  SetRoot("/opt/docker/");
  Sh("mkdir -p /mnt/sdb1/empty");
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/empty"})"), "{}\n");
  EXPECT_THAT(InitCalls(), ElementsAre("/etc/init.d/dockerd stop", "/etc/init.d/dockerd restart"));
  EXPECT_EQ(Tree("/mnt/sdb1/empty"), tree);
  // Only hidden files: the warning, nothing stopped or copied.
  SetRoot("/opt/docker/");
  Sh("mkdir -p /mnt/sdb1/hidden && echo x > /mnt/sdb1/hidden/.keep");
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/hidden"})"),
            "{\"result\":{\"emptyPathWarning\":true,\"path\":\"/mnt/sdb1/hidden\"}}\n");
  EXPECT_THAT(InitCalls(), IsEmpty());
  EXPECT_EQ(Root(), "/opt/docker/\n");
  // Force without overwrite: no stop, no copy; the option and a restart.
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/hidden","force":true})"), "{}\n");
  EXPECT_THAT(InitCalls(), ElementsAre("/etc/init.d/dockerd restart"));
  EXPECT_EQ(Tree("/mnt/sdb1/hidden"), "644 ./.keep\n");
  // Force with overwrite: the old contents replaced.
  SetRoot("/opt/docker/");
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/hidden","force":true,"overwriteDir":true})"), "{}\n");
  EXPECT_THAT(InitCalls(), ElementsAre("/etc/init.d/dockerd stop", "/etc/init.d/dockerd restart"));
  EXPECT_EQ(Tree("/mnt/sdb1/hidden"), tree);
  EXPECT_EQ(Root(), "/mnt/sdb1/hidden\n");
}

TEST_F(GuideStorageE2E, DockerTransferRefusals) {
  const std::string refused = "{\"error\":\"路径不合法，不能在系统目录或者mnt根目录上\",\"success\":-1000}\n";
  Sh("echo keep > /mnt/sdb1/keep && mkdir -p /mnt/tmp && mount -t tmpfs tmpfs /mnt/tmp");
  // Overwriting a mount point (also through "..") removes nothing.
  for (const char* path : {"/mnt/sdb1", "/mnt/sdb1/x/..", "/boot", "/etc"}) {
    EXPECT_EQ(Post("/docker/transfer/", std::string(R"({"force":true,"overwriteDir":true,"path":")") + path + "\"}"),
              refused)
        << path;
  }
  EXPECT_EQ(Sh("cat /mnt/sdb1/keep"), "keep\n");
  EXPECT_FALSE(sb().ReadFile("/mnt/sdb1/x").has_value());
  // A failing stop: nothing copied, the root unchanged.
  sb().SetAnswer("etc/init.d/dockerd", "stop", 1);
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/new"})"),
            "{\"error\":\"docker停止失败\",\"success\":-1000}\n");
  EXPECT_EQ(Tree("/mnt/sdb1/new"), "");
  EXPECT_EQ(Root(), "/opt/docker/\n");
  sb().SetAnswer("etc/init.d/dockerd", "stop", 0);
  // Rules 1, 2 and 5 with the real findmnt.
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/opt/docker/"})"),
            "{\"error\":\"不能选择同一个目录\",\"success\":-1000}\n");
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/tmp/docker"})"), refused);
  EXPECT_EQ(Sh("[ -e /mnt/tmp/docker ] && echo made || echo none"), "none\n");  // checked before made
  Sh("mkdir -p /mnt/sdb1/old");
  SetRoot("/mnt/sdb1/old");
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/other"})"),
            "{\"error\":\"不能选择原docker根目录所在分区\",\"success\":-1000}\n");
  EXPECT_THAT(InitCalls(), IsEmpty());
}

TEST_F(GuideStorageE2E, DownloadServices) {
  EXPECT_EQ(Post("/aria2/init/",
                 R"({"btTracker":"udp://a:1, udp://b:2\n","configPath":"/mnt/sdb1/cfg/aria2","downloadPath":"/mnt/sdb1/dl",)"
                 R"("rpcToken":"tok'en$1"})"),
            "{\"success\":0}\n");
  EXPECT_EQ(Post("/qbittorrent/init/", R"({"configPath":"/mnt/sdb1/cfg/qb","downloadPath":"/mnt/sdb1/qb"})"), "{\"success\":0}\n");
  EXPECT_EQ(Post("/transmission/init/", R"({"configPath":"/root/cfg/tr","downloadPath":"/root/tr"})"), "{\"success\":0}\n");
  EXPECT_THAT(InitCalls(), ElementsAre("/etc/init.d/aria2 restart", "/etc/init.d/qbittorrent restart",
                                       "/etc/init.d/transmission restart"));
  EXPECT_EQ(sb().ReadFile("/etc/config/aria2").value_or(""),
            "\nconfig aria2 'main'\n\toption enabled '1'\n\toption rpc_secret 'tok'\\''en$1'\n"
            "\toption rpc_auth_method 'token'\n\toption config_dir '/mnt/sdb1/cfg/aria2'\n\toption dir '/mnt/sdb1/dl'\n"
            "\tlist bt_tracker 'udp://a:1'\n\tlist bt_tracker 'udp://b:2'\n\n");
  EXPECT_EQ(sb().ReadFile("/etc/config/qbittorrent").value_or(""),
            "\nconfig qbittorrent 'main'\n\toption enabled '1'\n\toption profile '/mnt/sdb1/cfg/qb'\n\toption SavePath '/mnt/sdb1/qb'\n\n");
  EXPECT_EQ(sb().ReadFile("/etc/config/transmission").value_or(""),
            "\nconfig transmission\n\toption enabled '1'\n\toption config_dir '/root/cfg/tr'\n\toption download_dir '/root/tr'\n\n");
  EXPECT_EQ(Sh("stat -c '%a' /mnt/sdb1/dl /root/tr"), "777\n777\n");
  // A second set-up replaces the list.
  EXPECT_EQ(Post("/aria2/init/", R"({"btTracker":"udp://c:3","configPath":"/mnt/sdb1/cfg/aria2","downloadPath":"/mnt/sdb1/dl","rpcToken":"tok'en$1"})"),
            "{\"success\":0}\n");
  EXPECT_THAT(sb().ReadFile("/etc/config/aria2").value_or(""), HasSubstr("\tlist bt_tracker 'udp://c:3'\n"));
  EXPECT_THAT(sb().ReadFile("/etc/config/aria2").value_or(""), ::testing::Not(HasSubstr("udp://a:1")));
  // Refusals.
  EXPECT_EQ(Post("/qbittorrent/init/", "{"), "{\"error\":\"获取请求数据失败\",\"success\":-1000}\n");
  EXPECT_EQ(Post("/transmission/init/", ""), "{\"error\":\"unexpected end of JSON input\",\"success\":-1000}\n");
  EXPECT_EQ(Post("/qbittorrent/init/", R"({"downloadPath":"/mnt"})"),
            "{\"error\":\"路径错误，必须选择硬盘的路径或者/root的路径\",\"success\":-1000}\n");
  EXPECT_EQ(Post("/qbittorrent/init/", R"({"downloadPath":"tmp"})"),
            "{\"error\":\"路径错误，请输入绝对路径\",\"success\":-1000}\n");
  // The configuration folder is held to the same rule: nothing written.
  for (const char* init : {"/qbittorrent/init/", "/transmission/init/", "/aria2/init/"}) {
    EXPECT_EQ(Post(init, R"({"btTracker":"udp://d:4","configPath":"/etc","downloadPath":"/mnt/sdb1/qb"})"),
              "{\"error\":\"路径错误，必须选择硬盘的路径或者/root的路径\",\"success\":-1000}\n")
        << init;
  }
  EXPECT_EQ(Post("/qbittorrent/init/", R"({"downloadPath":"/mnt/sdb1/qb"})"),
            "{\"error\":\"路径错误，请输入绝对路径\",\"success\":-1000}\n");
  EXPECT_THAT(InitCalls(), ElementsAre("/etc/init.d/aria2 restart"));  // the second set-up's only
  EXPECT_THAT(sb().ReadFile("/etc/config/qbittorrent").value_or(""), HasSubstr("'/mnt/sdb1/cfg/qb'"));

  EXPECT_EQ(Get("/download-service/status/"),
            "{\"result\":{\"aria2\":{\"configPath\":\"/mnt/sdb1/cfg/aria2\",\"downloadPath\":\"/mnt/sdb1/dl\",\"rpcPort\":6800,"
            "\"rpcToken\":\"tok'en$1\",\"status\":\"stopped\",\"webPath\":\"/ariang\"},"
            "\"qbittorrent\":{\"configPath\":\"/mnt/sdb1/cfg/qb\",\"downloadPath\":\"/mnt/sdb1/qb\",\"status\":\"stopped\"},"
            "\"transmission\":{\"configPath\":\"/root/cfg/tr\",\"downloadPath\":\"/root/tr\",\"status\":\"stopped\"}}}\n");
  auto ended = router->Stop();
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(ended->out.find("tok'en"), std::string::npos);
  EXPECT_EQ(ended->err.find("tok'en"), std::string::npos);
}

}  // namespace
}  // namespace tl
