/*
 * Drives the LCD routes through a router with a fake backend and checks two things: which disk
 * flag each query passes down, and what each reply looks like. SetUp registers the routes before
 * every test. Get builds a GET request with path, raw query and target, serves it and returns the
 * written response. The fake records one line per backend call.
 */
#include "modules/lcd/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tl::lcd {
namespace {

using ::testing::ElementsAre;

class FakeBackend : public Backend {
 public:
  std::vector<std::string> calls;
  bool fail = false;
  // A failing call here returns a scoped error, so its reply carries a scope field. GetLcdSimple
  // below fails with a plain error, and its reply has no scope.
  Result<LcdSt7789Response> GetLCDST7789(const Context&, bool disks) override {
    calls.push_back(std::string("st7789 ") + (disks ? "disks" : "none"));
    if (fail) return Fail(NewScopeErr(Error("no status"), 0, ""));
    return LcdSt7789Response{.ip = "DHCP error"};
  }
  Result<LcdSimpleResponse> GetLcdSimple(const Context&, bool disks) override {
    calls.push_back(std::string("simple ") + (disks ? "disks" : "none"));
    if (fail) return Fail("no status");
    return LcdSimpleResponse{};
  }
};

struct LcdRoutesTest : ::testing::Test {
  void SetUp() override {
    RegisterRoutes(router, backend);
    ASSERT_TRUE(router.Err());
  }
  httpapi::Response Get(const std::string& path, const std::string& query) {
    httpapi::Request r;
    r.method = "GET";
    r.path = path;
    r.raw_query = query;
    // The target carries the query only when there is one, so an empty query gives the bare path.
    r.target = query.empty() ? path : path + "?" + query;
    httpapi::Response w;
    router.Serve(r, w);
    return w;
  }
  httpapi::Router router;
  FakeBackend backend;
};

TEST_F(LcdRoutesTest, DiskQueryDecidesWithoutAnySession) {
  // Traced from the expected calls: no disk parameter, an empty one, disk=1 and an unrelated x=1
  // all ask for disks, while disk=0 and disk=true do not. With two values the first decides, so
  // disk=1&disk=0 asks for disks and disk=0&disk=1 does not.
  for (const char* q : {"", "disk=", "disk=1", "disk=0", "disk=true", "disk=1&disk=0", "disk=0&disk=1", "x=1"}) {
    Get("/api/lcd/st7789/", q);
    Get("/api/lcd/simple/", q);
  }
  EXPECT_THAT(backend.calls,
              ElementsAre("st7789 disks", "simple disks", "st7789 disks", "simple disks", "st7789 disks",
                          "simple disks", "st7789 none", "simple none", "st7789 none", "simple none", "st7789 disks",
                          "simple disks", "st7789 none", "simple none", "st7789 disks", "simple disks"));
}

TEST_F(LcdRoutesTest, EveryReplyClosesItsConnection) {
  auto ok = Get("/api/lcd/st7789/", "disk=0");
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.header().Get("Connection"), "close");
  EXPECT_EQ(ok.header().Get("Content-Type"), "application/json");
  EXPECT_EQ(ok.body(),
            R"({"dockerOk":false,"brinmoorOk":false,"time":"","date":"","upload":"0","download":"0","cpu":0,)"
            R"("memory":0,"temp1":0,"temp2":0,"ip":"DHCP error"})"
            "\n");
  // A backend failure still answers 200 and closes the connection. The error sits in the body
  // together with success -1000.
  backend.fail = true;
  auto scoped = Get("/api/lcd/st7789/", "");
  EXPECT_EQ(scoped.status(), 200);
  EXPECT_EQ(scoped.header().Get("Connection"), "close");
  EXPECT_EQ(scoped.body(), "{\"error\":\"no status\",\"scope\":\"common\",\"success\":-1000}\n");
  auto plain = Get("/api/lcd/simple/", "");
  EXPECT_EQ(plain.header().Get("Connection"), "close");
  EXPECT_EQ(plain.body(), "{\"error\":\"no status\",\"success\":-1000}\n");
}

}  // namespace
}  // namespace tl::lcd
