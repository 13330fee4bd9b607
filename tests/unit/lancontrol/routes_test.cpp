/*
 * Drives the lancontrol routes through an httpapi::Router with a fake backend and a session
 * checker that accepts only sid1. Call returns the body and expects status 200 even for failures,
 * which travel as success codes in the JSON envelope. The tests check routing by method, rejection
 * without a session, the reply for undecodable bodies, and that an inventory snapshot is encoded
 * once.
 */
#include "modules/lancontrol/routes.h"

#include <gtest/gtest.h>

#include "httpapi/session.h"
#include "json/record.h"

namespace tl::lancontrol {
namespace {

class AnySession : public httpapi::SessionChecker {
 public:
  bool Live(const Context&, std::string_view sid) override { return sid == "sid1"; }
};

class FakeBackend : public Backend {
 public:
  int gets = 0, posts = 0;
  // When set, every GET returns this very snapshot.
  std::optional<DeviceInventoryReply> fixed;
  Result<DeviceInventoryReply> GetDeviceInventoryV2(const Context&) override {
    ++gets;
    if (fixed) return *fixed;
    auto r = std::make_shared<devices::DeviceInventoryResponse>();
    r->result.emplace();
    r->result->health.state = "ready";
    return DeviceInventoryReply(r);
  }
  // Decodes the body so that a bad one surfaces the decode error, then fails every decoded request
  // with a fixed message.
  Result<DeviceInventoryReply> PostDeviceInventoryV2(const Context&, httpapi::Request& r) override {
    ++posts;
    auto req = DecodeDeviceInventoryAddRequest(r);
    if (!req) return Fail(req.error());
    return Fail("manual device limit reached");
  }
};

struct RoutesTest : ::testing::Test {
  void SetUp() override {
    // The checker set here is cleared in TearDown, so later tests start without it.
    httpapi::SetSessionChecker(std::make_shared<AnySession>());
    RegisterRoutes(router, *backend);
    ASSERT_TRUE(router.Err());
  }
  void TearDown() override { httpapi::SetSessionChecker(nullptr); }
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
  // Text after the object still decodes, since the reply carries the backend's message rather than
  // the invalid-request one.
  EXPECT_EQ(Call("POST", R"({"mac":"02:00:00:00:00:01"} trailing)"),
            R"({"error":"manual device limit reached","success":-1000})"
            "\n");
  EXPECT_EQ(backend->gets, 1);
  EXPECT_EQ(backend->posts, 1);
  // With no session header the reply is -1001 and gets stays at 1, so the check runs before the
  // backend.
  EXPECT_EQ(Call("GET", "", nullptr), R"({"success":-1001})"
                                      "\n");
  EXPECT_EQ(backend->gets, 1);
}

TEST_F(RoutesTest, UndecodableBodyIsTheManualRequestError) {
  // Empty, truncated, wrong-typed and non-object bodies all get the same message.
  for (const std::string body : {"", "{", R"({"mac":5})", "[1]"}) {
    EXPECT_EQ(Call("POST", body), R"({"error":"invalid manual device request","success":-1000})"
                                  "\n")
        << body;
  }
}

TEST_F(RoutesTest, ListIsEncodedOncePerSnapshotWithTheWrappersBytes) {
  auto snap = std::make_shared<devices::DeviceInventoryResponse>();
  snap->result.emplace();
  snap->result->health = {"partial", {"history_persist_failed"}};
  devices::DeviceInventoryItem item;
  item.device_id = "mac:3c:22:fb:00:00:01";
  item.display_name = "客厅 <TV> & \"box\"";
  item.online = true;
  item.addresses.current = {{4, "192.168.1.20", true}};
  snap->result->devices = {item};
  backend->fixed = snap;

  // The bytes the generic wrapper writes for the same value.
  const std::string want = *json::Encode(json::ToValue(*snap)) + "\n";
  EXPECT_EQ(Call("GET", ""), want);
  // The operation runs on every request; the same snapshot is not encoded
  // again (a change made behind the snapshot's back does not show).
  snap->result->devices.clear();
  EXPECT_EQ(Call("GET", ""), want);
  EXPECT_EQ(backend->gets, 2);

  // A new snapshot is encoded anew, and an absent one is null.
  auto next = std::make_shared<devices::DeviceInventoryResponse>(*snap);
  backend->fixed = next;
  EXPECT_EQ(Call("GET", ""), *json::Encode(json::ToValue(*next)) + "\n");
  backend->fixed = DeviceInventoryReply();
  EXPECT_EQ(Call("GET", ""), "null\n");
}

}  // namespace
}  // namespace tl::lancontrol
