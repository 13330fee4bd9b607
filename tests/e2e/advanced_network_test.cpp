// The network audit log, its webhook and the advanced network view on the
// real `serve` in the simulated router: devices the list shows are
// announced once, a quota change is recorded and reaches the loopback webhook
// receiver under a pseudonym, and no reply ever carries the webhook's URL or
// the installation's secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace advanced_network_test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDevices = "/cgi-bin/luci/orvane/lanctrl/v2/devices/";
constexpr const char* kAdvanced = "/cgi-bin/luci/orvane/lanctrl/v2/advanced-network/";
constexpr const char* kWebhook = "/cgi-bin/luci/orvane/lanctrl/v2/network-webhook/";
constexpr const char* kQuota = "/cgi-bin/luci/orvane/lanctrl/v2/traffic-quota/";
constexpr const char* kProbe = "/cgi-bin/luci/orvane/lanctrl/v2/management-probe/";
constexpr const char* kHookURL = "http://127.0.0.1/cgi-bin/webhook?token=e2e-t0ken";

class AdvancedNetworkE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sandbox::ServedRouter::Start({.serve_env = {"TZ=UTC"}});
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
  }
  json::Value Get(const std::string& path) { return Decoded(router_->AuthedGet(path)); }
  json::Value Post(const std::string& path, const std::string& body) {
    return Decoded(router_->AuthedPost(path, body));
  }
  // The reply's JSON; every body is kept for the leak check.
  json::Value Decoded(const Result<sandbox::HttpReply>& r) {
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return {};
    replies_ += r->body;
    auto v = json::Parse(r->body);
    EXPECT_TRUE(v) << r->body;
    return v ? *v : json::Value();
  }
  std::optional<sandbox::ServedRouter> router_;
  std::string replies_;  // every reply body, for the leak check
};

TEST_F(AdvancedNetworkE2E, InventoryQuotaAndWebhook) {
  json::Value list = Get(kDevices);
  std::multiset<std::string> listed;
  for (const auto& d : list["result"]["devices"]) listed.insert(d["deviceId"].get<std::string>());
  ASSERT_FALSE(listed.empty()) << list;

  json::Value view = Get(kAdvanced);
  std::multiset<std::string> announced;
  for (const auto& e : view["result"]["events"]) {
    EXPECT_EQ(e["action"], "new_device") << e;
    announced.insert(e["deviceId"].get<std::string>());
  }
  EXPECT_EQ(announced, listed);
  EXPECT_EQ(view["result"]["eventLimit"], 512);
  EXPECT_EQ(view["result"]["capabilities"].size(), 7u);
  EXPECT_EQ(view["result"]["capabilities"]["connection_insights"]["state"], "not_installed");
  EXPECT_EQ(view["result"]["webhook"], json::Value::parse(R"({"enabled":false,"events":null})"));

  // Seen again: nothing new.
  Get(kDevices);
  EXPECT_EQ(Get(kAdvanced)["result"]["events"].size(), listed.size());

  json::Value hook = Post(kWebhook, std::string(R"({"enabled":true,"url":")") + kHookURL +
                                        R"(","events":["policy_changed","policy_changed"]})");
  EXPECT_EQ(hook, json::Value::parse(R"({"result":{"capabilities":null,"events":[],"eventLimit":512,)"
                                     R"("webhook":{"enabled":true,"url":"configured","events":["policy_changed"]}}})"));
  json::Value refused = Post(kWebhook, R"({"enabled":true,"url":"ftp://x/","events":["new_device"]})");
  EXPECT_EQ(refused["result"]["error"]["message"], "webhook URL must be an HTTP(S) URL without embedded credentials");

  const std::string device = "mac:3c:22:fb:12:34:56";
  // A refused change records nothing; the accepted one records one event.
  json::Value no_action = Post(kQuota, R"({"deviceId":")" + device + R"(","enabled":true,"period":"daily"})");
  EXPECT_TRUE(no_action["result"].contains("error")) << no_action;
  json::Value quota =
      Post(kQuota, R"({"deviceId":")" + device + R"(","enabled":true,"period":"daily","limitBytes":1000,"action":"notify"})");
  EXPECT_FALSE(quota["result"].contains("error")) << quota;
  json::Value mine = Get(std::string(kAdvanced) + "?deviceId=" + "mac%3A3c%3A22%3Afb%3A12%3A34%3A56");
  ASSERT_GE(mine["result"]["events"].size(), 1u) << mine;
  const json::Value& changed = mine["result"]["events"][0];
  EXPECT_EQ(changed["resource"], "traffic_quota");
  EXPECT_EQ(changed["action"], "policy_changed");
  EXPECT_EQ(changed["state"], "success");
  EXPECT_EQ(changed["deviceId"], device);
  int quota_events = 0;
  for (const auto& e : mine["result"]["events"]) {
    EXPECT_EQ(e["deviceId"], device);
    quota_events += e["resource"] == "traffic_quota";
  }
  EXPECT_EQ(quota_events, 1);

  // The receiver gets the change under a pseudonym.
  std::string delivered;
  for (int i = 0; i < 100 && delivered.empty(); ++i) {
    auto calls = router_->Calls();
    ASSERT_TRUE(calls) << calls.error().text();
    for (const auto& c : *calls) {
      if (c.tool == "webhook" && c.argv.size() == 3) delivered = c.argv[2];
    }
    if (delivered.empty()) std::this_thread::sleep_for(100ms);
  }
  auto body = json::Parse(delivered);
  ASSERT_TRUE(body) << "no delivery: " << delivered;
  EXPECT_EQ((*body)["action"], "policy_changed");
  EXPECT_THAT((*body)["deviceId"].get<std::string>(), ::testing::MatchesRegex("device_[0-9a-f]{20}"));
  EXPECT_EQ((*body)["id"], changed["id"]);

  // A refused probe is a reply of its own and records nothing.
  json::Value probe = Post(kProbe, R"({"deviceId":")" + device + R"(","address":"8.8.8.8","scheme":"http","port":80})");
  EXPECT_EQ(probe, json::Value::parse(R"({"result":{"reachable":false,"durationMs":0,"error":)"
                                      R"({"code":"validation_failed","message":"address must be a private LAN IP"}}})"));

  auto file = router_->sandbox().ReadFile("/etc/tessalune/network-audit.json");
  ASSERT_TRUE(file) << file.error().text();
  auto stored = json::Parse(*file);
  ASSERT_TRUE(stored) << *file;
  const std::string secret = (*stored)["webhookSecret"].get<std::string>();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ((*stored)["webhook"]["url"], kHookURL);
  EXPECT_THAT(replies_, Not(HasSubstr(secret)));
  EXPECT_THAT(replies_, Not(HasSubstr("e2e-t0ken")));
  EXPECT_THAT(delivered, Not(HasSubstr(secret)));
}

}  // namespace
}  // namespace advanced_network_test
}  // namespace tl
