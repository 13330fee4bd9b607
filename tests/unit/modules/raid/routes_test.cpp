/*
 * Checks the RAID routes that RegisterRoutes adds under "/cgi-bin/luci/orvane/raid": the order of
 * registration, how JSON bodies fill each request's fields, and that bodies which fail to decode
 * run no operation. FakeBackend logs each operation with the request fields it received. The write
 * operations answer success 0, while create fails, to show that errors pass through. Call returns
 * only the reply body.
 */
#include "modules/raid/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/route_request.h"
#include "fakes/httpapi/fake_session_checker.h"
#include "json/json.h"

namespace tl::raid {
namespace {

using ::testing::ElementsAre;

// Records what each operation received; the writes answer {"success":0}.
class FakeBackend : public Backend {
 public:
  Result<RaidCreateListResponse> GetRaidCreateList(const Context&) override {
    calls.push_back("create list");
    RaidCreateListResponse r;
    r.result.emplace();
    return r;
  }
  Result<RaidListResponse> GetRaidList(const Context&) override {
    calls.push_back("list");
    RaidListResponse r;
    r.result.emplace();
    return r;
  }
  Result<json::SDKNormalResponse> PostRaidAdd(const Context&, const RaidRecoverRequest& q) override {
    // Only path and member are logged, so the checkRaidPartition flag sent to /add/ does not
    // appear in the expected line.
    return Done("add " + q.path + " " + q.member_path);
  }
  Result<json::SDKNormalResponse> PostRaidAutoFix(const Context&) override { return Done("autofix"); }
  Result<RaidCreateResponse> PostRaidCreate(const Context&, const RaidCreateRequest& q) override {
    std::string what = "create " + q.level;
    for (const auto& p : q.device_paths) what += " " + p;
    calls.push_back(what);
    return Fail("没有足够的成员设备");
  }
  Result<json::SDKNormalResponse> PostRaidDelete(const Context&, const RaidDeleteRequest& q) override {
    // The mount path is bracketed so an empty one still shows.
    return Done("delete " + q.path + " [" + q.mount_path + "]");
  }
  Result<RaidDetailResponse> PostRaidDetail(const Context&, const RaidDetailRequest& q) override {
    calls.push_back("detail " + q.path);
    RaidDetailResponse r;
    r.result.emplace();
    return r;
  }
  Result<json::SDKNormalResponse> PostRaidRecover(const Context&, const RaidRecoverRequest& q) override {
    // " check" is appended only when checkRaidPartition decoded as true.
    return Done("recover " + q.path + " " + q.member_path + (q.check_raid_partition ? " check" : ""));
  }
  Result<json::SDKNormalResponse> PostRaidRemove(const Context&, const RaidRemoveRequest& q) override {
    return Done("remove " + q.path + " " + q.member_path);
  }
  std::vector<std::string> calls;

 private:
  // Every string field is empty, so the encoded reply is just {"success":0}; empty strings are
  // left out of the JSON.
  Result<json::SDKNormalResponse> Done(std::string what) {
    calls.push_back(std::move(what));
    return json::SDKNormalResponse{.detail = "", .error = "", .scope = "", .success = 0};
  }
};

struct RaidRoutesTest : ::testing::Test {
  void SetUp() override {
    RegisterRoutes(router, backend);
    ASSERT_TRUE(router.Err());
  }
  std::string Call(const std::string& method, const std::string& path, const std::string& body = "") {
    // The path is joined to the raid prefix; only the reply body is returned, not the status.
    return tl::testing::ServeRoute(router, method, "/cgi-bin/luci/orvane/raid" + path, body).body();
  }
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router{sessions.checker()};
  FakeBackend backend;
};

TEST_F(RaidRoutesTest, TheTableInItsOrder) {
  std::vector<std::string> got;
  // Registered() yields method and path pairs in registration order, so this checks the order of
  // the table as well as its contents.
  for (const auto& [method, path] : router.Registered()) got.push_back(method + " " + path);
  const std::string p = "/cgi-bin/luci/orvane/raid";
  EXPECT_THAT(got, ElementsAre("POST " + p + "/create/", "POST " + p + "/delete/", "POST " + p + "/add/",
                               "POST " + p + "/remove/", "POST " + p + "/detail/", "POST " + p + "/recover/",
                               "GET " + p + "/list/", "POST " + p + "/autofix/", "GET " + p + "/create/list/"));
}

TEST_F(RaidRoutesTest, BodiesReachTheOperations) {
  // "{}" decodes to an empty level and no device paths, so the backend logs "create " with a
  // trailing space and its error is returned.
  EXPECT_EQ(Call("POST", "/create/", "{}"), "{\"error\":\"没有足够的成员设备\",\"success\":-1000}\n");
  Call("POST", "/create/", R"({"level":"raid1","devicePaths":["/dev/sdb","/dev/sdc"]})");
  // The unknown key "members" is ignored.
  EXPECT_EQ(Call("POST", "/delete/", R"({"path":"/dev/md0","mountPath":"/mnt/r","members":["x"]})"),
            "{\"success\":0}\n");
  Call("POST", "/add/", R"({"path":"/dev/md0","memberPath":"/dev/sdd","checkRaidPartition":true})");
  Call("POST", "/remove/", R"({"path":"/dev/md0","memberPath":"/dev/sdc1"})");
  EXPECT_EQ(Call("POST", "/detail/", R"({"path":"/dev/md0"})"), "{\"result\":{}}\n");
  Call("POST", "/recover/", R"({"path":"/dev/md0","memberPath":"/dev/sdd","checkRaidPartition":true})");
  EXPECT_EQ(Call("GET", "/list/"), "{\"result\":{\"disks\":[]}}\n");
  // Any body or none.
  Call("POST", "/autofix/", "not json");
  EXPECT_EQ(Call("GET", "/create/list/"), "{\"result\":{\"members\":[]}}\n");
  EXPECT_THAT(backend.calls,
              ElementsAre("create ", "create raid1 /dev/sdb /dev/sdc", "delete /dev/md0 [/mnt/r]", "add /dev/md0 /dev/sdd",
                          "remove /dev/md0 /dev/sdc1", "detail /dev/md0", "recover /dev/md0 /dev/sdd check", "list",
                          "autofix", "create list"));
}

TEST_F(RaidRoutesTest, UndecodableBodiesRunNothing) {
  for (const char* path : {"/create/", "/delete/", "/add/", "/remove/", "/detail/", "/recover/"}) {
    // Only the six routes that decode a body are tried. An empty body fails inside the JSON
    // decoder, whose message is returned as the error.
    EXPECT_EQ(Call("POST", path, ""), "{\"error\":\"unexpected end of JSON input\",\"success\":-1000}\n") << path;
  }
  EXPECT_THAT(backend.calls, ::testing::IsEmpty());
}

}  // namespace
}  // namespace tl::raid
