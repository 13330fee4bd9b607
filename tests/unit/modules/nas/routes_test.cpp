/*
 * Exercises the NAS route table through a router with a session checker and a fake backend. It
 * covers bodies reaching each operation, undecodable bodies, trailing-slash redirects, the
 * registered order of every route and the reply shapes. Serve prefixes each path with
 * /cgi-bin/luci/orvane and sends it through the shared route helper, while Call keeps only the
 * body. Most fake operations record what they received and then fail with "seen", so the recorded
 * list shows which operation a route reached and with which fields.
 */
#include "modules/nas/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/route_request.h"
#include "fakes/httpapi/fake_session_checker.h"
#include "json/json.h"

namespace tl::nas {
namespace {

using ::testing::ElementsAre;

// Records what each operation received; every answer is an error unless
// `ok`, so the reply shows the operation ran.
class FakeBackend : public Backend {
 public:
  // With ok set, it returns an empty result so the reply shows an empty disk list. Otherwise the
  // failure text becomes the reply's error.
  Result<NasDiskStatusResponse> GetNasDiskStatus(const Context&) override {
    if (!ok) return Fail("exit status 32");
    NasDiskStatusResponse r;
    r.result.emplace();
    return r;
  }
  Result<NasSandboxDisksResponse> GetNasSanboxDisks(const Context&) override { return Seen("sandbox disks"); }
  Result<NasSandboxStatusResponse> GetNasSanboxStatus(const Context&) override { return Seen("sandbox status"); }
  Result<NasServiceResponse> GetNasServiceStatus(const Context&) override {
    // Records a call only when ok is false; with ok set it answers an empty result instead.
    if (!ok) return Seen("service status");
    NasServiceResponse r;
    r.result.emplace();
    return r;
  }
  Result<NasBrinmoorEnableResponse> PostNasDiskBrinmoorEnable(const Context&) override {
    return Seen("brinmoor enable");
  }
  // Commit is the one action that succeeds. Its empty detail, error and scope are left out of the
  // reply, which is just success 0.
  Result<json::SDKNormalResponse> PostNasSanboxCommit(const Context&) override {
    calls.push_back("commit");
    return json::SDKNormalResponse{.detail = "", .error = "", .scope = "", .success = 0};
  }
  Result<json::SDKNormalResponse> PostNasSanboxExit(const Context&) override { return Seen("exit"); }
  Result<json::SDKNormalResponse> PostNasSanboxFormat(const Context&, const NasSandboxRequest& q) override {
    return Seen("sandbox format " + q.path);
  }
  Result<json::SDKNormalResponse> PostNasSanboxReset(const Context&) override { return Seen("reset"); }
  Result<NasDiskInitDiskResponse> PostNasDiskInit(const Context&, const NasDiskInitDiskRequest& q) override {
    return Seen("init " + q.name + " " + q.path);
  }
  Result<NasDiskInitDiskResponse> PostNasDiskInitRest(const Context&, const NasDiskInitDiskRequest& q) override {
    return Seen("initrest " + q.name + " " + q.path);
  }
  Result<NasDiskMountPointResponse> PostNasDiskMountPoint(const Context&, const NasDiskMountPointRequest& q) override {
    // With ok set, it answers a mount point without recording, so the reply body can be checked
    // whole.
    if (ok) return NasDiskMountPointResponse{.error = "", .result = {{.mountpoint = "/mnt/x"}}, .scope = "", .success = {}};
    return Seen("mountpoint " + q.path);
  }
  Result<NasDiskPartitionFormatResponse> PostNasDiskPartFormat(const Context&,
                                                               const NasDiskPartitionFormatRequest& q) override {
    return Seen("format " + q.path);
  }
  Result<NasDiskPartitionMountResponse> PostNasDiskPartMount(const Context&,
                                                             const NasDiskPartitionMountRequest& q) override {
    return Seen("mount " + q.uuid + " " + q.path + " [" + q.mount_point + "]");
  }
  bool ok = true;
  std::vector<std::string> calls;

 private:
  // Returns the failure so each caller can hand it straight back as its Result.
  std::unexpected<Error> Seen(std::string what) {
    calls.push_back(what);
    return Fail("seen");
  }
};

struct NasRoutesTest : ::testing::Test {
  void SetUp() override {
    RegisterRoutes(router, backend);
    ASSERT_TRUE(router.Err());
  }
  httpapi::Response Serve(const std::string& method, const std::string& path, const std::string& body = "") {
    return tl::testing::ServeRoute(router, method, "/cgi-bin/luci/orvane" + path, body);
  }
  std::string Call(const std::string& method, const std::string& path, const std::string& body = "") {
    return Serve(method, path, body).body();
  }
  // The router checks sessions through this fake, which knows the session id sid1.
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router{sessions.checker()};
  FakeBackend backend;
};

TEST_F(NasRoutesTest, DiskStatusRepliesWithItsListOrTheFailure) {
  // An empty list is still written.
  EXPECT_EQ(Call("GET", "/nas/disk/status/"), "{\"result\":{\"disks\":[]}}\n");
  backend.ok = false;
  // The failure reply has the error text and success -1000, with no scope field.
  EXPECT_EQ(Call("GET", "/nas/disk/status/"), "{\"error\":\"exit status 32\",\"success\":-1000}\n");
}

TEST_F(NasRoutesTest, SetUpBodiesReachTheOperations) {
  Call("POST", "/nas/disk/init/", R"({"name":"sdb","path":"/dev/sdb"})");
  // A missing path reaches the operation as empty, hence the trailing space in "initrest sdc ".
  Call("POST", "/nas/disk/initrest/", R"({"name":"sdc"})");
  Call("POST", "/nas/disk/partition/format", R"({"path":"/dev/sdb1"})");
  // The body key mountPoint maps to mount_point and keeps its surrounding spaces; nothing trims
  // it.
  Call("POST", "/nas/disk/partition/mount", R"({"uuid":"u1","path":"/dev/sdb1","mountPoint":" /mnt/a "})");
  EXPECT_THAT(backend.calls, ElementsAre("init sdb /dev/sdb", "initrest sdc ", "format /dev/sdb1",
                                         "mount u1 /dev/sdb1 [ /mnt/a ]"));
  EXPECT_EQ(Call("POST", "/nas/disk/mountpoint/", R"({"path":"/dev/sdb1"})"),
            "{\"result\":{\"mountpoint\":\"/mnt/x\"}}\n");
}

TEST_F(NasRoutesTest, UndecodableBodies) {
  // The expected error is taken from the JSON parser itself, so the test follows the parser's
  // wording.
  std::string decoder = json::Parse("not json").error().text();
  for (const char* path : {"/nas/disk/init/", "/nas/disk/mountpoint/", "/nas/disk/partition/format",
                           "/nas/disk/partition/mount", "/nas/sandbox/"}) {
    EXPECT_EQ(Call("POST", path, "not json"), "{\"error\":\"" + decoder + "\",\"success\":-1000}\n") << path;
  }
  // initrest answers a fixed message of its own instead of the parser's text.
  EXPECT_EQ(Call("POST", "/nas/disk/initrest/", "not json"), "{\"error\":\"获取参数失败\",\"success\":-1000}\n");
  // No undecodable body reaches the backend.
  EXPECT_THAT(backend.calls, ::testing::IsEmpty());
}

TEST_F(NasRoutesTest, PathsWithoutClosingSlashRedirectWithOne) {
  // Each request path ends in a slash that the registered route lacks, as the table test below
  // shows. All of them get 308, and none reaches the backend.
  for (const char* path : {"/nas/disk/partition/format/", "/nas/disk/partition/mount/", "/nas/brinmoor/enable/",
                           "/u/nas/brinmoor/enable/"}) {
    httpapi::Response w = Serve("POST", path, R"({"path":"/dev/sdb1"})");
    EXPECT_EQ(w.status(), 308) << path;
  }
  EXPECT_THAT(backend.calls, ::testing::IsEmpty());
}

TEST_F(NasRoutesTest, TheWholeTableInItsOrder) {
  std::vector<std::string> got;
  // Registered yields routes in registration order, so the expected list pins that order.
  for (const auto& [method, path] : router.Registered()) got.push_back(method + " " + path);
  const std::string p = "/cgi-bin/luci/orvane/";
  // There are seventeen routes. The u/ prefix twins three of them, and nas/sandbox/ appears once
  // for POST and once for GET.
  EXPECT_THAT(got, ElementsAre("GET " + p + "nas/service/status/", "GET " + p + "u/nas/service/status/",
                               "GET " + p + "nas/disk/status/", "POST " + p + "nas/disk/init/",
                               "POST " + p + "nas/disk/mountpoint/", "POST " + p + "nas/disk/initrest/",
                               "POST " + p + "nas/disk/partition/format", "POST " + p + "nas/disk/partition/mount",
                               "POST " + p + "nas/brinmoor/enable", "POST " + p + "u/nas/brinmoor/enable",
                               "POST " + p + "nas/sandbox/", "POST " + p + "nas/sandbox/commit/",
                               "POST " + p + "u/nas/sandbox/commit/", "POST " + p + "nas/sandbox/exit/",
                               "POST " + p + "nas/sandbox/reset/", "GET " + p + "nas/sandbox/disks/",
                               "GET " + p + "nas/sandbox/"));
}

TEST_F(NasRoutesTest, SandboxAndFileServiceRowsReachTheirOperations) {
  // Twins reach one operation; the action routes read no body.
  EXPECT_EQ(Call("POST", "/nas/sandbox/commit/", "not json"), "{\"success\":0}\n");
  EXPECT_EQ(Call("POST", "/u/nas/sandbox/commit/"), "{\"success\":0}\n");
  Call("POST", "/nas/sandbox/exit/", "not json");
  Call("POST", "/nas/sandbox/reset/");
  Call("POST", "/nas/brinmoor/enable", "not json");
  Call("POST", "/u/nas/brinmoor/enable");
  // One path, two methods, two operations.
  Call("GET", "/nas/sandbox/");
  Call("POST", "/nas/sandbox/", R"({"path":"/dev/sdb1"})");
  Call("GET", "/nas/sandbox/disks/");
  // The service status route writes the fake's empty result: brinmoor and webdav empty, sambas
  // null.
  EXPECT_EQ(Call("GET", "/u/nas/service/status/"), "{\"result\":{\"brinmoor\":{},\"sambas\":null,\"webdav\":{}}}\n");
  // GET nas/sandbox/ reaches the sandbox status operation, and POST reaches sandbox format with
  // the body's path. Service status is absent from the list because ok is set.
  EXPECT_THAT(backend.calls, ElementsAre("commit", "commit", "exit", "reset", "brinmoor enable", "brinmoor enable",
                                         "sandbox status", "sandbox format /dev/sdb1", "sandbox disks"));
}

}  // namespace
}  // namespace tl::nas
