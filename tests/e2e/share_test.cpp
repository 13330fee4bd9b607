// The sharing routes through the real `serve` on the simulated router: the
// uci stand-in's batch mode writes /etc/config/cordashe and samba4, the init
// scripts are recorders, and share paths are checked against a data disk
// mounted below /mnt, a tmpfs and a symbolic link out of /mnt.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "e2e/reply_body.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace share_test {
namespace {

using namespace std::chrono_literals;
using tl::testing::Golden;

// Prefix of every share route: Post and Get append the rest, so "/user/list/" is requested as
// "/cgi-bin/luci/orvane/share/user/list/".
constexpr const char* kP = "/cgi-bin/luci/orvane/share";
constexpr uint64_t kMiB = 1 << 20;

// Each test gets a freshly started served router with the router and storage fixtures and one
// extra disk, sdb. SetUp formats and mounts that disk, so share paths are checked against real
// directories.
class ShareE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // serve runs with STTRACE=all, so it logs as much as it can; WritesThroughEveryRoute relies on
    // that when it looks for passwords in serve's output.
    auto r = sandbox::ServedRouter::Start({.fixtures = {"router", "storage"},
                                           .serve_env = {"STTRACE=all"},
                                           .disks = {{.name = "sdb", .size = 64 * kMiB}}});
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
    // Builds the layout the path checks need: an ext4 data disk at /mnt/data with four
    // directories, a symbolic link from it to /etc, and a tmpfs at /mnt/tmp. Under sh -e the first
    // failing command ends the script, so a half-built layout fails the assertion below.
    auto setup =
        Sh("mkfs.ext4 -q -F -E nodiscard /dev/sdb\n"
           "mkdir -p /mnt/data && mount /dev/sdb /mnt/data\n"
           "mkdir -p /mnt/data/media /mnt/data/both /mnt/data/photos /mnt/data/docs\n"
           "ln -s /etc /mnt/data/link\n"
           "mkdir -p /mnt/tmp && mount -t tmpfs tmpfs /mnt/tmp && mkdir /mnt/tmp/x\n");
    ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
    // Drops whatever was recorded before the test body runs, so the first TakeCalls shows only
    // what the test's own requests made serve run.
    ASSERT_TRUE(router_->sandbox().ClearCalls());
  }

  // A failed entry is reported as a test failure and gives a default RunResult, so callers can
  // still read its status and out without a separate check.
  sandbox::RunResult Sh(const std::string& script) {
    auto r = router_->sandbox().Enter({"sh", "-ec", script}, {}, 60s);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : sandbox::RunResult{};
  }

  // Both send with the router's authenticated session and give the reply body, or "" when no reply
  // came (the test has already failed then).
  std::string Post(const std::string& path, const std::string& body) {
    return e2e::BodyOf(router_->AuthedPost(std::string(kP) + path, body));
  }
  std::string Get(const std::string& path) {
    return e2e::BodyOf(router_->AuthedGet(std::string(kP) + path));
  }

  // Both packages, the mode of cordashe, and uci's staging.
  std::string State() {
    return Sh("stat -c 'cordashe %a' /etc/config/cordashe\n"
              "echo '-- cordashe'; cat /etc/config/cordashe\n"
              "echo '-- samba4'; cat /etc/config/samba4\n"
              "echo '-- staged'; cat /tmp/.uci/* 2>/dev/null || true\n")
        .out;
  }

  // What serve ran since the last look, as "tool arg..." lines (uci's with
  // the batch on its standard input); the session checks are left out, as
  // their cache decides when they run.
  std::vector<std::string> TakeCalls() {
    // Reading and then clearing makes each TakeCalls return only the calls made since the previous
    // one; if the read fails, the failure is reported and the list is empty.
    auto calls = router_->Calls();
    EXPECT_TRUE(calls) << calls.error().text();
    EXPECT_TRUE(router_->sandbox().ClearCalls());
    std::vector<std::string> out;
    for (const auto& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
      if (c.tool == "ubus") continue;
      std::string line = sandbox::CallLine(c);
      // Only uci lines carry the recorded json, which is the batch serve fed on its standard
      // input, so the transcript shows exactly what was written.
      if (c.tool == "uci") line += " " + c.json;
      out.push_back(line);
    }
    return out;
  }

  std::optional<sandbox::ServedRouter> router_;
};

// Nine writes run in order, each on the state the earlier ones left. Each step's calls and the
// resulting files are collected in a transcript, which is compared with share_writes.txt; set
// TL_PRINT_GOLDEN to print it when the golden file must change.
TEST_F(ShareE2E, WritesThroughEveryRoute) {
  // The password holds a command substitution and a single quote, so any shell that saw it would
  // run id or break on the quote; the checks at the end look for it in serve's output.
  const std::string pw = "$(id)'x";
  const struct {
    std::string what, path, body;
  } steps[] = {
      {"user create alice", "/user/create/", R"({"userName":"alice","password":"$(id)'x"})"},
      {"user create bob", "/user/create/", R"({"userName":"bob","password":"bobpw"})"},
      {"user update bob", "/user/update/", R"({"userName":"bob","password":"bobnew"})"},
      {"share create photos", "/service/create/",
       R"({"name":"photos","path":"/mnt/data/photos","samba":true,"webdav":true,)"
       R"("users":[{"userName":"alice","ro":true},{"userName":"bob","rw":true,"ro":true}]})"},
      {"share update photos", "/service/update/",
       R"({"name":"photos","path":"/mnt/data/docs","webdav":true,)"
       R"("users":[{"userName":"alice","rw":true},{"userName":"bob","ro":true}]})"},
      {"share delete media", "/service/delete/", R"({"name":"media"})"},
      {"user delete bob", "/user/delete/", R"({"userName":"bob"})"},
      {"webdav", "/protocol/webdav/", R"({"port":8082})"},
      {"samba", "/protocol/samba/",
       R"({"workgroup":"HOME","description":"Kelvaro's NAS","disableNetbios":true,"allowLegacy":false})"},
  };
  std::string transcript;
  for (const auto& s : steps) {
    EXPECT_EQ(Post(s.path, s.body), "{\"success\":0}\n") << s.what;
    transcript += "== " + s.what + "\n";
    for (const auto& c : TakeCalls()) transcript += c + "\n";
    transcript += State();
  }
  if (std::getenv("TL_PRINT_GOLDEN")) std::fprintf(stderr, "%s", transcript.c_str());
  EXPECT_EQ(transcript, Golden("share_writes.txt"));

  // The reads after the writes: bob's name stays in the share's lists but
  // is no user any more; no password is shown.
  EXPECT_EQ(Get("/user/list/"), "{\"result\":{\"users\":[{\"userName\":\"alice\"}]}}\n");
  // After the steps, photos points at /mnt/data/docs with alice read-write and no samba flag,
  // media is gone, and both keeps the fixture's settings with alice added.
  EXPECT_EQ(Get("/service/list/"),
            "{\"result\":{\"services\":[{\"name\":\"both\",\"path\":\"/mnt/data/both\",\"samba\":true,"
            "\"users\":[{\"userName\":\"alice\"}],\"webdav\":true},{\"name\":\"photos\",\"path\":\"/mnt/data/docs\","
            "\"users\":[{\"rw\":true,\"userName\":\"alice\"}],\"webdav\":true}]}}\n");
  EXPECT_EQ(Get("/protocol/webdav/"), "{\"result\":{\"port\":8082}}\n");
  EXPECT_EQ(Get("/protocol/samba/"),
            "{\"result\":{\"description\":\"Kelvaro's NAS\",\"disableNetbios\":true,\"workgroup\":\"HOME\"}}\n");

  // The password ran nothing and shows in no log line.
  auto ended = router_->Stop();
  ASSERT_TRUE(ended) << ended.error().text();
  // serve ran with full tracing, yet neither of its output streams holds alice's password, and its
  // stderr does not hold bob's updated one.
  EXPECT_EQ(ended->out.find(pw), std::string::npos);
  EXPECT_EQ(ended->err.find(pw), std::string::npos);
  EXPECT_EQ(ended->err.find("bobnew"), std::string::npos);
}

// Reads the fixture's packages untouched: no users, the two shares media and both, and port 8081.
// Samba's macOS flag reads true only from the fixture's stored value.
TEST_F(ShareE2E, ReadsOfTheFixturesPackages) {
  EXPECT_EQ(Get("/user/list/"), "{\"result\":{\"users\":[]}}\n");
  EXPECT_EQ(Get("/service/list/"),
            "{\"result\":{\"services\":[{\"name\":\"media\",\"path\":\"/mnt/data/media\",\"samba\":true,\"users\":[]},"
            "{\"name\":\"both\",\"path\":\"/mnt/data/both\",\"samba\":true,\"users\":[],\"webdav\":true}]}}\n");
  EXPECT_EQ(Get("/protocol/webdav/"), "{\"result\":{\"port\":8081}}\n");
  // "yes" is no "1".
  EXPECT_EQ(
      Get("/protocol/samba/"),
      "{\"result\":{\"description\":\"Kelvaro router\",\"enableMacosCompatible\":true,\"workgroup\":\"WORKGROUP\"}}\n");
  // With the webdav_port option deleted, the route answers an empty result rather than a default
  // port or an error.
  ASSERT_EQ(Sh("sed -i '/webdav_port/d' /etc/config/cordashe").status, 0);
  EXPECT_EQ(Get("/protocol/webdav/"), "{\"result\":{}}\n");
}

// alice exists before the refusals, and TakeCalls drops her create's calls, so the empty-call and
// unchanged-state checks below cover only the refused requests.
TEST_F(ShareE2E, RefusalsWriteNothing) {
  ASSERT_EQ(Post("/user/create/", R"({"userName":"alice","password":"pw"})"), "{\"success\":0}\n");
  TakeCalls();
  const std::string before = State();
  auto share = [](const std::string& name, const std::string& path, const std::string& users = "[]") {
    return R"({"name":")" + name + R"(","path":")" + path + R"(","samba":true,"users":)" + users + "}";
  };
  // The path cases cover a path outside /mnt, /mnt itself, a ".." escape, the symbolic link and a
  // path through it, the tmpfs, a trailing slash, a missing directory and an embedded newline. The
  // other cases cover bad user entries, reserved or malformed names, newlines in text fields, and
  // ports 0, -1 and 65536.
  const struct {
    std::string path, body, error;
  } cases[] = {
      {"/service/create/", share("x", "/etc"), "invalid path"},
      {"/service/create/", share("x", "/mnt"), "invalid path"},
      {"/service/create/", share("x", "/mnt/x/../../etc"), "invalid path"},
      {"/service/create/", share("x", "/mnt/data/link"), "invalid path"},
      {"/service/create/", share("x", "/mnt/data/link/config"), "invalid path"},
      {"/service/create/", share("x", "/mnt/tmp/x"), "invalid path"},
      {"/service/create/", share("x", "/mnt/data/photos/"), "invalid path"},
      {"/service/create/", share("x", "/mnt/data/nothing"), "invalid path"},
      {"/service/update/", share("media", "/mnt/data/pho\\ntos"), "invalid path"},
      {"/service/create/", share("x", "/mnt/data/photos", "[null]"), "invalid user"},
      {"/service/create/", share("x", "/mnt/data/photos", R"([{"userName":"Bob","ro":true}])"), "invalid username"},
      {"/service/create/", share("x", "/mnt/data/photos", R"([{"userName":"al\nice","ro":true}])"), "invalid username"},
      {"/user/create/", R"({"userName":"root","password":"pw"})", "invalid username"},
      {"/user/create/", R"({"userName":"bo\nb","password":"pw"})", "invalid username"},
      {"/user/update/", R"({"userName":"alice","password":"p\nw"})", "invalid password"},
      {"/user/update/", R"({"userName":"alice\n","password":"pw"})", "invalid username"},
      {"/protocol/samba/", R"({"workgroup":"WORK\nGROUP","description":"d"})", "invalid workgroup"},
      {"/protocol/samba/", R"({"workgroup":"WG","description":"d\n"})", "invalid description"},
      {"/protocol/webdav/", R"({"port":0})", "invalid port"},
      {"/protocol/webdav/", R"({"port":-1})", "invalid port"},
      {"/protocol/webdav/", R"({"port":65536})", "invalid port"},
  };
  for (const auto& c : cases) {
    // Every refusal gives the same shape: the error text with success -1000.
    EXPECT_EQ(Post(c.path, c.body), "{\"error\":\"" + c.error + "\",\"success\":-1000}\n") << c.path << " " << c.body;
  }
  // No refused request ran any tool, and both packages and uci's staging are byte for byte as they
  // were.
  EXPECT_THAT(TakeCalls(), ::testing::IsEmpty());
  EXPECT_EQ(State(), before);

  // The refusal of a path is no refusal of the data disk.
  EXPECT_EQ(Post("/service/create/", share("x", "/mnt/data")), "{\"success\":0}\n");
}

// Without cordashe a read fails with -1000, but a write creates the package again, readable only
// by its owner (mode 600).
TEST_F(ShareE2E, AMissingPackageIsCreatedPrivate) {
  ASSERT_EQ(Sh("rm /etc/config/cordashe").status, 0);
  EXPECT_THAT(Get("/user/list/"), ::testing::HasSubstr("\"success\":-1000"));
  EXPECT_EQ(Post("/protocol/webdav/", R"({"port":8081})"), "{\"success\":0}\n");
  EXPECT_EQ(Sh("stat -c %a /etc/config/cordashe").out, "600\n");
}

}  // namespace
}  // namespace share_test
}  // namespace tl
