// The LAN control routes of the real `serve` on the simulated router: the
// inventory list, adding a device by MAC, and the replies of the envelope
// when the body or the session is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace lancontrol_test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kDevices = "/cgi-bin/luci/orvane/lanctrl/v2/devices/";

class LanControlE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sandbox::ServedRouter::Start();
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
  }
  std::optional<sandbox::ServedRouter> router_;
};

// The list is read from the router's leases and neighbour table; a device
// added by MAC before it was ever seen is listed as "never_seen" and kept in
// the manual devices file.
TEST_F(LanControlE2E, ListAndAddByMac) {
  auto list = router_->AuthedGet(kDevices);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->status, 200);
  auto v = json::Parse(list->body);
  ASSERT_TRUE(v) << list->body;
  std::vector<std::string> ids;
  for (const auto& d : (*v)["result"]["devices"]) ids.push_back(d["deviceId"].get<std::string>());
  EXPECT_THAT(ids, ::testing::Contains("mac:3c:22:fb:12:34:56")) << list->body;
  EXPECT_FALSE(v->contains("success")) << "success 0 is left out";

  auto added = router_->AuthedPost(kDevices, R"({"mac":"02:AA:bb:00:00:01","alias":"printer"})");
  ASSERT_TRUE(added) << added.error().text();
  ASSERT_EQ(added->status, 200);
  EXPECT_THAT(added->body, HasSubstr(R"("deviceId":"mac:02:aa:bb:00:00:01")"));
  EXPECT_THAT(added->body, HasSubstr(R"("presenceState":"never_seen")"));
  auto file = router_->sandbox().ReadFile("/etc/tessalune/manual-devices.json");
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_THAT(*file, HasSubstr("02:aa:bb:00:00:01"));
}

// The envelope's error replies, byte for byte.
TEST_F(LanControlE2E, ErrorReplies) {
  struct Case {
    const char* method;
    const char* body;
    bool session;
    const char* reply;
  } cases[] = {
      {"POST", "{", true, R"({"error":"invalid manual device request","success":-1000})"},
      {"POST", R"({"mac":5})", true, R"({"error":"invalid manual device request","success":-1000})"},
      {"POST", R"({"mac":"01:00:5e:00:00:01"})", true,
       R"({"error":"a valid unicast MAC address is required","success":-1000})"},
      {"GET", "", false, R"({"success":-1001})"},
      {"POST", R"({"mac":"02:00:00:00:00:02"})", false, R"({"success":-1001})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body);
    std::vector<std::string> headers;
    if (c.session) headers.push_back("X-Forwarded-Sid: e2esession01");
    auto r = router_->Request(c.method, kDevices, c.body, headers);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, std::string(c.reply) + "\n");
  }
  // Nothing was added by the refused calls.
  EXPECT_FALSE(router_->sandbox().ReadFile("/etc/tessalune/manual-devices.json"));
}

// A profile change runs as a journalled task: committed once, replayed for
// the same key without touching the profile again, refused before the
// journal for a bad action; the shared journal file holds the one record.
TEST_F(LanControlE2E, ProfileChangeIsJournalled) {
  constexpr const char* kProfile = "/cgi-bin/luci/orvane/lanctrl/v2/device-profile/";
  const std::string device = "mac:3c:22:fb:12:34:56";
  auto post = [&](const std::string& body) {
    auto r = router_->AuthedPost(kProfile, body);
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return json::Value();
    EXPECT_EQ(r->status, 200);
    auto v = json::Parse(r->body);
    EXPECT_TRUE(v) << r->body;
    return v ? *v : json::Value();
  };
  const std::string change =
      R"({"deviceId":")" + device + R"(","idempotencyKey":"e2e-1","action":"patch","alias":"Printer"})";

  json::Value first = post(change);
  EXPECT_EQ(first["result"]["changed"], true) << first.dump();
  EXPECT_EQ(first["result"]["profile"]["alias"], "Printer") << first.dump();
  EXPECT_EQ(first["result"]["transaction"],
            json::Parse(R"({"task":"profile","idempotencyKey":"e2e-1","stage":"verify","status":"committed"})").value());
  auto profiles = router_->sandbox().ReadFile("/etc/tessalune/device-profiles.json");
  ASSERT_TRUE(profiles) << profiles.error().text();

  json::Value replay = post(change);
  EXPECT_EQ(replay["result"]["changed"], false) << replay.dump();
  EXPECT_EQ(replay["result"]["transaction"],
            json::Parse(R"({"task":"profile","idempotencyKey":"e2e-1","stage":"verify","status":"committed","replayed":true})")
                .value());
  EXPECT_EQ(replay["result"]["profile"]["alias"], "Printer");

  json::Value refused = post(R"({"deviceId":")" + device + R"(","idempotencyKey":"e2e-2","action":"remove"})");
  EXPECT_EQ(refused["result"]["error"],
            json::Parse(R"({"code":"validation_failed","message":"unsupported device profile action"})").value());
  EXPECT_EQ(refused["result"]["transaction"],
            json::Parse(R"({"task":"profile","idempotencyKey":"e2e-2","stage":"validate","status":"rejected"})").value());
  EXPECT_EQ(router_->sandbox().ReadFile("/etc/tessalune/device-profiles.json").value_or(""), *profiles);

  auto read = router_->AuthedGet(std::string(kProfile) + "?deviceId=mac%3A3c%3A22%3Afb%3A12%3A34%3A56");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_THAT(read->body, HasSubstr(R"("alias":"Printer")"));

  auto file = router_->sandbox().ReadFile("/etc/tessalune/task-transactions-v1.json");
  ASSERT_TRUE(file) << file.error().text();
  auto journal = json::Parse(*file);
  ASSERT_TRUE(journal) << *file;
  const std::string key = std::string("profile") + '\0' + "e2e-1";
  EXPECT_EQ((*journal)["order"], json::Value::array({key})) << *file;
  EXPECT_EQ((*journal)["records"][key]["stage"], "verify") << *file;
  EXPECT_EQ((*journal)["records"][key]["status"], "committed") << *file;
  EXPECT_THAT(*file, HasSubstr(R"("profile\u0000e2e-1")"));
}

}  // namespace
}  // namespace lancontrol_test
}  // namespace tl
