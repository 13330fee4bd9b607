// The network routes through the real `serve` on the simulated router: the
// neighbour list from the namespace's own ARP table, the public check over
// the fixture's interface dump, the home-box start against the `homebox`
// fixture's recorder with the sandbox's own process table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/client/served_router.h"

namespace tl {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kPrefix = "/cgi-bin/luci/orvane";

class NetworkE2E : public ::testing::Test {
 protected:
  void Serve(sandbox::ServedRouterOptions options = {}) {
    sid_ = options.session;
    auto r = sandbox::ServedRouter::Start(std::move(options));
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
    ASSERT_TRUE(sb().ClearCalls());
  }
  sandbox::Sandbox& sb() { return router_->sandbox(); }

  // The reply body without its line feed; a status other than 200 comes
  // back as "HTTP <code>".
  std::string Call(const std::string& method, const std::string& path, const std::string& body, bool session = true) {
    std::vector<std::string> headers;
    if (session) headers.push_back("X-Forwarded-Sid: " + sid_);
    auto r = router_->Request(method, kPrefix + path, body, headers);
    if (!r) return "request failed: " + r.error().text();
    if (r->status != 200) return "HTTP " + std::to_string(r->status);
    std::string text = r->body;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // What serve ran that holds `word` ("tool arg ..."); other modules'
  // background work may run commands of its own meanwhile.
  std::vector<std::string> Ran(const std::string& word) {
    std::vector<std::string> out;
    auto all = router_->Calls();
    EXPECT_TRUE(all) << all.error().text();
    if (!all) return out;
    for (const auto& c : *all) {
      std::string line = c.tool;
      for (const auto& a : c.argv) line += " " + a;
      if (line.find(word) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  std::string Inside(const std::string& script) {
    auto r = sb().Enter({"sh", "-c", script});
    if (!r) return "enter failed: " + r.error().text();
    return r->out;
  }

  std::string sid_;
  std::optional<sandbox::ServedRouter> router_;
};

TEST_F(NetworkE2E, DeviceListIsTheCompleteLANRowsInTableOrder) {
  Serve();
  // The kernel orders its table by its own hash: the reply follows it.
  std::string table = Inside("cat /proc/net/arp");
  struct Row {
    size_t at;
    const char* json;
  };
  std::vector<Row> rows = {
      {table.find("192.168.100.101 "), R"({"ipv4addr":"192.168.100.101","mac":"3C:22:FB:12:34:56"})"},
      {table.find("192.168.100.102 "), R"({"ipv4addr":"192.168.100.102","mac":"B8:27:EB:AA:BB:CC"})"},
      {table.find("192.168.100.50 "), R"({"ipv4addr":"192.168.100.50","mac":"00:0A:95:9D:68:16"})"},
  };
  for (const Row& r : rows) ASSERT_NE(r.at, std::string::npos) << table;
  ASSERT_NE(table.find("192.168.100.60 "), std::string::npos) << "the permanent row: " << table;
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.at < b.at; });
  std::string want = R"({"result":{"devices":[)";
  for (size_t i = 0; i < rows.size(); ++i) want += (i ? "," : "") + std::string(rows[i].json);
  want += "]}}";
  EXPECT_EQ(Call("GET", "/network/device/list/", ""), want);
  EXPECT_EQ(Call("GET", "/network/device/list/", "", false), R"({"success":-1001})");
}

TEST_F(NetworkE2E, PublicCheckOverTheInterfaceDump) {
  Serve();
  // The fixture's WAN holds 10.0.2.15, its wan6 2001:db8:15::2.
  EXPECT_EQ(Call("POST", "/network/checkPublicNet/", R"({"ipVersion":"ipv4"})"), R"({"result":{}})");
  EXPECT_EQ(Call("POST", "/network/checkPublicNet/", R"({"IPVersion":"ipv6"})"),
            R"({"result":{"address":"2001:db8:15::2"}})");
  EXPECT_EQ(Call("POST", "/network/checkPublicNet/", R"({"ipVersion":"IPv4"})"),
            R"({"error":"IPVersion参数错误IPv4","success":-1000})");
  EXPECT_EQ(Call("POST", "/network/checkPublicNet/", "{"), R"({"error":"请求解析失败","success":-1000})");
  EXPECT_EQ(Call("POST", "/network/checkPublicNet/", R"({"ipVersion":"ipv4"})", false), R"({"success":-1001})");
}

TEST_F(NetworkE2E, HomeBoxStartsOnlyWhenNoProcessRuns) {
  Serve({.fixtures = {"router", "homebox"}});
  const std::string port = R"({"result":{"port":"3300"}})";

  // A process named homeboxd counts as the service running: nothing runs.
  ASSERT_EQ(Inside("cp /bin/sleep /tmp/homeboxd && { setsid /tmp/homeboxd 300 >/dev/null 2>&1 & } && "
                   "sleep 0.2 && pgrep -x homeboxd >/dev/null && echo up"),
            "up\n");
  EXPECT_EQ(Call("POST", "/network/homebox/enable", ""), port);
  EXPECT_THAT(Ran("homebox"), IsEmpty());
  ASSERT_EQ(Inside("pkill -x homeboxd; while pgrep -x homeboxd >/dev/null; do sleep 0.1; done; echo gone"), "gone\n");

  // Not running: enabled, committed, restarted.
  EXPECT_EQ(Call("POST", "/network/homebox/enable", "ignored"), port);
  EXPECT_THAT(Ran("homebox"), ElementsAre("uci set homebox.@homebox[0].enabled=1", "uci commit homebox",
                                 "/etc/init.d/homebox restart"));
  EXPECT_EQ(Inside("uci -q get homebox.@homebox[0].enabled"), "1\n");

  // A failing restart is the start's failure; the option stays enabled.
  ASSERT_EQ(Inside("uci set homebox.@homebox[0].enabled=0 && uci commit homebox && echo ok"), "ok\n");
  ASSERT_TRUE(sb().SetAnswer("/etc/init.d/homebox", "restart", 1));
  ASSERT_TRUE(sb().ClearCalls());
  EXPECT_EQ(Call("POST", "/network/homebox/enable", ""), R"({"error":"homebox 启动失败","success":-1000})");
  EXPECT_THAT(Ran("homebox"), ElementsAre("uci set homebox.@homebox[0].enabled=1", "uci commit homebox",
                                 "/etc/init.d/homebox restart"));
  EXPECT_EQ(Inside("uci -q get homebox.@homebox[0].enabled"), "1\n");
}

}  // namespace
}  // namespace tl
