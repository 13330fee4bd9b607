// The app routes of the real `serve` on the simulated router: the package
// checks against the package databases and live processes, the background
// installation through the app store's tool, and the install list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/temp_dir.h"
#include "e2e/reply_body.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace app_test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Base path of the app routes; each test appends the sub path.
constexpr const char* kApp = "/cgi-bin/luci/orvane/app";

// A failed request is recorded as a test failure and gives "", so the equality check that follows
// fails too instead of reading an empty reply.
std::string Post(const sandbox::ServedRouter& r, const std::string& path, const std::string& body) {
  auto reply = r.AuthedPost(std::string(kApp) + path, body);
  EXPECT_TRUE(reply) << reply.error().text();
  return reply ? reply->body : "";
}

// The script writes its arguments, sleeps 5 s, then appends "done"; an install reply in under 4 s
// shows the route does not wait for the tool.
TEST(AppE2E, InstallAnswersBeforeTheToolEnds) {
  auto router = sandbox::ServedRouter::Start(
      {.files = {{"/usr/bin/orvane-opkg", "#!/bin/sh\necho \"$@\" > /tmp/opkg-args\nsleep 5\necho done >> /tmp/opkg-args\n"}}});
  ASSERT_TRUE(router) << router.error().text();
  // Made executable so the install route can run the script.
  ASSERT_TRUE(router->sandbox().Enter({"chmod", "755", "/usr/bin/orvane-opkg"}));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Post(*router, "/install/", R"({"name":"luci-app-demo"})"), "{\"detail\":\"installing\",\"success\":0}\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // These names are refused with error replies of their own: "-h" as an invalid app name, "" as a
  // missing parameter.
  EXPECT_EQ(Post(*router, "/install/", R"({"name":"-h"})"),
            "{\"error\":\"invalid app name\",\"scope\":\"1003\",\"success\":null}\n");
  EXPECT_EQ(Post(*router, "/install/", R"({"name":""})"), "{\"error\":\"missing param\",\"success\":-1000}\n");
  std::string args;
  // Polls up to 50 × 100 ms, about 5 s, for the script's first write.
  for (int i = 0; i < 50 && args.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    args = router->sandbox().ReadFile("/tmp/opkg-args").value_or("");
  }
  EXPECT_EQ(args, "install luci-app-demo\n");  // still running: "done" not yet written
}

TEST(AppE2E, CheckInstalledRunningAndStopped) {
  // A control file under /usr/lib/opkg/info is what makes the package read as installed here.
  auto router = sandbox::ServedRouter::Start({.files = {{"/usr/lib/opkg/info/dockerd.control", "Package: dockerd\n"}}});
  ASSERT_TRUE(router) << router.error().text();
  auto& sb = router->sandbox();
  EXPECT_EQ(Post(*router, "/check/", R"({"name":"dockerd"})"),
            "{\"result\":{\"name\":\"dockerd\",\"status\":\"installed\"}}\n");
  // Installed but no process of that name: "stopped".
  EXPECT_EQ(Post(*router, "/check/", R"({"name":"dockerd","checkRunning":true})"),
            "{\"result\":{\"name\":\"dockerd\",\"status\":\"stopped\"}}\n");
  // A copied sleep named after the package.
  ASSERT_TRUE(sb.Enter({"sh", "-c", "cp /bin/sleep /tmp/dockerd && (/tmp/dockerd 4 >/dev/null 2>&1 &)"}));
  // The copy sleeps 4 s in the background, long enough for this check to see it running.
  EXPECT_EQ(Post(*router, "/check/", R"({"name":"dockerd","checkRunning":true})"),
            "{\"result\":{\"name\":\"dockerd\",\"status\":\"running\"}}\n");
  // Names refused before any check runs; "." must not match every process.
  EXPECT_EQ(Post(*router, "/check/", R"({"name":".","checkRunning":true})"),
            "{\"result\":{\"name\":\".\",\"status\":\"uninstalled\"}}\n");
  // "-h" reads as uninstalled, the same reply as a package that is absent.
  EXPECT_EQ(Post(*router, "/check/", R"({"name":"-h"})"), "{\"result\":{\"name\":\"-h\",\"status\":\"uninstalled\"}}\n");
}

// Once an apk feed list exists, opkg control files stop counting: dockerd, with only an opkg
// control file, reads uninstalled, while skavel, with an apk package list, reads installed.
TEST(AppE2E, WithApkFeedsOpkgsDatabaseNoLongerCounts) {
  // /etc/apk comes only from a fixture: one of the test's own, over the router.
  testing::TempDir apk;
  apk.Put("etc/apk/repositories.d/distfeeds.list", "feeds\n");
  apk.Put("lib/apk/packages/skavel.list", "usr/bin/skavel\n");
  auto router = sandbox::ServedRouter::Start({.fixtures = {"router", apk.path()},
                                              .files = {{"/usr/lib/opkg/info/dockerd.control", "Package: dockerd\n"},
                                                        {"/usr/lib/opkg/info/skavel.control", "Package: skavel\n"}}});
  ASSERT_TRUE(router) << router.error().text();
  EXPECT_EQ(Post(*router, "/check/", R"({"name":"dockerd"})"),
            "{\"result\":{\"name\":\"dockerd\",\"status\":\"uninstalled\"}}\n");
  EXPECT_EQ(Post(*router, "/check/", R"({"name":"skavel"})"),
            "{\"result\":{\"name\":\"skavel\",\"status\":\"installed\"}}\n");
}

TEST(AppE2E, InstallListAndItsSession) {
  auto router = sandbox::ServedRouter::Start();
  ASSERT_TRUE(router) << router.error().text();
  auto list = [&] {
    return e2e::BodyOf(router->AuthedGet(std::string(kApp) + "/install-list/"));
  };
  EXPECT_EQ(list(), "[]\n");
  auto& sb = router->sandbox();
  ASSERT_TRUE(sb.WriteFile("/tmp/run/orvane-meta/meta/zz.json", R"({"name":"zz","release":3})"));
  ASSERT_TRUE(sb.WriteFile("/tmp/run/orvane-meta/meta/aa.json", R"({"name":"aa","time":1})"));
  ASSERT_TRUE(sb.WriteFile("/tmp/run/orvane-meta/meta/.dot.json", R"({"name":"dot"})"));
  ASSERT_TRUE(sb.WriteFile("/tmp/run/orvane-meta/meta/sub/in.json", R"({"name":"in"})"));
  ASSERT_TRUE(sb.WriteFile("/tmp/run/orvane-meta/meta/bad.json", "{"));
  // A fixed mtime makes each entry's "time" predictable; aa's own "time":1 is replaced by
  // 1700000000.
  ASSERT_TRUE(sb.Enter({"touch", "-d", "@1700000000", "/tmp/run/orvane-meta/meta/zz.json",
                        "/tmp/run/orvane-meta/meta/aa.json", "/tmp/run/orvane-meta/meta/.dot.json"}));
  // Ordered by file name (".dot" before "aa"); sub/in.json and the unparsable bad.json are left
  // out, and missing arch, depends and tags come back as null.
  EXPECT_EQ(list(), R"([{"arch":null,"depends":null,"name":"dot","tags":null,"time":1700000000},)"
                    R"({"arch":null,"depends":null,"name":"aa","tags":null,"time":1700000000},)"
                    R"({"arch":null,"depends":null,"name":"zz","release":3,"tags":null,"time":1700000000}])"
                    "\n");
  // No headers, so no session: the route answers with success -1001 instead of the list.
  auto anon = router->Request("GET", std::string(kApp) + "/install-list/", "", {});
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->body, "{\"success\":-1001}\n");
}

}  // namespace
}  // namespace app_test
}  // namespace tl
