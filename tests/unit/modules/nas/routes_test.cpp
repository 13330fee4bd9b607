#include "modules/nas/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/httpapi/fake_session_checker.h"

namespace tl::nas {
namespace {

class FakeBackend : public Backend {
 public:
  Result<NasDiskStatusResponse> GetNasDiskStatus(const Context&) override {
    if (!ok) return Fail("exit status 32");
    NasDiskStatusResponse r;
    r.result.emplace();
    return r;
  }
  bool ok = true;
};

TEST(NasRoutes, DiskStatusRepliesWithItsListOrTheFailure) {
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router;
  FakeBackend backend;
  RegisterRoutes(router, backend);
  ASSERT_TRUE(router.Err());
  auto call = [&] {
    httpapi::Request r;
    r.method = "GET";
    r.path = r.target = "/cgi-bin/luci/orvane/nas/disk/status/";
    r.header.Set("X-Forwarded-Sid", "sid1");
    httpapi::Response w;
    router.Serve(r, w);
    return w.body();
  };
  // An empty list is still written.
  EXPECT_EQ(call(), "{\"result\":{\"disks\":[]}}\n");
  backend.ok = false;
  EXPECT_EQ(call(), "{\"error\":\"exit status 32\",\"success\":-1000}\n");
}

}  // namespace
}  // namespace tl::nas
