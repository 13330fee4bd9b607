// The system routes through the real `serve` on the simulated router: reads
// from the fixture's ubus answers and the real /proc, actions seen in the
// call log. Reboot, power off and the firmware tool are the sandbox's
// recorders; nothing here reaches the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace system_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kPrefix = "/cgi-bin/luci/orvane";

class SystemE2E : public ::testing::Test {
 protected:
  // Starts serve on a fresh router laid out as `options` says.
  void Serve(sandbox::ServedRouterOptions options = {}) {
    sid_ = options.session;
    auto r = sandbox::ServedRouter::Start(std::move(options));
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
    ASSERT_TRUE(sb().ClearCalls());
  }
  sandbox::Sandbox& sb() { return router_->sandbox(); }

  // The reply body (without its line feed) of a call under the prefix,
  // carrying the session header unless `session` is false; a status other
  // than 200 comes back as "HTTP <code>".
  std::string Call(const std::string& method, const std::string& path, const std::string& body,
                   bool session = true, std::vector<std::string> headers = {}) {
    if (session) headers.push_back("X-Forwarded-Sid: " + sid_);
    auto r = router_->Request(method, kPrefix + path, body, headers);
    if (!r) return "request failed: " + r.error().text();
    if (r->status != 200) return "HTTP " + std::to_string(r->status);
    std::string text = r->body;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Get(const std::string& path, std::vector<std::string> headers = {}) {
    return Call("GET", path, "", true, std::move(headers));
  }
  std::string Post(const std::string& path, const std::string& body) { return Call("POST", path, body); }

  std::vector<sandbox::RecordedCall> Calls(const std::string& tool) {
    std::vector<sandbox::RecordedCall> out;
    auto all = router_->Calls();
    EXPECT_TRUE(all) << all.error().text();
    if (!all) return out;
    for (auto& c : *all) {
      if (c.tool == tool) out.push_back(c);
    }
    return out;
  }
  // ubus calls other than the wrapper's session checks.
  std::vector<std::string> UbusCalls() {
    std::vector<std::string> out;
    for (const auto& c : Calls("ubus")) {
      std::string line = sandbox::ArgLine(c);
      if (line.find("session get {\"ubus_rpc_session\":\"" + sid_ + "\"}") == std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }
  std::string Config() {
    auto f = sb().ReadFile("/etc/config/tessalune");
    return f ? *f : "read failed: " + f.error().text();
  }

  std::string sid_;
  std::optional<sandbox::ServedRouter> router_;
};

struct Route {
  const char* method;
  const char* path;
};
// Every system route, in registration order.
const Route kRoutes[] = {
    {"GET", "/system/version/"},           {"GET", "/u/system/version/"},     {"GET", "/system/check-update/"},
    {"POST", "/system/auto-check-update/"}, {"POST", "/system/setPassword/"},  {"GET", "/system/getToken/"},
    {"GET", "/system/time/"},              {"GET", "/system/cpu/status/"},    {"GET", "/system/cpu/temperature/"},
    {"GET", "/system/memery/status/"},     {"GET", "/system/status/"},        {"POST", "/system/reboot/"},
    {"POST", "/system/poweroff/"},         {"GET", "/system/module-settings/"}, {"POST", "/system/module-settings/"},
};

TEST_F(SystemE2E, WithoutSessionEveryRouteRefusesAndNothingRuns) {
  Serve();
  for (const Route& r : kRoutes) {
    EXPECT_EQ(Call(r.method, r.path, R"({"enable":true,"password":"x","diableDisplay":[]})", false),
              R"({"success":-1001})")
        << r.method << " " << r.path;
  }
  // Neither the session service nor anything the routes would run was
  // asked (other modules' background work may still call ubus).
  auto all = router_->Calls();
  ASSERT_TRUE(all);
  for (const auto& c : *all) {
    EXPECT_THAT(c.tool, Not(::testing::AnyOf("reboot", "poweroff", "ota", "uci", "bash"))) << c.json;
    if (c.tool == "ubus" && c.argv.size() > 2) {
      EXPECT_THAT(c.argv[2], Not(::testing::AnyOf("luci", "session", "system"))) << c.json;
    }
  }
}

TEST_F(SystemE2E, EmptyBodiesAndTheOneSlashUTwin) {
  Serve();
  for (const char* path : {"/system/auto-check-update/", "/system/setPassword/", "/system/module-settings/"}) {
    EXPECT_EQ(Post(path, ""), R"({"error":"请求解析失败","success":-1000})") << path;
  }
  EXPECT_THAT(UbusCalls(), ::testing::IsEmpty());
  EXPECT_THAT(Calls("uci"), ::testing::IsEmpty());

  const std::string version =
      R"({"result":{"firmwareVersion":"Kelvaro 24.10.0 r28427-6df0e3d02a","kernelVersion":"6.6.73",)"
      R"("model":"x86 Generic","tessalune":"0.15.0-test20260928"}})";
  EXPECT_EQ(Get("/system/version/"), version);
  EXPECT_EQ(Get("/u/system/version/"), version);
  for (const Route& r : kRoutes) {
    std::string path = r.path;
    if (path.starts_with("/u/") || path == "/system/version/") continue;
    EXPECT_EQ(Call(r.method, "/u" + path, "{}"), "HTTP 404") << path;
  }
}

TEST_F(SystemE2E, ReadsFromTheFixtureAndTheKernel) {
  Serve();
  EXPECT_EQ(Get("/system/time/"),
            R"({"result":{"localtime":"2025-09-28 07:11:18","uptime":86400,"uptimeHuman":"1d 0h 0m 0s "}})");
  EXPECT_EQ(Get("/system/memery/status/"),
            R"({"result":{"available":"7169MB","availablePercentage":91,"total":"7841MB"}})");
  // The fixture's /sbin/cpuinfo prints +45.0°C.
  EXPECT_EQ(Get("/system/cpu/temperature/"), R"({"result":{"temperature":45}})");

  std::smatch m;
  std::string cpu = Get("/system/cpu/status/");
  ASSERT_TRUE(std::regex_match(cpu, m, std::regex(R"(\{"result":\{("usage":(\d+))?\}\})"))) << cpu;
  if (m[2].matched) {
    EXPECT_LE(std::stoi(m[2]), 100);
  }

  auto t0 = std::chrono::steady_clock::now();
  std::string status = Get("/system/status/");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(std::regex_match(status, std::regex(R"(\{"result":\{"cpuTemperature":45,("cpuUsage":\d+,)?)"
                                                  R"("localtime":"2025-09-28 07:11:18","memAvailable":"7169MB",)"
                                                  R"("memAvailablePercentage":91,"memTotal":"7841MB",)"
                                                  R"("uptime":86400,"uptimeHuman":"1d 0h 0m 0s "\}\})")))
      << status;
}

TEST_F(SystemE2E, TenStatusCallsOverlap) {
  // Each call samples the CPU for a second; served one after another they
  // would take ten. A /sbin/cpuinfo that is not executable leaves the
  // temperature to a thermal zone file, so the timing measures the sampling,
  // not ten shell pipelines on a busy machine.
  Serve({.files = {{"/usr/sbin/cpuinfo", "not a program\n"}}});
  ASSERT_THAT(Get("/system/cpu/temperature/"), HasSubstr("temperature"));
  // One curl sends all ten at once; the end is measured inside the sandbox
  // from just before it starts.
  std::string url = std::string("http://127.0.0.1:3038") + kPrefix + "/system/status/";
  std::string script = "t0=$(date +%s%3N); curl -s -Z --parallel-immediate --parallel-max 10 -o /dev/null "
                       "-w '%{http_code} %{time_total}\\n' -H 'X-Forwarded-Sid: " + sid_ + "'";
  for (int i = 0; i < 10; ++i) script += " " + url;
  script += "; echo end $(( $(date +%s%3N) - t0 ))";
  auto r = sb().Enter({"bash", "-c", script});
  ASSERT_TRUE(r);
  std::smatch end;
  ASSERT_TRUE(std::regex_search(r->out, end, std::regex(R"(end (\d+))"))) << r->out;
  EXPECT_LT(std::stoi(end[1]), 3000) << r->out;
  std::regex line(R"(200 (\d+\.\d+))");
  int n = 0;
  for (std::sregex_iterator it(r->out.begin(), r->out.end(), line), stop; it != stop; ++it, ++n) {
    EXPECT_GE(std::stod((*it)[1]), 1.0) << r->out;
  }
  EXPECT_EQ(n, 10) << r->out;
}

TEST_F(SystemE2E, FailingTemperatureIsLeftOut) {
  // The tool, chosen at start, stops printing a temperature (/sbin is
  // /usr/sbin on a merged-/usr host such as the sandbox's).
  Serve();
  // Written from inside: the running router's overlay does not see writes
  // to its layers from the host.
  auto w = sb().Enter({"sh", "-c", "printf '#!/bin/sh\\necho no sensor\\n' > /usr/sbin/cpuinfo"});
  ASSERT_TRUE(w && w->status == 0);
  EXPECT_EQ(Get("/system/cpu/temperature/"), R"({"result":{}})");
  std::string status = Get("/system/status/");
  EXPECT_THAT(status, HasSubstr(R"("memTotal":"7841MB")"));
  EXPECT_THAT(status, Not(HasSubstr("cpuTemperature")));
}

TEST_F(SystemE2E, PasswordReachesUbusAsOneArgument) {
  Serve({.files = {{"/sim/ubus/luci/setPassword.json", R"({"result":true})"}}});
  const std::string pw = R"( it's a "pass" \ word )";
  EXPECT_EQ(Post("/system/setPassword/", R"({"password":" it's a \"pass\" \\ word "})"), R"({"success":0})");
  auto calls = Calls("ubus");
  std::vector<std::vector<std::string>> luci;
  for (const auto& c : calls) {
    if (c.argv.size() > 2 && c.argv[2] == "luci") luci.push_back(c.argv);
  }
  ASSERT_EQ(luci.size(), 1u);
  EXPECT_THAT(luci[0], ElementsAre("-S", "call", "luci", "setPassword",
                                   R"({"username":"root","password":" it's a \"pass\" \\ word "})"));

  // Empty: refused before the platform is asked.
  ASSERT_TRUE(sb().ClearCalls());
  const char* refused = R"({"error":"-100","scope":"system.setpassd","success":null})";
  EXPECT_EQ(Post("/system/setPassword/", R"({"password":""})"), refused);
  EXPECT_EQ(Post("/system/setPassword/", "{}"), refused);
  EXPECT_THAT(UbusCalls(), ::testing::IsEmpty());

  ASSERT_TRUE(sb().WriteFile("/sim/ubus/luci/setPassword.json", R"({"result":false})"));
  EXPECT_EQ(Post("/system/setPassword/", R"({"password":"x"})"), refused);
  ASSERT_TRUE(sb().RemoveFile("/sim/ubus/luci/setPassword.json"));
  EXPECT_EQ(Post("/system/setPassword/", R"({"password":"x"})"), R"({"error":"设置密码错误","success":-1000})");
}

TEST_F(SystemE2E, RebootPowerOffAndTheUpdateCheckUseTheRecorders) {
  Serve();
  EXPECT_EQ(Post("/system/reboot/", "ignored"), R"({"success":0})");
  EXPECT_EQ(Post("/system/poweroff/", ""), R"({"success":0})");
  EXPECT_EQ(Calls("reboot").size(), 1u);
  EXPECT_EQ(Calls("poweroff").size(), 1u);
  ASSERT_TRUE(sb().SetAnswer("reboot", "default", 1));
  ASSERT_TRUE(sb().SetAnswer("poweroff", "default", 1));
  EXPECT_EQ(Post("/system/reboot/", ""), R"({"error":"重启失败exit status 1","success":-1000})");
  EXPECT_EQ(Post("/system/poweroff/", ""), R"({"error":"关机失败exit status 1","success":-1000})");

  ASSERT_TRUE(sb().SetAnswer("ota", "check", 0, "New firmware 2.0\nchanges\n"));
  EXPECT_EQ(Get("/system/check-update/"), R"({"result":{"msg":"New firmware 2.0\nchanges\n","needUpdate":true}})");
  ASSERT_TRUE(sb().SetAnswer("ota", "check", 1, "latest\n"));
  EXPECT_EQ(Get("/system/check-update/"), R"({"result":{"msg":"Already the latest firmware"}})");
  ASSERT_TRUE(sb().SetAnswer("ota", "check", 2));
  EXPECT_EQ(Get("/system/check-update/"), R"({"error":"exit status 2","success":-1000})");
  auto ota = Calls("ota");
  ASSERT_EQ(ota.size(), 3u);
  EXPECT_THAT(ota[0].argv, ElementsAre("check"));
}

TEST_F(SystemE2E, AutoCheckSwitchCommitsTheOption) {
  Serve();
  EXPECT_EQ(Post("/system/auto-check-update/", R"({"enable":true})"), R"({"success":0})");
  EXPECT_THAT(Config(), Not(HasSubstr("disable_update_check")));
  // Switching on twice: the delete fails, the commit decides.
  EXPECT_EQ(Post("/system/auto-check-update/", R"({"enable":true})"), R"({"success":0})");
  EXPECT_EQ(Post("/system/auto-check-update/", "{}"), R"({"success":0})");
  EXPECT_THAT(Config(), HasSubstr("option disable_update_check '1'"));
}

TEST_F(SystemE2E, ModuleSettingsInFourCases) {
  Serve();
  const std::string route = "/system/module-settings/";
  EXPECT_EQ(Get(route), R"({"result":{"diableDisplay":[]}})");
  EXPECT_EQ(Post(route, "{}"), R"({"error":"invalid params","success":-1000})");
  EXPECT_EQ(Post(route, R"({"diableDisplay":null})"), R"({"error":"invalid params","success":-1000})");

  // Two names: the section holds them in order.
  EXPECT_EQ(Post(route, R"({"diableDisplay":["cpu","it's"]})"), R"({"success":0})");
  EXPECT_THAT(Config(), HasSubstr("config disabledisplay 'modules'\n\tlist module 'cpu'\n\tlist module 'it'\\''s'\n"));
  EXPECT_EQ(Get(route), R"({"result":{"diableDisplay":["cpu","it's"]}})");

  // Empty list with the section: delete and commit only.
  ASSERT_TRUE(sb().ClearCalls());
  EXPECT_EQ(Post(route, R"({"diableDisplay":[]})"), R"({"success":0})");
  auto uci = Calls("uci");
  ASSERT_EQ(uci.size(), 1u);
  EXPECT_THAT(uci[0].json, HasSubstr(R"("stdin":"delete tessalune.modules\ncommit tessalune\n")"));
  EXPECT_THAT(Config(), Not(HasSubstr("disabledisplay")));
  EXPECT_EQ(Get(route), R"({"result":{"diableDisplay":[]}})");

  // Empty list without the section: nothing runs.
  ASSERT_TRUE(sb().ClearCalls());
  EXPECT_EQ(Post(route, R"({"diableDisplay":[]})"), R"({"success":0})");
  EXPECT_THAT(Calls("uci"), ::testing::IsEmpty());
}

TEST_F(SystemE2E, TokenFollowsTheSessionCookie) {
  Serve();
  ASSERT_TRUE(sb().AddSession("s1", R"({"token":"tok-one"})"));
  ASSERT_TRUE(sb().AddSession("s2", R"({"token":"tok-two"})"));
  ASSERT_TRUE(sb().AddSession("s3", R"({"username":"root"})"));
  struct Case {
    const char* cookie;
    const char* reply;
  } cases[] = {
      {"sysauth_https=s2", R"({"result":{"token":"tok-two"}})"},
      {"sysauth_https=s2; sysauth=s1", R"({"result":{"token":"tok-one"}})"},
      {"sysauth_http=s2; sysauth_https=s1", R"({"result":{"token":"tok-two"}})"},
      {"sysauth=; sysauth_https=s2", R"({"error":"need auth","success":-1000})"},
      {nullptr, R"({"error":"need auth","success":-1000})"},
      {"sysauth=s3", R"({"error":"fail to get token","success":-1000})"},
      {"sysauth=nosuch", R"({"error":"获取session失败","success":-1000})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> extra;
    if (c.cookie) extra = {std::string("Cookie: ") + c.cookie};
    EXPECT_EQ(Get("/system/getToken/", extra), c.reply) << (c.cookie ? c.cookie : "(no cookie)");
  }
}

}  // namespace
}  // namespace system_test
}  // namespace tl
