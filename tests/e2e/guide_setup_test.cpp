// The setup guide on the real `serve` in the simulated router: whether the
// guide is needed and finishing it, then every guide route at once (each
// asks for a live session, none is missing or registered twice) and the
// texts a body that cannot be decoded answers with.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace guide_setup_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kBase = "/cgi-bin/luci/orvane";
constexpr const char* kSession = "X-Forwarded-Sid: e2esession01";

// The router's tessalune with the set-up not yet marked complete.
std::string TessaluneWithoutSetup() {
  std::string s =
      testing::ReadHostFile(std::string(TL_SOURCE_DIR) + "/tests/sandbox/fixtures/router/etc/config/tessalune");
  size_t at = s.find("\toption setup '1'\n");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) s.erase(at, std::string("\toption setup '1'\n").size());
  return s;
}

struct GuideSetupE2E : ::testing::Test {
  void Start(std::vector<std::string> fixtures, std::vector<std::pair<std::string, std::string>> files = {}) {
    auto r = sandbox::ServedRouter::Start({.fixtures = std::move(fixtures), .files = std::move(files)});
    ASSERT_TRUE(r) << r.error().text();
    router.emplace(std::move(*r));
  }
  std::string Call(const std::string& method, const std::string& path, const std::string& body = "",
                   std::vector<std::string> headers = {kSession}) {
    auto r = router->Request(method, std::string(kBase) + path, body, headers);
    EXPECT_TRUE(r) << r.error().text();
    if (r) {
      EXPECT_EQ(r->status, 200) << method << " " << path;
    }
    return r ? r->body : "?";
  }
  std::string Tessalune() { return router->sandbox().ReadFile("/etc/config/tessalune").value_or("?"); }
  // What serve ran beside the session check (ubus's "session" object).
  std::vector<std::string> Work() {
    std::vector<std::string> out;
    auto calls = router->Calls();
    EXPECT_TRUE(calls);
    for (const auto& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
      std::string line = sandbox::CallLine(c);
      if (!(c.tool == "ubus" && line.find(" session ") != std::string::npos)) out.push_back(line);
    }
    return out;
  }
  std::optional<sandbox::ServedRouter> router;
};

TEST_F(GuideSetupE2E, NeededUntilFinishedOrThePasswordChanges) {
  Start({"router", "rom-shadow", "wifi-first"}, {{"/etc/config/tessalune", TessaluneWithoutSetup()}});
  EXPECT_EQ(Call("GET", "/guide/need/setup/"), "{\"result\":{\"need\":true,\"wifi\":true}}\n");

  // Any body finishes the guide; setup is left as it was (absent).
  EXPECT_EQ(Call("POST", "/guide/finish/setup/", "not json"), "{\"success\":null}\n");
  EXPECT_THAT(Tessalune(), Not(HasSubstr("show_guide")));
  EXPECT_THAT(Tessalune(), Not(HasSubstr("setup")));
  EXPECT_EQ(Call("GET", "/guide/need/setup/"), "{\"result\":{\"wifi\":true}}\n");
  EXPECT_EQ(Call("POST", "/guide/finish/setup/"), "{\"success\":null}\n");  // nothing left to delete

  // Until the configuration store switches it back on.
  EXPECT_EQ(Call("POST", "/tessalune/set/", R"({"key":"show_guide","values":["1"]})"), "{\"success\":0}\n");
  EXPECT_EQ(Call("GET", "/guide/need/setup/"), "{\"result\":{\"need\":true,\"wifi\":true}}\n");

  // A new root password: the live line no longer is the image's.
  // Written in place, as passwd does: /etc/shadow is the fixture's file bound in.
  auto wrote = router->sandbox().Enter({"sh", "-c", "echo 'root:$1$new$hash:20000:0:99999:7:::' >/etc/shadow"});
  ASSERT_TRUE(wrote && wrote->status == 0);
  EXPECT_EQ(Call("GET", "/guide/need/setup/"), "{\"result\":{\"wifi\":true}}\n");
}

TEST_F(GuideSetupE2E, NoImagePasswordFileMeansNoGuide) {
  Start({"router"}, {{"/etc/config/tessalune", TessaluneWithoutSetup()}});
  EXPECT_EQ(Call("GET", "/guide/need/setup/"), "{\"result\":{}}\n");
}

// Every guide route, in registration order (guidecore, guidestorage,
// guideddns): a route missing here answers 404/405, one registered twice
// stops serve from starting.
const std::vector<std::pair<std::string, std::string>> kGuideRoutes = {
    {"GET", "/guide/dns-config/"},
    {"POST", "/guide/dns-config/"},
    {"GET", "/guide/client-mode/"},
    {"POST", "/guide/client-mode/"},
    {"POST", "/guide/gateway-router/"},
    {"GET", "/guide/need/setup/"},
    {"POST", "/guide/finish/setup/"},
    {"GET", "/guide/pppoe/"},
    {"POST", "/guide/pppoe/"},
    {"POST", "/guide/lan/"},
    {"GET", "/guide/lan/"},
    {"POST", "/guide/aria2/init/"},
    {"POST", "/guide/qbittorrent/init/"},
    {"POST", "/guide/transmission/init/"},
    {"GET", "/guide/download-service/status/"},
    {"GET", "/guide/download/partition/list/"},
    {"GET", "/guide/docker/partition/list/"},
    {"GET", "/guide/docker/status/"},
    {"POST", "/guide/docker/transfer/"},
    {"POST", "/guide/docker/switch/"},
    {"GET", "/guide/soft-source/"},
    {"POST", "/guide/soft-source/"},
    {"GET", "/guide/soft-source/list/"},
    {"GET", "/guide/global-folders/"},
    {"POST", "/guide/global-folders/"},
    {"GET", "/guide/ddns/"},
    {"GET", "/u/guide/ddns/"},
    {"POST", "/guide/ddns/"},
    {"POST", "/u/guide/ddns/"},
    {"POST", "/guide/remvix/"},
    {"POST", "/guide/remvix/address/"},
    {"GET", "/guide/remvix/config/"},
};

TEST_F(GuideSetupE2E, EveryGuideRouteAsksForALiveSessionAndDecodesAsItsAreaSays) {
  Start({"router", "ddns"});
  std::vector<std::string> before = Work();
  std::string tessalune = Tessalune();
  for (const auto& [method, path] : kGuideRoutes) {
    for (const std::vector<std::string>& headers :
         {std::vector<std::string>{}, std::vector<std::string>{"X-Forwarded-Sid: deadsession01"}}) {
      EXPECT_EQ(Call(method, path, method == "POST" ? R"({"showGuide":"1"})" : "", headers), "{\"success\":-1001}\n")
          << method << " " << path;
    }
  }
  EXPECT_EQ(Work(), before);  // nothing ran, nothing was staged
  EXPECT_EQ(Tessalune(), tessalune);
  auto missing = router->Request("GET", std::string(kBase) + "/guide/no-such-page/", "", {});
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(missing->status, 404);  // what a route left out would answer

  const std::string decoder = "{\"error\":\"unexpected end of JSON input\",\"success\":-1000}\n";
  const std::string own = "{\"error\":\"请求解析失败\",\"success\":-1000}\n";
  const std::string qbittorrent = "{\"error\":\"获取请求数据失败\",\"success\":-1000}\n";
  struct Row {
    const char* path;
    const std::string& reply;
  } rows[] = {
      {"/guide/lan/", decoder},
      {"/guide/client-mode/", decoder},
      {"/guide/aria2/init/", decoder},
      {"/guide/transmission/init/", decoder},
      {"/guide/docker/switch/", decoder},
      {"/guide/qbittorrent/init/", qbittorrent},
      {"/guide/soft-source/", own},
      {"/guide/ddns/", own},
      {"/u/guide/ddns/", own},
      {"/guide/remvix/", own},
      {"/guide/remvix/address/", own},
  };
  for (const Row& r : rows) EXPECT_EQ(Call("POST", r.path, ""), r.reply) << r.path;

  // The twin answers as the plain path.
  std::string plain = Call("GET", "/guide/ddns/");
  EXPECT_THAT(plain, HasSubstr("\"result\""));
  EXPECT_EQ(Call("GET", "/u/guide/ddns/"), plain);
}

}  // namespace
}  // namespace guide_setup_test
}  // namespace tl
