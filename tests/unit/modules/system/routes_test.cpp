/*
 * Checks how the system routes decode request bodies and pass the decoded values to Backend.
 * FakeBackend writes one line per call. Every operation but GetSystemModuleSettings answers with
 * an error, so the tests read calls rather than reply bodies. Requests are built by hand so a test
 * can add a Cookie header beside X-Forwarded-Sid, and they are served straight through
 * Router::Serve.
 */
#include "modules/system/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/httpapi/fake_session_checker.h"

namespace tl::system {
namespace {

using ::testing::ElementsAre;

// Records what each operation received, as one line per call.
class FakeBackend : public Backend {
 public:
  std::vector<std::string> calls;

  Result<SystemCheckUpdateResponse> GetSystemCheckUpdate(const Context&) override { return Seen("check"); }
  Result<SystemCPUStatusResponse> GetSystemCpuStatus(const Context&) override { return Seen("cpu"); }
  Result<SystemCPUTemperatureResponse> GetSystemCpuTemperature(const Context&) override { return Seen("temp"); }
  Result<SystemCsrfTokenResponse> GetSystemGetSession(const Context&, const std::string& id) override {
    return Seen("token " + id);
  }
  Result<SystemMemeryStatusResponse> GetSystemMemoryStatus(const Context&) override { return Seen("memory"); }
  // Unlike the other operations, this one answers a real empty result, so the route's reply
  // encoding can be checked.
  Result<SystemModuleSettingsResponse> GetSystemModuleSettings(const Context&) override {
    SystemModuleSettingsResponse r;
    r.result.emplace();
    calls.push_back("modules");
    return r;
  }
  Result<SystemStatusResponse> GetSystemStatus(const Context&) override { return Seen("status"); }
  Result<SystemTimeResponse> GetSystemTime(const Context&) override { return Seen("time"); }
  Result<SystemVersionResponse> GetSystemVersion(const Context&) override { return Seen("version"); }
  Result<json::SDKNormalResponse> PostSystemAutoCheckUpdate(const Context&, bool enable) override {
    return Seen(std::string("auto ") + (enable ? "on" : "off"));
  }
  Result<json::SDKNormalResponse> PostSystemModuleSettings(
      const Context&, const std::optional<std::vector<std::string>>& modules) override {
    // An absent list records "set (none)", and a present one records "set" followed by each name,
    // keeping duplicates and order.
    std::string line = modules ? "set" : "set (none)";
    for (const auto& m : modules.value_or(std::vector<std::string>{})) line += " " + m;
    return Seen(line);
  }
  Result<json::SDKNormalResponse> PostSystemPowerOff(const Context&) override { return Seen("poweroff"); }
  Result<json::SDKNormalResponse> PostSystemReboot(const Context&) override { return Seen("reboot"); }
  Result<json::SDKNormalResponse> PostSystemSetPassword(const Context&, const std::string& pw) override {
    return Seen("password [" + pw + "]");
  }

 private:
  // Every fake answer is an error, so the reply shows the operation ran.
  std::unexpected<Error> Seen(std::string what) {
    // Recording before failing shows that the route reached the operation even though the reply is
    // an error.
    calls.push_back(what);
    return Fail("seen");
  }
};

struct SystemRoutesTest : ::testing::Test {
  void SetUp() override {
    RegisterRoutes(router, backend);
    ASSERT_TRUE(router.Err());
  }
  std::string Call(const std::string& method, const std::string& path, const std::string& body,
                   const char* cookie = nullptr) {
    httpapi::Request r;
    r.method = method;
    r.path = r.target = "/cgi-bin/luci/orvane" + path;
    // The session comes through X-Forwarded-Sid, accepted as sid1 by the fake checker; a cookie is
    // added only when a test passes one.
    r.header.Set("X-Forwarded-Sid", "sid1");
    if (cookie) r.header.Add("Cookie", cookie);
    r.body = body;
    httpapi::Response w;
    router.Serve(r, w);
    return w.body();
  }
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router{sessions.checker()};
  FakeBackend backend;
};

TEST_F(SystemRoutesTest, BodiesReachTheOperationsAsDecodedValues) {
  // An empty object decodes enable as false, giving "auto off".
  Call("POST", "/system/auto-check-update/", "{}");
  Call("POST", "/system/auto-check-update/", R"({"enable":true})");
  // A missing password reaches the backend as the empty string.
  Call("POST", "/system/setPassword/", "{}");
  Call("POST", "/system/setPassword/", R"({"password":" a\"b "})");
  // {} and an explicit null both arrive as no list, [] as a present empty one.
  Call("POST", "/system/module-settings/", "{}");
  Call("POST", "/system/module-settings/", R"({"diableDisplay":null})");
  Call("POST", "/system/module-settings/", R"({"diableDisplay":[]})");
  Call("POST", "/system/module-settings/", R"({"diableDisplay":["b","a","b"]})");
  // reboot and poweroff ignore their bodies, so invalid JSON and an empty body still run them.
  Call("POST", "/system/reboot/", "not json");
  Call("POST", "/system/poweroff/", "");
  EXPECT_THAT(backend.calls, ElementsAre("auto off", "auto on", "password []", "password [ a\"b ]", "set (none)",
                                         "set (none)", "set", "set b a b", "reboot", "poweroff"));
}

TEST_F(SystemRoutesTest, UndecodableBodiesReachNothing) {
  for (const char* path : {"/system/auto-check-update/", "/system/setPassword/", "/system/module-settings/"}) {
    // Empty, truncated, wrongly typed and trailing-data bodies all fail decoding with the same
    // fixed parse failure text and success -1000.
    for (const char* body : {"", "{", R"({"enable":"yes","password":5,"diableDisplay":"x"})", "{} {}"}) {
      EXPECT_EQ(Call("POST", path, body), "{\"error\":\"请求解析失败\",\"success\":-1000}\n") << path << " " << body;
    }
  }
  EXPECT_THAT(backend.calls, ::testing::IsEmpty());
}

TEST_F(SystemRoutesTest, TokenUsesTheCookiesSessionNotTheHeader) {
  Call("GET", "/system/getToken/", "");
  // Only the sysauth_http cookie's value becomes the id. Neither sysauth_https, nor an empty
  // sysauth, nor the X-Forwarded-Sid header supplies one.
  Call("GET", "/system/getToken/", "", "sysauth_https=c; sysauth_http=b");
  Call("GET", "/system/getToken/", "", "sysauth_https=c; sysauth=");
  EXPECT_THAT(backend.calls, ElementsAre("token ", "token b", "token "));
}

TEST_F(SystemRoutesTest, ModuleSettingsAlwaysWritesItsResult) {
  // The empty module list is written as [] inside result, so the route encodes whatever result the
  // backend returned.
  EXPECT_EQ(Call("GET", "/system/module-settings/", ""), "{\"result\":{\"diableDisplay\":[]}}\n");
}

}  // namespace
}  // namespace tl::system
