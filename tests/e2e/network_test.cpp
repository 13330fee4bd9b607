// The network routes through the real `serve` on the simulated router: the
// neighbour list from the namespace's own ARP table, the public check and the
// interface views over the fixture's interface dump, the interface writer
// through its `uci`, the home-box start against the `homebox` fixture's
// recorder with the sandbox's own process table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace network_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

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
      std::string line = sandbox::CallLine(c);
      if (line.find(word) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // The status reply once the first online check has ended.
  std::string SettledStatus() {
    std::string body;
    for (int i = 0; i < 100; ++i) {
      body = Call("GET", "/network/status/", "");
      if (body.find("netDetecting") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return body;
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

// The sandbox's links (br-lan and veths) are all virtual, so the router has
// no physical port: the views answer "ports":[] from the fixture's interface
// dump and zones.
TEST_F(NetworkE2E, InterfaceViewsOverTheDumpWithoutPhysicalPorts) {
  Serve();
  const std::string lan =
      R"({"deviceNames":[],"firewallType":"lan","ipv4Addr":"192.168.100.1","name":"lan","portName":"br-lan","ports":[],"proto":"static"})";
  const std::string wan =
      R"({"deviceNames":[],"firewallType":"wan","ipv4Addr":"10.0.2.15","name":"wan","portName":"eth1","ports":[],"proto":"dhcp"})";
  const std::string wan6 =
      R"({"deviceNames":[],"firewallType":"wan","ipv6Addr":"2001:db8:15::2","name":"wan6","portName":"eth1","ports":[],"proto":"dhcpv6"})";
  EXPECT_EQ(Call("GET", "/network/interface/status/", ""),
            R"({"result":{"interfaces":[)" + lan + "," + wan + "," + wan6 + "]}}");
  EXPECT_EQ(Call("GET", "/network/port/list/", ""), R"({"result":{"ports":[]}})");
  EXPECT_EQ(Call("GET", "/network/interface/config/", ""),
            R"({"result":{"devices":[],"interfaces":[)" + lan + "," + wan + "]}}");
  for (const char* path : {"/network/interface/status/", "/network/port/list/", "/network/interface/config/"}) {
    EXPECT_EQ(Call("GET", path, "", false), R"({"success":-1001})") << path;
  }
}

TEST_F(NetworkE2E, InterfaceWriterRefusesUnusableRequestsAndAppliesASet) {
  Serve();
  for (const char* body : {"{", "", R"({"configs":[]})", R"({"configs":[{"name":"lan.x","devices":["eth0"]}]})",
                           R"({"configs":[{"name":"lan","devices":["-x"]}]})"}) {
    EXPECT_EQ(Call("POST", "/network/interface/config/", body), R"({"error":"请求解析失败","success":-1000})") << body;
  }
  EXPECT_EQ(Call("POST", "/network/interface/config/", "{}", false), R"({"success":-1001})");
  EXPECT_THAT(Ran("uci "), IsEmpty());
  EXPECT_EQ(Inside("uci changes"), "");
  ASSERT_TRUE(sb().ClearCalls());

  // The router's own set again, wan on its port: wan6 (dhcpv6) is not in the
  // view and stays; lan and wan keep their zones.
  EXPECT_EQ(Call("POST", "/network/interface/config/",
                 R"({"configs":[{"name":"lan","proto":"static","devices":["eth0"],"firewallType":"lan"},)"
                 R"({"name":"wan","proto":"dhcp","devices":["eth1"],"firewallType":"wan"}]})"),
            R"({"success":0})");
  EXPECT_THAT(Ran("uci "),
              ElementsAre("uci del network.@device[0].ports", "uci add_list network.@device[0].ports=eth0",
                          "uci set network.lan=interface", "uci set network.lan.proto=static",
                          "uci set network.lan.device=br-lan", "uci set network.wan=interface",
                          "uci set network.wan.proto=dhcp", "uci del network.wan.device",
                          "uci set network.wan.device=eth1", "uci commit firewall", "uci commit network"));
  EXPECT_THAT(Ran("config.change"), ::testing::SizeIs(2));
  EXPECT_EQ(Inside("uci changes"), "");
  EXPECT_EQ(Inside("uci -q get network.wan6.proto; uci -q get network.@device[0].ports"), "dhcpv6\neth0\n");
}

// The program's configuration with every outgoing target of the online
// check inside the namespace: names that /etc/hosts answers (or that nothing
// answers), DNS servers on loopback addresses where nothing listens.
std::string TessaluneConfig(bool names_resolve, const std::string& setup) {
  const std::string name = names_resolve ? "localhost" : "nothing.invalid";
  return "\nconfig main 'main'\n\toption disable_dhns '1'\n\toption setup '" + setup +
         "'\n\nconfig settings 'settings'\n\toption echo_host '127.0.0.1'\n\toption check_name_first '" + name +
         "'\n\toption check_name_second '" + name +
         "'\n\toption dns_check_first '127.0.0.2'\n\toption dns_check_second '127.0.0.3'\n"
         "\toption foreign_host '127.0.0.1:9'\n";
}

TEST_F(NetworkE2E, StatusOfTheFixturesWanAndTheSetupMark) {
  Serve({.files = {{"/etc/config/tessalune", TessaluneConfig(true, "0")}}});
  const std::string want =
      R"({"result":{"defaultInterface":"wan","dnsList":["10.0.2.3"],"dnsProto":"auto","gateway":"10.0.2.2",)"
      R"("ipv4addr":"10.0.2.15","ipv4mask":24,"ipv6addr":"2001:db8:15::2","networkInfo":"netSuccess",)"
      R"("proto":"dhcp","uptime":"23h 59m 10s ","uptimeStamp":86350}})";
  // No feed list on this router: names resolving is success.
  EXPECT_EQ(SettledStatus(), want);
  EXPECT_EQ(Call("GET", "/u/network/status/", ""), want);
  EXPECT_EQ(Call("GET", "/u/network/status/", "", false), R"({"success":-1001})");
  EXPECT_THAT(Ran("tessalune"), IsEmpty());  // only setup/finish marks

  EXPECT_EQ(Call("POST", "/network/setup/finish/", "not read"), want);
  EXPECT_EQ(Call("POST", "/network/setup/finish/", ""), want);
  EXPECT_THAT(Ran("tessalune"), ElementsAre("uci -q set tessalune.main.setup=1", "uci commit tessalune"));
  EXPECT_EQ(Inside("uci -q get tessalune.main.setup"), "1\n");
}

TEST_F(NetworkE2E, FailedCheckMarksNothingAndNoRouteIsTheWan) {
  // No default route at all: only the LAN in the dump.
  Serve({.files = {{"/etc/config/tessalune", TessaluneConfig(false, "0")},
                   {"/sim/ubus/network.interface/dump.json",
                    R"({"interface":[{"interface":"lan","up":true,"device":"br-lan","l3_device":"br-lan",)"
                    R"("proto":"static","ipv4-address":[{"address":"192.168.100.1","mask":24}],"route":[]}]})"}}});
  const std::string want =
      R"({"result":{"defaultInterface":"wan","dnsList":null,"dnsProto":"auto","networkInfo":"netFailed"}})";
  EXPECT_EQ(SettledStatus(), want);
  EXPECT_EQ(Call("POST", "/network/setup/finish/", ""), want);
  EXPECT_THAT(Ran("tessalune"), IsEmpty());

  ASSERT_TRUE(sb().RemoveFile("/sim/ubus/network.interface/dump.json"));
  EXPECT_EQ(Call("GET", "/network/status/", ""), R"({"error":"获取当前联网接口失败","success":-1000})");
}

TEST_F(NetworkE2E, FeedSignatureOnTheLoopbackServerDecides) {
  // The fixture's feed list ends with its "_base" line and a line feed: the
  // URL must still be ".../base/Packages.sig", which the loopback server
  // serves once the file is back.
  Serve({.fixtures = {"router", "online"}});
  ASSERT_TRUE(sb().RemoveFile("/sim/www/feed/base/Packages.sig"));
  EXPECT_THAT(SettledStatus(), HasSubstr(R"("networkInfo":"softSourceFailed")"));
  ASSERT_TRUE(sb().WriteFile("/sim/www/feed/base/Packages.sig", "signature\n"));
  // After 5 s the state is stale and the next check finds the file.
  std::string body;
  for (int i = 0; i < 150 && body.find("netSuccess") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    body = Call("GET", "/network/status/", "");
  }
  EXPECT_THAT(body, HasSubstr(R"("networkInfo":"netSuccess")"));
}

// The area's table: every row, each refused without a session before its
// handler runs; the router's method and slash rules; the bodies that are not
// read and the two that are.
TEST_F(NetworkE2E, TheTableSessionsMethodsAndBodies) {
  Serve({.files = {{"/etc/config/tessalune", TessaluneConfig(true, "0")}}});
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"GET", "/network/statistics/"},     {"GET", "/u/network/statistics/"},  {"GET", "/network/status/"},
      {"GET", "/u/network/status/"},       {"POST", "/network/setup/finish/"}, {"GET", "/network/device/list/"},
      {"POST", "/network/homebox/enable"}, {"GET", "/network/interface/status/"},
      {"POST", "/network/checkPublicNet/"}, {"GET", "/network/port/list/"},    {"GET", "/network/interface/config/"},
      {"POST", "/network/interface/config/"},
  };
  for (const auto& [method, path] : rows) {
    EXPECT_EQ(Call(method, path, method == "POST" ? "{}" : "", false), R"({"success":-1001})") << method << " " << path;
  }
  EXPECT_THAT(Ran("network.device"), IsEmpty()) << "no handler ran";
  EXPECT_THAT(Ran("homebox"), IsEmpty());

  EXPECT_EQ(Call("GET", "/network/homebox/enable", ""), "HTTP 405");
  EXPECT_EQ(Call("POST", "/network/homebox/enable/", ""), "HTTP 308");
  for (const char* path : {"/network/checkPublicNet/", "/network/interface/config/"}) {
    for (const char* body : {"{", ""}) {
      EXPECT_EQ(Call("POST", path, body), R"({"error":"请求解析失败","success":-1000})") << path << " " << body;
    }
  }
  // Bodies that are never read: "{" gets the normal reply.
  const std::string status = SettledStatus();
  EXPECT_THAT(status, HasSubstr(R"("networkInfo":"netSuccess")"));
  EXPECT_EQ(Call("POST", "/network/setup/finish/", "{"), status);
  EXPECT_EQ(Call("POST", "/network/homebox/enable", "{"), Call("POST", "/network/homebox/enable", ""));
  EXPECT_THAT(Call("POST", "/network/homebox/enable", "{"), Not(HasSubstr("请求解析失败")));
}

// The WAN sampler reads eth1's real counters through the ubus stand-in;
// datagrams sent out of eth1 (to a neighbour entry the test made, so nothing
// waits for address resolution, and nothing leaves the sandbox's network)
// show up as an upload speed once a slot holding them completes.
TEST_F(NetworkE2E, StatisticsTwinsAndTheSpeedOfWanTraffic) {
  Serve();
  const std::string empty = R"({"result":{"items":[],"slots":12}})";
  EXPECT_EQ(Call("GET", "/network/statistics/", ""), empty);
  EXPECT_EQ(Call("GET", "/u/network/statistics/", ""), empty);
  // The first request sampled once: the fixture's WAN device.
  auto reads = Ran("network.device");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0], R"(ubus -S call network.device status {"name":"eth1"})");

  ASSERT_EQ(Inside("ip neigh replace 10.0.2.2 lladdr 02:00:00:00:00:02 dev eth1 nud permanent && "
                   "bash -c 'for i in $(seq 200); do printf %1000s \"\" > /dev/udp/10.0.2.2/9; done' && echo sent"),
            "sent\n");
  // The first slot completes one period after the first request.
  std::string body;
  for (int i = 0; i < 100 && body.find("uploadSpeed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    body = Call("GET", "/network/statistics/", "");
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(body, m, std::regex(R"("uploadSpeed":([0-9]+))"))) << body;
  EXPECT_GE(std::stoll(m[1].str()), 1000) << body;
  EXPECT_THAT(body, HasSubstr(R"(,"slots":12}})"));
  // A slot may complete between two calls: the twins agree on a pair taken
  // within one period.
  std::string twin = Call("GET", "/u/network/statistics/", "");
  for (int i = 0; i < 3 && twin != body; ++i) {
    body = Call("GET", "/network/statistics/", "");
    twin = Call("GET", "/u/network/statistics/", "");
  }
  EXPECT_EQ(twin, body);
  EXPECT_EQ(Call("GET", "/network/statistics/", "", false), R"({"success":-1001})");
}

}  // namespace
}  // namespace network_test
}  // namespace tl
