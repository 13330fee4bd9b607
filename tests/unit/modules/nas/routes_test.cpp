#include "modules/nas/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/httpapi/fake_session_checker.h"
#include "json/json.h"

namespace tl::nas {
namespace {

using ::testing::ElementsAre;

// Records what each operation received; every answer is an error unless
// `ok`, so the reply shows the operation ran.
class FakeBackend : public Backend {
 public:
  Result<NasDiskStatusResponse> GetNasDiskStatus(const Context&) override {
    if (!ok) return Fail("exit status 32");
    NasDiskStatusResponse r;
    r.result.emplace();
    return r;
  }
  Result<NasDiskInitDiskResponse> PostNasDiskInit(const Context&, const NasDiskInitDiskRequest& q) override {
    return Seen("init " + q.name + " " + q.path);
  }
  Result<NasDiskInitDiskResponse> PostNasDiskInitRest(const Context&, const NasDiskInitDiskRequest& q) override {
    return Seen("initrest " + q.name + " " + q.path);
  }
  Result<NasDiskMountPointResponse> PostNasDiskMountPoint(const Context&, const NasDiskMountPointRequest& q) override {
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
    httpapi::Request r;
    r.method = method;
    r.path = r.target = "/cgi-bin/luci/orvane" + path;
    r.header.Set("X-Forwarded-Sid", "sid1");
    r.body = body;
    httpapi::Response w;
    router.Serve(r, w);
    return w;
  }
  std::string Call(const std::string& method, const std::string& path, const std::string& body = "") {
    return Serve(method, path, body).body();
  }
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router;
  FakeBackend backend;
};

TEST_F(NasRoutesTest, DiskStatusRepliesWithItsListOrTheFailure) {
  // An empty list is still written.
  EXPECT_EQ(Call("GET", "/nas/disk/status/"), "{\"result\":{\"disks\":[]}}\n");
  backend.ok = false;
  EXPECT_EQ(Call("GET", "/nas/disk/status/"), "{\"error\":\"exit status 32\",\"success\":-1000}\n");
}

TEST_F(NasRoutesTest, SetUpBodiesReachTheOperations) {
  Call("POST", "/nas/disk/init/", R"({"name":"sdb","path":"/dev/sdb"})");
  Call("POST", "/nas/disk/initrest/", R"({"name":"sdc"})");
  Call("POST", "/nas/disk/partition/format", R"({"path":"/dev/sdb1"})");
  Call("POST", "/nas/disk/partition/mount", R"({"uuid":"u1","path":"/dev/sdb1","mountPoint":" /mnt/a "})");
  EXPECT_THAT(backend.calls, ElementsAre("init sdb /dev/sdb", "initrest sdc ", "format /dev/sdb1",
                                         "mount u1 /dev/sdb1 [ /mnt/a ]"));
  EXPECT_EQ(Call("POST", "/nas/disk/mountpoint/", R"({"path":"/dev/sdb1"})"),
            "{\"result\":{\"mountpoint\":\"/mnt/x\"}}\n");
}

TEST_F(NasRoutesTest, UndecodableBodies) {
  std::string decoder = json::Parse("not json").error().text();
  for (const char* path : {"/nas/disk/init/", "/nas/disk/mountpoint/", "/nas/disk/partition/format",
                           "/nas/disk/partition/mount"}) {
    EXPECT_EQ(Call("POST", path, "not json"), "{\"error\":\"" + decoder + "\",\"success\":-1000}\n") << path;
  }
  EXPECT_EQ(Call("POST", "/nas/disk/initrest/", "not json"), "{\"error\":\"获取参数失败\",\"success\":-1000}\n");
  EXPECT_THAT(backend.calls, ::testing::IsEmpty());
}

TEST_F(NasRoutesTest, PartitionPathsHaveNoClosingSlash) {
  for (const char* path : {"/nas/disk/partition/format/", "/nas/disk/partition/mount/"}) {
    httpapi::Response w = Serve("POST", path, R"({"path":"/dev/sdb1"})");
    EXPECT_EQ(w.status(), 308) << path;
  }
  EXPECT_THAT(backend.calls, ::testing::IsEmpty());
}

}  // namespace
}  // namespace tl::nas
