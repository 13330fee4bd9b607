/*
 * Checks the SMART route table that RegisterRoutes puts on an httpapi::Router. It checks the
 * registered method and path pairs in order, that each route decodes its JSON body and hands the
 * fields to the matching Backend operation, and that an undecodable body stops before the backend.
 * FakeBackend records one line per operation in calls. Each test serves requests through
 * ServeRoute under the router prefix, then compares the recorded lines and the reply bodies.
 */
#include "modules/smart/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/route_request.h"
#include "fakes/httpapi/fake_session_checker.h"

namespace tl::smart {
namespace {

using ::testing::ElementsAre;

// Records what each operation received; every reply is an empty result.
class FakeBackend : public Backend {
 public:
  Result<SmartConfigResponse> GetSmartConfig(const Context&) override { return Reply<SmartConfigResponse>("config"); }
  Result<SmartListResponse> GetSmartList(const Context&) override { return Reply<SmartListResponse>("list"); }
  Result<SmartLogResponse> GetSmartLog(const Context&) override { return Reply<SmartLogResponse>("log"); }
  // Only the device path reaches this operation, so the recorded line shows exactly what the route
  // took from the body's devicePath.
  Result<SmartAttributeResultResponse> PostSmartAttributeResult(const Context&, const std::string& p) override {
    return Reply<SmartAttributeResultResponse>("attribute " + p);
  }
  // The line records the device count, whether global was present and the task count, so a test
  // can tell an absent or null field from a filled one; e.g. one device with null tasks records
  // "post config 1 - 0".
  Result<SmartConfigResponse> PostSmartConfig(const Context&, const SmartConfigRequest& q) override {
    return Reply<SmartConfigResponse>("post config " + std::to_string(q.devices.size()) + " " +
                                      (q.global ? "global" : "-") + " " + std::to_string(q.tasks.size()));
  }
  Result<SmartExtendResultResponse> PostSmartExtendResult(const Context&, const std::string& p) override {
    return Reply<SmartExtendResultResponse>("extend " + p);
  }
  Result<SmartTestResponse> PostSmartTest(const Context&, const std::string& p, const std::string& t) override {
    return Reply<SmartTestResponse>("test " + p + " " + t);
  }
  Result<SmartTestResultResponse> PostSmartTestResult(const Context&, const std::string& p,
                                                      const std::string& t) override {
    return Reply<SmartTestResultResponse>("result " + p + " " + t);
  }
  std::vector<std::string> calls;

 private:
  // Records the line before building the reply; emplacing result makes the encoder write an object
  // for it rather than null, as in {"result":{"disks":null}}.
  template <class R>
  R Reply(std::string what) {
    calls.push_back(std::move(what));
    R r;
    r.result.emplace();
    return r;
  }
};

struct SmartRoutesTest : ::testing::Test {
  void SetUp() override {
    RegisterRoutes(router, backend);
    // Err must report success here; otherwise the table and body tests below would run against a
    // partial registration.
    ASSERT_TRUE(router.Err());
  }
  std::string Call(const std::string& method, const std::string& path, const std::string& body = "") {
    // Every path is served under the /cgi-bin/luci/orvane prefix, and only the reply body is kept
    // for comparison.
    return tl::testing::ServeRoute(router, method, "/cgi-bin/luci/orvane" + path, body).body();
  }
  // The checker knows only sid1, and router takes it at construction, so sessions must stay
  // declared before router.
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router{sessions.checker()};
  FakeBackend backend;
};

TEST_F(SmartRoutesTest, TheTableInItsOrder) {
  std::vector<std::string> got;
  // Registered yields method and path pairs in registration order; joining them gives one
  // comparable string per route.
  for (const auto& [method, path] : router.Registered()) got.push_back(method + " " + path);
  const std::string p = "/cgi-bin/luci/orvane/";
  // Each u/ variant sits directly after its plain form, and ElementsAre checks order, so this must
  // match RegisterRoutes exactly.
  EXPECT_THAT(got, ElementsAre("GET " + p + "smart/list/", "GET " + p + "u/smart/list/", "GET " + p + "smart/log/",
                               "GET " + p + "smart/config/", "POST " + p + "smart/config/", "POST " + p + "smart/test/",
                               "POST " + p + "u/smart/test/", "POST " + p + "smart/test/result/",
                               "POST " + p + "smart/attribute/result/", "POST " + p + "smart/extend/result/"));
}

TEST_F(SmartRoutesTest, BodiesReachTheOperations) {
  // disks is null because the fake's result is default-built, and the trailing newline comes from
  // the reply writer.
  EXPECT_EQ(Call("GET", "/smart/list/"), "{\"result\":{\"disks\":null}}\n");
  // The u/ list route reaches the same GetSmartList operation as the plain one, so a second "list"
  // is recorded.
  Call("GET", "/u/smart/list/");
  Call("GET", "/smart/log/");
  EXPECT_EQ(Call("GET", "/smart/config/"), "{\"result\":{\"devices\":null,\"tasks\":null}}\n");
  Call("POST", "/smart/config/", R"({"devices":[{"devicePath":"/dev/sda"}],"tasks":null})");
  // With devices absent, global given and two empty task objects, the fake records "post config 0
  // global 2".
  Call("POST", "/smart/config/", R"({"global":{"enable":true},"tasks":[{},{}]})");
  Call("POST", "/smart/test/", R"({"devicePath":"/dev/sda","type":"short"})");
  Call("POST", "/u/smart/test/", R"({"devicePath":"/dev/sdb","type":"long"})");
  Call("POST", "/smart/test/result/", R"({"devicePath":"/dev/sda","type":"selftest"})");
  Call("POST", "/smart/attribute/result/", R"({"devicePath":"/dev/sda"})");
  Call("POST", "/smart/extend/result/", R"({"devicePath":"/dev/sdc"})");
  // One line per call in call order: GET routes record fixed words, and POST routes record what
  // their bodies decoded to.
  EXPECT_THAT(backend.calls, ElementsAre("list", "list", "log", "config", "post config 1 - 0", "post config 0 global 2",
                                         "test /dev/sda short", "test /dev/sdb long", "result /dev/sda selftest",
                                         "attribute /dev/sda", "extend /dev/sdc"));
}

TEST_F(SmartRoutesTest, UndecodableBodiesRunNothing) {
  for (const char* path : {"/smart/config/", "/smart/test/", "/u/smart/test/", "/smart/test/result/",
                           "/smart/attribute/result/", "/smart/extend/result/"}) {
    // An empty body fails decoding with the decoder's end-of-input text and success -1000, and the
    // route returns before the backend.
    EXPECT_EQ(Call("POST", path, ""), "{\"error\":\"unexpected end of JSON input\",\"success\":-1000}\n") << path;
  }
  EXPECT_THAT(backend.calls, ::testing::IsEmpty());
}

}  // namespace
}  // namespace tl::smart
