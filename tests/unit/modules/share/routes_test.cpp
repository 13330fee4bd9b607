// The sharing routes over a recording Backend: the table, the decoding of
// each body shape, and the replies.
#include "modules/share/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/route_request.h"
#include "fakes/httpapi/fake_session_checker.h"

namespace tl::share {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every fake write returns this reply, and the tests expect it to encode as {"success":0}. So the
// empty detail, error and scope strings are left out of the JSON, and kCodeOK travels as 0.
json::SDKNormalResponse Done() { return {.detail = "", .error = "", .scope = "", .success = json::kCodeOK}; }

// Each getter returns a fixed reply. Each POST appends one line to calls that spells out the
// request it received, so a test can check the route's JSON decoding by comparing strings. Setting
// fail makes GetShareWebdavConfig and PostShareUserUpdate return errors.
class FakeBackend : public Backend {
 public:
  // Two switches are on and two are off. The Replies test shows that only the true booleans and
  // the non-empty strings reach the JSON.
  Result<ShareProtocolSambaResponse> GetShareSambaConfig(const Context&) override {
    ShareProtocolSambaResponse r;
    r.result = ShareProtocolSambaConfig{.allow_legacy = false,
                                        .description = "d",
                                        .disable_netbios = true,
                                        .enable_macos_compatible = false,
                                        .workgroup = "WG"};
    return r;
  }
  // The first service has one user whose ro and rw are both false; the second has no users. The
  // expected reply drops that user's false flags but keeps the second service's empty users array
  // as [].
  Result<ShareServiceListResponse> GetShareServiceList(const Context&) override {
    ShareServiceListResponse r;
    r.result.emplace().services = {
        {.name = "media",
         .path = "/mnt/data/media",
         .samba = true,
         .users = {{.ro = false, .rw = false, .user_name = "alice"}},
         .webdav = false},
        {.name = "docs", .path = "/mnt/data/docs", .samba = false, .users = {}, .webdav = true}};
    return r;
  }
  // emplace makes an empty result rather than none, which is why the reply is
  // {"result":{"users":[]}}.
  Result<ShareUserListResponse> GetShareUserList(const Context&) override {
    ShareUserListResponse r;
    r.result.emplace();
    return r;
  }
  Result<ShareProtocolWebdavResponse> GetShareWebdavConfig(const Context&) override {
    // The error is returned before any reply is built. The route sends it back with HTTP 200 as
    // {"error":...,"success":-1000}.
    if (fail) return Fail("reading config file failed");
    ShareProtocolWebdavResponse r;
    r.result.emplace();
    return r;
  }
  Result<json::SDKNormalResponse> PostShareSambaConfig(const Context&, const ShareProtocolSambaConfig& q) override {
    // The three booleans are appended as digits, in the order allow_legacy, disable_netbios,
    // enable_macos_compatible. For example, "101" means legacy on, netbios not disabled, macOS
    // compatibility on.
    calls.push_back("samba " + q.workgroup + "/" + q.description + " " + std::to_string(q.allow_legacy) +
                    std::to_string(q.disable_netbios) + std::to_string(q.enable_macos_compatible));
    return Done();
  }
  Result<json::SDKNormalResponse> PostShareServiceCreate(const Context&, const ShareServiceCreateRequest& q) override {
    std::string users;
    // Each user entry is an optional. A null entry prints " null"; any other prints " name", then
    // ":ro" and/or ":rw" for each flag that is set. The list [alice ro, null, bob rw] becomes "
    // alice:ro null bob:rw".
    for (const auto& u : q.users)
      users += u ? " " + u->user_name + (u->ro ? ":ro" : "") + (u->rw ? ":rw" : "") : " null";
    calls.push_back("create " + q.name + " " + q.path + " " + std::to_string(q.samba) + std::to_string(q.webdav) +
                    users);
    return Done();
  }
  Result<json::SDKNormalResponse> PostShareServiceDelete(const Context&, const ShareServicDeleteRequest& q) override {
    calls.push_back("delete " + q.name);
    return Done();
  }
  Result<json::SDKNormalResponse> PostShareServiceUpdate(const Context&, const ShareServiceCreateRequest& q) override {
    calls.push_back("update " + q.name);
    return Done();
  }
  Result<json::SDKNormalResponse> PostShareUserCreate(const Context&, const ShareUserCreateRequest& q) override {
    calls.push_back("user create " + q.user_name + " " + q.password);
    return Done();
  }
  Result<json::SDKNormalResponse> PostShareUserDelete(const Context&, const ShareUserDeleteRequest& q) override {
    calls.push_back("user delete " + q.user_name);
    return Done();
  }
  Result<json::SDKNormalResponse> PostShareUserUpdate(const Context&, const ShareUserCreateRequest& q) override {
    // The call is recorded before fail is checked, so a refused update still leaves a line in
    // calls.
    calls.push_back("user update " + q.user_name + " " + q.password);
    if (fail) return Fail("user not found");
    return Done();
  }
  Result<json::SDKNormalResponse> PostShareWebdavConfig(const Context&, const ShareProtocolWebdavConfig& q) override {
    calls.push_back("webdav " + std::to_string(q.port));
    return Done();
  }
  bool fail = false;
  std::vector<std::string> calls;
};

// Registers every share route on a router whose fake session checker accepts only the session id
// "sid1".
struct ShareRoutesTest : ::testing::Test {
  void SetUp() override {
    RegisterRoutes(router, backend);
    ASSERT_TRUE(router.Err());
  }
  // Every reply is expected to have HTTP status 200, refusals included, because outcomes are
  // carried in the body's success code. The prefix is added here, so tests pass paths relative to
  // kRoutePrefix.
  std::string Call(const std::string& method, const std::string& path, const std::string& body = "",
                   bool session = true) {
    httpapi::Response w =
        tl::testing::ServeRoute(router, method, std::string(kRoutePrefix) + path, body, session ? "sid1" : nullptr);
    EXPECT_EQ(w.status(), 200) << path;
    return w.body();
  }
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router{sessions.checker()};
  FakeBackend backend;
};

TEST_F(ShareRoutesTest, TheWholeTableInItsOrderAndEveryRouteNeedsASession) {
  std::vector<std::string> got;
  // Registered() gives the (method, path) pairs in registration order, and ElementsAre checks that
  // exact order, so adding or moving a route fails this test.
  for (const auto& [method, path] : router.Registered()) got.push_back(method + " " + path);
  const std::string p = std::string(kRoutePrefix);
  EXPECT_THAT(
      got, ElementsAre("GET " + p + "/user/list/", "POST " + p + "/user/create/", "POST " + p + "/user/update/",
                       "POST " + p + "/user/delete/", "GET " + p + "/service/list/", "POST " + p + "/service/create/",
                       "POST " + p + "/service/update/", "POST " + p + "/service/delete/",
                       "GET " + p + "/protocol/webdav/", "POST " + p + "/protocol/webdav/",
                       "GET " + p + "/protocol/samba/", "POST " + p + "/protocol/samba/"));
  // Each route, called with a body but without a session, must answer with success -1001 and never
  // reach the backend, as the check below confirms.
  for (const auto& [method, path] : router.Registered()) {
    // The router's paths include the prefix, and Call adds it again, so it is cut off here.
    EXPECT_EQ(Call(method, path.substr(p.size()), "{}", false), "{\"success\":-1001}\n") << method << " " << path;
  }
  EXPECT_THAT(backend.calls, IsEmpty());
}

TEST_F(ShareRoutesTest, BodiesDecodeIntoTheirShapes) {
  // Keys match in any case.
  EXPECT_EQ(Call("POST", "/user/update/", R"({"USERNAME":"alice","Password":"new"})"), "{\"success\":0}\n");
  // These calls only feed the backend; they are checked all at once through calls at the end.
  Call("POST", "/user/create/", R"({"userName":"bob","password":"pw"})");
  Call("POST", "/user/delete/", R"({"userName":"bob"})");
  // samba is true and webdav is missing, so the record shows "10". The null array entry survives
  // decoding as an empty optional.
  Call(
      "POST", "/service/create/",
      R"({"name":"media","path":"/mnt/data/media","samba":true,"users":[{"userName":"alice","ro":true},null,{"userName":"bob","rw":true}]})");
  Call("POST", "/service/update/", R"({"name":"media"})");
  Call("POST", "/service/delete/", R"({"name":"media"})");
  // The route does no range check: -1 reaches the backend and is recorded as "webdav -1".
  Call("POST", "/protocol/webdav/", R"({"port":-1})");
  Call("POST", "/protocol/samba/",
       R"({"workgroup":"WG","description":"d","allowLegacy":true,"enableMacosCompatible":true})");
  // There is one record per POST, in call order; the samba line "101" comes from allowLegacy and
  // enableMacosCompatible being true and disableNetbios being missing.
  EXPECT_THAT(backend.calls, ElementsAre("user update alice new", "user create bob pw", "user delete bob",
                                         "create media /mnt/data/media 10 alice:ro null bob:rw", "update media",
                                         "delete media", "webdav -1", "samba WG/d 101"));
}

TEST_F(ShareRoutesTest, UndecodableBodiesStopBeforeTheOperation) {
  for (const char* path : {"/user/create/", "/user/update/", "/user/delete/", "/service/create/", "/service/update/",
                           "/service/delete/", "/protocol/webdav/", "/protocol/samba/"}) {
    // An empty body fails JSON decoding. The decoder's own message comes back with success -1000,
    // and the backend is never called.
    EXPECT_EQ(Call("POST", path, ""), "{\"error\":\"unexpected end of JSON input\",\"success\":-1000}\n") << path;
  }
  // A JSON string where port needs a number is also a decoding error.
  EXPECT_THAT(Call("POST", "/protocol/webdav/", R"({"port":"80"})"), ::testing::HasSubstr("\"success\":-1000"));
  EXPECT_THAT(backend.calls, IsEmpty());
}

TEST_F(ShareRoutesTest, Replies) {
  // An empty result encodes its list as [] rather than leaving it out.
  EXPECT_EQ(Call("GET", "/user/list/"), "{\"result\":{\"users\":[]}}\n");
  EXPECT_EQ(Call("GET", "/service/list/"),
            "{\"result\":{\"services\":[{\"name\":\"media\",\"path\":\"/mnt/data/media\",\"samba\":true,"
            "\"users\":[{\"userName\":\"alice\"}]},{\"name\":\"docs\",\"path\":\"/mnt/data/docs\",\"users\":[],"
            "\"webdav\":true}]}}\n");
  EXPECT_EQ(Call("GET", "/protocol/webdav/"), "{\"result\":{}}\n");
  EXPECT_EQ(Call("GET", "/protocol/samba/"),
            "{\"result\":{\"description\":\"d\",\"disableNetbios\":true,\"workgroup\":\"WG\"}}\n");
  // Backend errors from both a GET and a POST come back in the same error-and--1000 form as
  // decoding errors.
  backend.fail = true;
  EXPECT_EQ(Call("GET", "/protocol/webdav/"), "{\"error\":\"reading config file failed\",\"success\":-1000}\n");
  EXPECT_EQ(Call("POST", "/user/update/", R"({"userName":"x","password":"y"})"),
            "{\"error\":\"user not found\",\"success\":-1000}\n");
}

}  // namespace
}  // namespace tl::share
