/*
 * Unit tests for the app module. A scripted AppStore records each call, so the tests can check
 * what AppService asks for and in what order. A FakeBackend answers behind the HTTP routes, and a
 * temporary directory holds metadata files for ListMetadata. Every reply is compared as encoded
 * JSON text, so key order and null members are part of each expectation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "common/route_request.h"
#include "common/temp_dir.h"
#include "fakes/httpapi/fake_session_checker.h"
#include "json/json.h"
#include "json/record.h"
#include "modules/app/core.h"
#include "modules/app/metadata.h"
#include "modules/app/routes.h"

namespace tl::app {
namespace {

using ::testing::ElementsAre;

// Each query method logs a line in calls before it answers, so a test can assert both the reply
// and which store methods were reached. IsInstalled returns installed_answer, which can hold a
// Fail to act as an I/O error.
struct FakeStore : AppStore {
  bool installed = true, running = false, list_fails = false;
  Result<bool> installed_answer = true;
  std::vector<std::string> calls;
  Result<std::string> Install(const Context&, const std::string& name) override {
    calls.push_back("install " + name);
    // "bad" is the only name that fails, which gives InstallReplies its error-reply case.
    if (name == "bad") return Fail("invalid app name");
    return std::string("installing");
  }
  Result<std::vector<AppInstalled>> InstalledList(const Context&) override {
    // list_fails lets a test check what the service does when the store's list fails.
    if (list_fails) return Fail("glob failed");
    return std::vector<AppInstalled>{AppInstalled{.name = "a"}};
  }
  Result<bool> IsInstalled(const Context&, const std::string& name) override {
    calls.push_back("installed? " + name);
    return installed_answer;
  }
  bool IsRunning(const Context&, const std::string& name) override {
    calls.push_back("running? " + name);
    return running;
  }
};

// Encodes through json::ToValue, so expectations compare exact serialized text, including key
// order and explicit nulls.
std::string Json(const auto& v) { return *json::Encode(json::ToValue(v)); }

TEST(AppService, CheckStatuses) {
  struct Case {
    bool installed, check_running, running;
    std::string status;
  } cases[] = {{false, true, true, "uninstalled"},
               {true, false, true, "installed"},
               {true, true, true, "running"},
               {true, true, false, "stopped"}};
  // A fresh store per case keeps calls limited to this Check. For example, installed=true,
  // check_running=true and running=false must give "stopped".
  for (const Case& c : cases) {
    FakeStore s;
    s.installed_answer = c.installed;
    s.running = c.running;
    // The second case asks with check_running=false while running is true and expects "installed",
    // so IsRunning's answer only counts when the request asks for it.
    auto r = AppService(s).Check(Context::Background(), {.check_running = c.check_running, .name = "dockerd"});
    ASSERT_TRUE(r);
    EXPECT_EQ(Json(*r), R"({"result":{"name":"dockerd","status":")" + c.status + "\"}}");
    // An uninstalled package never reaches the running check.
    if (!c.installed) {
      EXPECT_THAT(s.calls, ElementsAre("installed? dockerd"));
    }
  }
  // A failed IsInstalled becomes an error result whose text includes the requested name "x".
  FakeStore broken;
  broken.installed_answer = Fail("io");
  EXPECT_EQ(AppService(broken).Check(Context::Background(), {.name = "x"}).error().text(), "检测x失败");
}

TEST(AppService, InstallReplies) {
  FakeStore s;
  // An empty name is refused before the store is touched, which is why calls stays empty.
  EXPECT_EQ(AppService(s).Install(Context::Background(), {}).error().text(), "missing param");
  EXPECT_TRUE(s.calls.empty());
  EXPECT_EQ(Json(*AppService(s).Install(Context::Background(), {.name = "luci-app-x"})),
            R"({"detail":"installing","success":0})");
  // A store failure here is not an error result. It is encoded as a reply with scope "1003" and a
  // null success.
  EXPECT_EQ(Json(*AppService(s).Install(Context::Background(), {.name = "bad"})),
            R"({"error":"invalid app name","scope":"1003","success":null})");
  s.list_fails = true;
  // A failing store list turns into an empty vector, not an error.
  EXPECT_TRUE(AppService(s).InstalledList(Context::Background()).empty());
}

TEST(InstallApp, RefusedNamesStartNothing) {
  TaskGroup tasks;
  // Option-like, quoted, path, command-substitution, spaced, empty and newline names all get the
  // same refusal text.
  for (const char* n : {"-h", "x'y", "../x", "$(id)", "a b", "", "--force", "a\nb"}) {
    EXPECT_EQ(InstallApp(tasks, n).error().text(), "invalid app name") << n;
  }
}

// A metadata directory as the app store leaves it.
TEST(ListMetadata, DirectFilesInByteOrderWithTheirModificationTimes) {
  testing::TempDir dir;
  // Creates parent directories, writes the text, then sets both access and modification time to
  // mtime so the listed "time" is predictable.
  auto write = [&](const std::string& rel, const std::string& text, time_t mtime) {
    std::filesystem::create_directories(std::filesystem::path(dir.path() + "/" + rel).parent_path());
    std::ofstream(dir.path() + "/" + rel) << text;
    utimbuf t{mtime, mtime};
    ::utime((dir.path() + "/" + rel).c_str(), &t);
  };
  write("b.json", R"({"name":"b","time":5,"release":2,"extra":1})", 200);
  write("a.json", R"({"name":"a","arch":["x86_64"]})", 100);
  write(".hidden.json", R"({"name":"h"})", 300);
  write("sub/c.json", R"({"name":"c"})", 400);
  write("bad.json", "{", 500);
  write("rel.json", R"({"name":"r","release":"1"})", 600);
  write("notes.txt", R"({"name":"t"})", 700);
  auto store = NewSystemMetadataStore();
  auto l = ListMetadata(*store, dir.path() + "/");
  ASSERT_TRUE(l);
  // Only direct .json files that parse are listed. sub/c.json, bad.json, rel.json (string release)
  // and notes.txt are absent. ".hidden.json" comes first because '.' sorts before 'a'. "time" is
  // the file's mtime: b lists 200, not its own 5. Unknown keys such as "extra" are dropped.
  EXPECT_EQ(Json(*l), R"([{"arch":null,"depends":null,"name":"h","tags":null,"time":300},)"
                      R"({"arch":["x86_64"],"depends":null,"name":"a","tags":null,"time":100},)"
                      R"({"arch":null,"depends":null,"name":"b","release":2,"tags":null,"time":200}])");
  // A directory that does not exist gives a successful, empty list rather than an error.
  auto none = ListMetadata(*store, dir.path() + "/missing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

struct FakeBackend : Backend {
  // Echoes the request: status "running" when check_running is set, otherwise "installed".
  Result<AppCheckResponse> CheckApp(const Context&, const AppCheckRequest& r) override {
    AppCheckResponse out;
    out.result = AppCheckResponseResult{.name = r.name, .status = r.check_running ? "running" : "installed"};
    return out;
  }
  Result<json::SDKNormalResponse> InstallAppPackage(const Context&, const AppInstallRequest& r) override {
    return json::SDKNormalResponse{.detail = r.name, .error = "", .scope = "", .success = 0};
  }
  Result<std::vector<AppInstalled>> ListInstalledApps(const Context&) override { return std::vector<AppInstalled>{}; }
};

TEST(AppRoutes, DecodingSessionsAndTheBareList) {
  // The checker knows only "sid1", so requests without it are unauthenticated.
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router{sessions.checker()};
  FakeBackend b;
  RegisterRoutes(router, b);
  // A true Err() here means registration succeeded.
  ASSERT_TRUE(router.Err());
  // Prefixes the module's route path and sends "sid1" unless sid is false, in which case it sends
  // no session at all.
  auto call = [&](const std::string& method, const std::string& path, const std::string& body, bool sid = true) {
    return tl::testing::ServeRoute(router, method, "/cgi-bin/luci/orvane/app" + path, body, sid ? "sid1" : nullptr)
        .body();
  };
  EXPECT_EQ(call("POST", "/check/", R"({"name":"x","checkRunning":true})"),
            "{\"result\":{\"name\":\"x\",\"status\":\"running\"}}\n");
  // A malformed body and a wrongly typed field ("name":5 on the next line) both produce the decode
  // failure reply with success -1000.
  EXPECT_EQ(call("POST", "/check/", "{"), "{\"error\":\"请求解析失败\",\"success\":-1000}\n");
  EXPECT_EQ(call("POST", "/install/", R"({"name":5})"), "{\"error\":\"请求解析失败\",\"success\":-1000}\n");
  EXPECT_EQ(call("POST", "/install/", R"({"name":"y"})"), "{\"detail\":\"y\",\"success\":0}\n");
  // The installed list is a bare JSON array, not wrapped in a result object.
  EXPECT_EQ(call("GET", "/install-list/", ""), "[]\n");
  // Without a session the router answers success -1001 before reaching the backend.
  EXPECT_EQ(call("GET", "/install-list/", "", false), "{\"success\":-1001}\n");
}

}  // namespace
}  // namespace tl::app
