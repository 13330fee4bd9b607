#include "modules/lancontrol/routes.h"

#include <gtest/gtest.h>

#include "fakes/httpapi/fake_session_checker.h"

namespace tl::lancontrol {
namespace {

class FakeBackend : public Backend {
 public:
  int gets = 0, posts = 0;
  Result<DeviceInventoryReply> GetDeviceInventoryV2(const Context&) override {
    ++gets;
    auto r = std::make_shared<devices::DeviceInventoryResponse>();
    r->result.emplace();
    r->result->health.state = "ready";
    return DeviceInventoryReply(r);
  }
  Result<DeviceInventoryReply> PostDeviceInventoryV2(const Context&, const DeviceInventoryAddRequest& req) override {
    ++posts;
    last_mac = req.mac;
    return Fail("manual device limit reached");
  }
  std::string last_mac;
};

struct RoutesTest : ::testing::Test {
  void SetUp() override {
    RegisterRoutes(router, *backend);
    ASSERT_TRUE(router.Err());
  }
  fakes::FakeSessionChecker sessions{{"sid1"}};
  std::string Call(const std::string& method, const std::string& body, const char* sid = "sid1") {
    httpapi::Request r;
    r.method = method;
    r.path = r.target = "/cgi-bin/luci/orvane/lanctrl/v2/devices/";
    if (sid) r.header.Set("X-Forwarded-Sid", sid);
    r.body = body;
    httpapi::Response w;
    router.Serve(r, w);
    EXPECT_EQ(w.status(), 200);
    return w.body();
  }
  httpapi::Router router;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
};

TEST_F(RoutesTest, GetAndPostReachTheirOwnOperation) {
  EXPECT_EQ(Call("GET", "ignored"), R"({"result":{"devices":[],"health":{"state":"ready"}}})"
                                    "\n");
  EXPECT_EQ(Call("POST", R"({"mac":"02:00:00:00:00:01"} trailing)"),
            R"({"error":"manual device limit reached","success":-1000})"
            "\n");
  EXPECT_EQ(backend->gets, 1);
  EXPECT_EQ(backend->posts, 1);
  EXPECT_EQ(backend->last_mac, "02:00:00:00:00:01");
  EXPECT_EQ(Call("GET", "", nullptr), R"({"success":-1001})"
                                      "\n");
  EXPECT_EQ(backend->gets, 1);
}

TEST_F(RoutesTest, UndecodableBodyIsTheManualRequestError) {
  for (const std::string body : {"", "{", R"({"mac":5})", "[1]"}) {
    EXPECT_EQ(Call("POST", body), R"({"error":"invalid manual device request","success":-1000})"
                                  "\n")
        << body;
  }
  EXPECT_EQ(backend->posts, 0) << "a bad body reaches no operation";
}

}  // namespace
}  // namespace tl::lancontrol
