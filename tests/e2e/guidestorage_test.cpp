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
// A namespace of the file's own: the end-to-end files compile in batches.
namespace guidestorage_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Prefix of every guide route the tests call.
constexpr const char* kGuide = "/cgi-bin/luci/orvane/guide";
constexpr uint64_t kGiB = 1ULL << 30;
constexpr const char* kRecorder = "#!/bin/sh\nexec /sim/bin/sim-record \"$0\" \"$@\"\n";

struct GuideStorageE2E : ::testing::Test {
  // Every test gets a fresh router, with a 10 GiB disk, recorder init scripts and all three
  // download services disabled; the 30 s timeout leaves room for the copies a transfer makes.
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
    // Order matters: the recorders become executable, a stub dockerd makes Docker count as
    // installed, the disk is partitioned, formatted and mounted, and then the source data root
    // /opt/docker gets a hidden folder and modes 710 and 600, which Tree later compares.
    Sh("chmod 755 /etc/init.d/dockerd /etc/init.d/aria2 /etc/init.d/qbittorrent /etc/init.d/transmission\n"
       "printf '#!/bin/sh\\n' > /usr/bin/dockerd && chmod 755 /usr/bin/dockerd\n"
       "parted -s /dev/sdb mklabel gpt mkpart data ext4 1MiB 100%\n"
       // Few real blocks on the host: no journal, inode tables never zeroed.
       "mkfs.ext4 -q -F -O ^has_journal -E nodiscard,lazy_itable_init=1 /dev/sdb1\n"
       "mkdir -p /mnt/sdb1 && mount -o noinit_itable /dev/sdb1 /mnt/sdb1\n"
       "mkdir -p /opt/docker/image/.hidden && echo layer > /opt/docker/image/layer\n"
       "chmod 710 /opt/docker/image && chmod 600 /opt/docker/image/layer\n");
    // The set-up's own calls are dropped so that InitCalls sees only the test's.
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
    // Puts back a source root between transfer cases, since each successful transfer commits its
    // target as the new root.
    Sh("uci set dockerd.globals.data_root='" + root + "' && uci commit dockerd");
    ASSERT_TRUE(sb().ClearCalls());
  }
  // The value keeps uci's trailing line feed, e.g. "/opt/docker/\n".
  std::string Root() { return Sh("uci get dockerd.globals.data_root"); }
  // The copied tree with modes, relative to dir.
  std::string Tree(const std::string& dir) {
    // One line per entry below dir, sorted, with its octal mode, e.g. "710 ./image"; a missing dir
    // makes cd fail and yields an empty string.
    return Sh("cd '" + dir + "' && find . -mindepth 1 | sort | while read -r f; do stat -c '%a %n' \"$f\"; done");
  }

  std::optional<sandbox::ServedRouter> router;
};

TEST_F(GuideStorageE2E, DockerStatusAndPartitions) {
  // Each partition mounted under /mnt is offered with a docker or download folder below it.
  EXPECT_EQ(Get("/docker/partition/list/"), "{\"result\":{\"partitionList\":[\"/mnt/sdb1/docker\"]}}\n");
  EXPECT_EQ(Get("/download/partition/list/"),
            "{\"result\":{\"partitionList\":[\"/mnt/sdb1/download\"]}}\n");
  EXPECT_EQ(Get("/docker/status/"), "{\"result\":{\"path\":\"/opt/docker/\",\"status\":\"stopped\"}}\n");
  EXPECT_EQ(Post("/docker/switch/", R"({"enable":true})"), "{\"success\":0}\n");
  // Only the stop is made to fail; the start before it succeeded.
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
  // The source tree and its modes, compared with each copy below.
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
  // A folder holding only hidden files still counts as not empty: the warning, no init calls and
  // the root unchanged.
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/hidden"})"),
            "{\"result\":{\"emptyPathWarning\":true,\"path\":\"/mnt/sdb1/hidden\"}}\n");
  EXPECT_THAT(InitCalls(), IsEmpty());
  EXPECT_EQ(Root(), "/opt/docker/\n");
  // Force without overwrite: no stop, no copy; the option and a restart.
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/hidden","force":true})"), "{}\n");
  // Without overwriting, the old contents stay and Docker is only restarted.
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
  // The kept file and the tmpfs mount under /mnt show below that refused transfers delete or
  // create nothing.
  Sh("echo keep > /mnt/sdb1/keep && mkdir -p /mnt/tmp && mount -t tmpfs tmpfs /mnt/tmp");
  // Overwriting a mount point (also through "..") removes nothing.
  for (const char* path : {"/mnt/sdb1", "/mnt/sdb1/x/..", "/boot", "/etc"}) {
    EXPECT_EQ(Post("/docker/transfer/", std::string(R"({"force":true,"overwriteDir":true,"path":")") + path + "\"}"),
              refused)
        << path;
  }
  EXPECT_EQ(Sh("cat /mnt/sdb1/keep"), "keep\n");
  // The ".." form did not make its intermediate folder.
  EXPECT_FALSE(sb().ReadFile("/mnt/sdb1/x").has_value());
  // A control character in the folder name: refused before anything is made.
  const std::string made = Sh("find /mnt/sdb1 | sort");
  for (const char* body : {R"({"path":"/mnt/sdb1/new\ndir"})", R"({"path":"/mnt/sdb1/\u001b[2J","force":true})"}) {
    EXPECT_EQ(Post("/docker/transfer/", body), refused) << body;
  }
  EXPECT_EQ(Sh("find /mnt/sdb1 | sort"), made);
  // A failing stop: nothing copied, the root unchanged.
  sb().SetAnswer("etc/init.d/dockerd", "stop", 1);
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/new"})"),
            "{\"error\":\"docker停止失败\",\"success\":-1000}\n");
  EXPECT_EQ(Tree("/mnt/sdb1/new"), "");
  EXPECT_EQ(Root(), "/opt/docker/\n");
  // The stop answer is reset so that the remaining refusals come from the path rules alone.
  sb().SetAnswer("etc/init.d/dockerd", "stop", 0);
  // Rules 1, 2 and 5 with the real findmnt.
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/opt/docker/"})"),
            "{\"error\":\"不能选择同一个目录\",\"success\":-1000}\n");
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/tmp/docker"})"), refused);
  EXPECT_EQ(Sh("[ -e /mnt/tmp/docker ] && echo made || echo none"), "none\n");  // checked before made
  Sh("mkdir -p /mnt/sdb1/old");
  SetRoot("/mnt/sdb1/old");
  // The target is on the same partition as the current root /mnt/sdb1/old.
  EXPECT_EQ(Post("/docker/transfer/", R"({"path":"/mnt/sdb1/other"})"),
            "{\"error\":\"不能选择原docker根目录所在分区\",\"success\":-1000}\n");
  // SetRoot cleared the record of the failed stop, so an empty list shows that the last three
  // refusals ran no init script.
  EXPECT_THAT(InitCalls(), IsEmpty());
}

TEST_F(GuideStorageE2E, DownloadServices) {
  // The tracker string is split on commas, and blanks and line feeds are trimmed, giving one list
  // entry per tracker; the token is stored with a quote and a dollar sign intact.
  EXPECT_EQ(Post("/aria2/init/",
                 R"({"btTracker":"udp://a:1, udp://b:2\n","configPath":"/mnt/sdb1/cfg/aria2","downloadPath":"/mnt/sdb1/dl",)"
                 R"("rpcToken":"tok'en$1"})"),
            "{\"success\":0}\n");
  EXPECT_EQ(Post("/qbittorrent/init/", R"({"configPath":"/mnt/sdb1/cfg/qb","downloadPath":"/mnt/sdb1/qb"})"), "{\"success\":0}\n");
  // /root paths are accepted as well as paths on the data disk.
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
  // Both download folders are opened up to mode 777.
  EXPECT_EQ(Sh("stat -c '%a' /mnt/sdb1/dl /root/tr"), "777\n777\n");
  // A second set-up replaces the list.
  EXPECT_EQ(Post("/aria2/init/", R"({"btTracker":"udp://c:3","configPath":"/mnt/sdb1/cfg/aria2","downloadPath":"/mnt/sdb1/dl","rpcToken":"tok'en$1"})"),
            "{\"success\":0}\n");
  EXPECT_THAT(sb().ReadFile("/etc/config/aria2").value_or(""), HasSubstr("\tlist bt_tracker 'udp://c:3'\n"));
  EXPECT_THAT(sb().ReadFile("/etc/config/aria2").value_or(""), ::testing::Not(HasSubstr("udp://a:1")));
  // Refusals.
  EXPECT_EQ(Post("/qbittorrent/init/", "{"), "{\"error\":\"获取请求数据失败\",\"success\":-1000}\n");
  EXPECT_EQ(Post("/transmission/init/", ""), "{\"error\":\"unexpected end of JSON input\",\"success\":-1000}\n");
  // /mnt itself is refused; a path must lie below a disk's mount or /root.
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
  // Without configPath the empty config path fails the absolute-path check.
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
  // The token appears in neither of serve's output streams.
  EXPECT_EQ(ended->out.find("tok'en"), std::string::npos);
  EXPECT_EQ(ended->err.find("tok'en"), std::string::npos);
}

// Only a directory is opened up: a file of the download folder's name keeps
// its mode, and the set-up writes, commits and restarts nothing. A symbolic
// link to a directory counts as that directory.
TEST_F(GuideStorageE2E, DownloadFolderMustBeADirectory) {
  Sh("echo data > /mnt/afile && chmod 644 /mnt/afile\n"
     "mkdir -p /mnt/sdb1/exists /mnt/sdb1/real && chmod 755 /mnt/sdb1/exists /mnt/sdb1/real\n"
     "ln -s /mnt/sdb1/real /mnt/sdb1/link");
  struct Service {
    std::string init, package, extra;
  } services[] = {
      {"/aria2/init/", "aria2", R"("btTracker":"udp://a:1","rpcToken":"t",)"},
      {"/qbittorrent/init/", "qbittorrent", ""},
      {"/transmission/init/", "transmission", ""},
  };
  for (const Service& s : services) {
    struct Row {
      std::string path;
      std::string opened;  // the folder opened up; "" when refused
    } rows[] = {
        {"/mnt/afile", ""},
        {"/mnt/sdb1/exists", "/mnt/sdb1/exists"},
        {"/mnt/sdb1/new-" + s.package + "/sub", "/mnt/sdb1/new-" + s.package + "/sub"},
        {"/mnt/sdb1/link", "/mnt/sdb1/real"},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(s.package + " " + r.path);
      // Kept so that a refusal can be shown to leave the package file untouched.
      const std::string config = sb().ReadFile("/etc/config/" + s.package).value_or("?");
      const std::string got =
          Post(s.init, "{" + s.extra + R"("configPath":"/root/cfg","downloadPath":")" + r.path + "\"}");
      if (r.opened.empty()) {
        EXPECT_EQ(got, "{\"error\":\"" + r.path + " 文件夹创建失败，请检查文件系统是否只读，或者已经存在同名文件\",\"success\":-1000}\n");
        // The refused file keeps its 644 mode and stays a regular file.
        EXPECT_EQ(Sh("stat -c '%a %F' " + r.path), "644 regular file\n");
        EXPECT_EQ(sb().ReadFile("/etc/config/" + s.package).value_or("?"), config);
        EXPECT_EQ(Sh("uci changes"), "");
        EXPECT_THAT(InitCalls(), IsEmpty());
      } else {
        EXPECT_EQ(got, "{\"success\":0}\n");
        // For the link row the link's target, /mnt/sdb1/real, is the folder opened up.
        EXPECT_EQ(Sh("stat -c '%a %F' " + r.opened), "777 directory\n");
        EXPECT_THAT(InitCalls(), ElementsAre("/etc/init.d/" + s.package + " restart"));
      }
    }
  }
  EXPECT_EQ(Sh("stat -c '%F' /mnt/sdb1/link"), "symbolic link\n");
}

// A control character in a folder name or an option value is refused before
// any folder is made; a set-up that fails after making folders removes the
// ones it made, and only those.
TEST_F(GuideStorageE2E, AFailedDownloadSetUpLeavesNoFolderBehind) {
  Sh("mkdir -p /mnt/sdb1/kept");
  const std::string tree = "find /mnt /root | sort";
  const std::string before = Sh(tree);
  const std::string not_on_disk = "{\"error\":\"路径错误，必须选择硬盘的路径或者/root的路径\",\"success\":-1000}\n";
  // aria2 refuses these bodies with its own error text naming the download path, not the disk
  // rule's.
  const std::string aria2_refused = "{\"error\":\"设置失败/mnt/sdb1/a2\",\"success\":-1000}\n";
  struct Row {
    const char* init;
    const char* body;
    const std::string& want;
  } rows[] = {
      {"/qbittorrent/init/", R"({"configPath":"/root/qb","downloadPath":"/mnt/sdb1/a\nb/c"})", not_on_disk},
      {"/transmission/init/", R"({"configPath":"/root/tr\r","downloadPath":"/mnt/sdb1/tr"})", not_on_disk},
      {"/transmission/init/", R"({"configPath":"/root/tr","downloadPath":"/mnt/sdb1/kept/\u001b[2J"})", not_on_disk},
      {"/aria2/init/", R"({"btTracker":"udp://a:1","configPath":"/root/a","downloadPath":"/mnt/sdb1/a2","rpcToken":"t\n"})",
       aria2_refused},
      {"/aria2/init/",
       R"({"btTracker":"udp://a:1\u001b,udp://b:2","configPath":"/root/a","downloadPath":"/mnt/sdb1/a2","rpcToken":"t"})",
       aria2_refused},
  };
  for (const Row& r : rows) EXPECT_EQ(Post(r.init, r.body), r.want) << r.body;
  // None of the refusals left a folder behind under /mnt or /root.
  EXPECT_EQ(Sh(tree), before);
  EXPECT_EQ(Sh("uci changes"), "");
  EXPECT_THAT(InitCalls(), IsEmpty());
  // The restart fails after two folders were made below an existing one.
  sb().SetAnswer("etc/init.d/qbittorrent", "restart", 1);
  // The restart fails after new and new/deeper were made below kept; both are removed, and kept
  // itself, which existed before, remains, so the tree matches the starting one.
  EXPECT_EQ(Post("/qbittorrent/init/", R"({"configPath":"/root/qb","downloadPath":"/mnt/sdb1/kept/new/deeper"})"),
            "{\"error\":\"启动失败\",\"success\":-1000}\n");
  EXPECT_EQ(Sh(tree), before);
}

}  // namespace
}  // namespace guidestorage_test
}  // namespace tl
