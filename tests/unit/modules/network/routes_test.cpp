/*
 * Checks that the network routes registered by RegisterRoutes send each method and path under the
 * "/cgi-bin/luci/orvane" prefix to the matching Backend operation, and how their replies are
 * written. FakeBackend adds one line to `calls` per operation, so every test checks both the reply
 * bytes and which operations ran, in order. Bodies that fail to decode get a fixed parse error
 * with success -1000 and call nothing. A wrong method or a trailing slash is answered by the
 * router before any operation runs.
 */
#include "modules/network/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/route_request.h"
#include "fakes/httpapi/fake_session_checker.h"

namespace tl::network {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what each operation received; the public check answers a fixed
// address, the others an error to show that errors pass unchanged.
class FakeBackend : public Backend {
 public:
  // One entry per operation in call order. Tests compare the whole vector with ElementsAre, so a
  // test clears it before checking a new phase.
  std::vector<std::string> calls;

  Result<NetworkCheckPublicNetResponse> CheckNetworkPublicAddress(const Context&,
                                                                  const std::string& ip_version) override {
    // The brackets keep an empty version visible as "check []", which PublicCheckBodies relies on.
    calls.push_back("check [" + ip_version + "]");
    NetworkCheckPublicNetResponse r;
    r.result = NetworkCheckPublicNetResponseResult{.address = "100.64.1.2"};
    return r;
  }
  Result<NetworkHomeBoxEnableResponse> EnableNetworkHomebox(const Context&) override {
    calls.push_back("homebox");
    // A failing operation whose text reaches the client unchanged, wrapped as
    // {"error":...,"success":-1000}.
    return Fail("homebox 启动失败");
  }
  Result<DeviceListResponse> GetNetworkDeviceList(const Context&) override {
    calls.push_back("devices");
    return DeviceListResponse{};
  }
  Result<NetworkStatisticsResponse> GetNetworkStatistic(const Context&) override {
    calls.push_back("statistic");
    NetworkStatisticsResponse r;
    r.result = traffic::NetworkStatisticsResponseResult{.items = {{.download_speed = 999, .end_time = 20, .start_time = 15}},
                                                        .slots = 12};
    return r;
  }
  // Only the setup-finish route passes true; both status paths pass false, which shows as "status"
  // versus "status mark".
  Result<NetworkStatusResponse> GetNetworkStatus(const Context&, bool mark_setup) override {
    calls.push_back(mark_setup ? "status mark" : "status");
    return Fail("获取当前联网接口失败");
  }
  Result<NetworkInterfaceGetConfigResponse> GetNetworkInterfaceConfig(const Context&) override {
    calls.push_back("iface config");
    NetworkInterfaceGetConfigResponse r;
    // An emplaced but empty result, used to show that empty lists encode as [] rather than null.
    r.result.emplace();
    return r;
  }
  Result<NetworkInterfaceStatusResponse> GetNetworkInterfaceStatus(const Context&) override {
    calls.push_back("iface status");
    return Fail("获取网络接口失败");
  }
  Result<NetworkPortListResponse> GetNetworkPortList(const Context&) override {
    calls.push_back("ports");
    NetworkPortListResponse r;
    // Only the name is set, so the reply shows interfaceNames as null.
    r.result.emplace().ports.push_back(NetworkPortInfo{.name = "eth0"});
    return r;
  }
  Result<json::SDKNormalResponse> SetNetworkInterfaceConfig(const Context&,
                                                            const NetworkInterfaceSetConfigRequest& in) override {
    std::string line = "iface set";
    // A null entry in the request's configs array is logged as "null", showing that it reaches the
    // backend instead of being dropped.
    for (const auto& c : in.configs) line += c ? " " + c->name : " null";
    calls.push_back(line);
    json::SDKNormalResponse r;
    r.success = 0;
    return r;
  }
};

struct NetworkRoutesTest : ::testing::Test {
  void SetUp() override {
    RegisterRoutes(router, backend);
    // Registration must leave router.Err() true before any request is served, or the test stops
    // here.
    ASSERT_TRUE(router.Err());
  }
  // "<status> <body>" of a call under the prefix.
  std::string Call(const std::string& method, const std::string& path, const std::string& body) {
    httpapi::Response w = tl::testing::ServeRoute(router, method, "/cgi-bin/luci/orvane" + path, body);
    return std::to_string(w.status()) + " " + w.body();
  }
  // Declared before `router` because the router is built from `sessions.checker()`, and members
  // are built in declaration order.
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router{sessions.checker()};
  FakeBackend backend;
};

TEST_F(NetworkRoutesTest, RowsReachTheirOperations) {
  // Replies end in a newline, and an empty device list is written as [].
  EXPECT_EQ(Call("GET", "/network/device/list/", ""), "200 {\"result\":{\"devices\":[]}}\n");
  // The body of the home-box start is never read; its error passes as it is.
  EXPECT_EQ(Call("POST", "/network/homebox/enable", "not json"),
            "200 {\"error\":\"homebox 启动失败\",\"success\":-1000}\n");
  EXPECT_EQ(Call("POST", "/network/checkPublicNet/", R"({"ipVersion":"ipv4"})"),
            "200 {\"result\":{\"address\":\"100.64.1.2\"}}\n");
  // The status twins and the setup mark, whose body is not read.
  const std::string failed = "200 {\"error\":\"获取当前联网接口失败\",\"success\":-1000}\n";
  EXPECT_EQ(Call("GET", "/network/status/", ""), failed);
  EXPECT_EQ(Call("GET", "/u/network/status/", ""), failed);
  EXPECT_EQ(Call("POST", "/network/setup/finish/", "{"), failed);
  // The statistics twins answer the same bytes.
  const std::string slots = "200 {\"result\":{\"items\":[{\"downloadSpeed\":999,\"endTime\":20,\"startTime\":15}],"
                            "\"slots\":12}}\n";
  EXPECT_EQ(Call("GET", "/network/statistics/", ""), slots);
  EXPECT_EQ(Call("GET", "/u/network/statistics/", ""), slots);
  // Both status paths log "status" without the mark; only setup/finish logs "status mark". The two
  // statistics paths each call the same operation.
  EXPECT_THAT(backend.calls, ElementsAre("devices", "homebox", "check [ipv4]", "status", "status", "status mark",
                                         "statistic", "statistic"));
}

TEST_F(NetworkRoutesTest, PublicCheckBodies) {
  // The version is passed on unchecked; keys match without regard to case.
  for (const char* body : {R"({"IPVersion":"IPv4"})", "{}", R"({"ipVersion":""})", R"({"ipVersion":"ipv6","x":1})"}) {
    Call("POST", "/network/checkPublicNet/", body);
  }
  EXPECT_THAT(backend.calls, ElementsAre("check [IPv4]", "check []", "check []", "check [ipv6]"));
  backend.calls.clear();
  // In order: an empty body, a truncated object, a number where a string is wanted, an array, and
  // two values. Each is refused before the backend is called.
  for (const char* body : {"", "{", R"({"ipVersion":4})", "[]", "{} {}"}) {
    EXPECT_EQ(Call("POST", "/network/checkPublicNet/", body),
              "200 {\"error\":\"请求解析失败\",\"success\":-1000}\n")
        << body;
  }
  EXPECT_THAT(backend.calls, IsEmpty());
}

TEST_F(NetworkRoutesTest, InterfaceAndPortRows) {
  // Empty lists are written [], a port's unfilled interface names null.
  EXPECT_EQ(Call("GET", "/network/interface/config/", ""), "200 {\"result\":{\"devices\":[],\"interfaces\":[]}}\n");
  EXPECT_EQ(Call("GET", "/network/interface/status/", ""), "200 {\"error\":\"获取网络接口失败\",\"success\":-1000}\n");
  EXPECT_EQ(Call("GET", "/network/port/list/", ""),
            "200 {\"result\":{\"ports\":[{\"interfaceNames\":null,\"name\":\"eth0\"}]}}\n");
  // The null element survives decoding as an empty entry; see the "iface set lan null" line below.
  EXPECT_EQ(Call("POST", "/network/interface/config/", R"({"configs":[{"name":"lan","devices":["eth0"]},null]})"),
            "200 {\"success\":0}\n");
  EXPECT_THAT(backend.calls, ElementsAre("iface config", "iface status", "ports", "iface set lan null"));
  backend.calls.clear();
  // configs given as an object, devices given as a string, and a top-level array are all decode
  // failures.
  for (const char* body : {"", "{", R"({"configs":{}})", R"({"configs":[{"devices":"eth0"}]})", "[]"}) {
    EXPECT_EQ(Call("POST", "/network/interface/config/", body), "200 {\"error\":\"请求解析失败\",\"success\":-1000}\n")
        << body;
  }
  EXPECT_THAT(backend.calls, IsEmpty());
}

TEST_F(NetworkRoutesTest, MethodAndSlashAreTheRouters) {
  // GET on a POST-only path gives 405. A trailing slash on a path registered without one gives a
  // 308 redirect. None of these reach the backend.
  EXPECT_THAT(Call("GET", "/network/homebox/enable", ""), ::testing::StartsWith("405 "));
  EXPECT_THAT(Call("POST", "/network/homebox/enable/", ""), ::testing::StartsWith("308 "));
  EXPECT_THAT(Call("GET", "/network/checkPublicNet/", ""), ::testing::StartsWith("405 "));
  EXPECT_THAT(backend.calls, IsEmpty());
}

}  // namespace
}  // namespace tl::network
