// The LAN control area's second-generation routes on the real `serve` in the
// simulated router (TZ=UTC): calls with the fixture's session below a base
// path, the files the routes leave and the init-script calls they make.
//
//   class FloatingGatewayE2E : public e2e::LanControlV2Test {};
//   TEST_F(FloatingGatewayE2E, Applies) {
//     json::Value got = Call("POST", "floating-gateway/apply/", body);
//     EXPECT_THAT(InitCalls("/etc/init.d/skavel"), ElementsAre("reload"));
//     EXPECT_EQ(CountOf(File("/etc/config/skavel"), "option"), 5);
//   }
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "sandbox/client/served_router.h"

namespace tl::e2e {

inline constexpr const char* kLanControlV2Base = "/cgi-bin/luci/orvane/lanctrl/v2/";

// How often `what` occurs in `text`, overlapping matches counted.
inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LanControlV2Test : public ::testing::Test {
 protected:
  explicit LanControlV2Test(std::string base = kLanControlV2Base) : base_(std::move(base)) {}

  void SetUp() override {
    auto r = sandbox::ServedRouter::Start({.serve_env = {"TZ=UTC"}});
    ASSERT_TRUE(r) << r.error().text();
    router_.emplace(std::move(*r));
  }
  // The reply body of a GET or POST; a transport failure or a status other
  // than 200 fails the test and gives "".
  std::string Raw(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = method == "GET" ? router_->AuthedGet(base_ + path) : router_->AuthedPost(base_ + path, body);
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << r->body;
    return r->body;
  }
  json::Value Call(const std::string& method, const std::string& path, const std::string& body = "") {
    std::string text = Raw(method, path, body);
    auto v = json::Parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
  }
  std::string File(const char* path) { return router_->sandbox().ReadFile(path).value_or(""); }
  // The inventory's id of the device with this MAC (as the list writes it).
  std::string DeviceId(const std::string& mac) {
    json::Value list = Call("GET", "devices/");
    for (const auto& d : list["result"]["devices"]) {
      if (d["mac"] == mac) return d["deviceId"].template get<std::string>();
    }
    ADD_FAILURE() << "no device with " << mac;
    return "";
  }
  // The first argument of each call of `tool` since the last look; the
  // sandbox's record is cleared.
  std::vector<std::string> InitCalls(const std::string& tool) {
    auto out = sandbox::FirstArgsOf(router_->Calls().value_or(std::vector<sandbox::RecordedCall>{}), tool);
    EXPECT_TRUE(router_->sandbox().ClearCalls());
    return out;
  }
  // The firewall, uci, reload_config and service event calls since the last
  // look, as "program arguments"; the record is cleared.
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const auto& c : router_->Calls().value_or(std::vector<sandbox::RecordedCall>{})) {
      const bool event = c.tool == "ubus" && c.argv.size() > 2 && c.argv[0] == "call" && c.argv[2] == "event";
      if (c.tool != "uci" && c.tool != "reload_config" && c.tool != "/etc/init.d/firewall" && !event) continue;
      out.push_back(sandbox::CallLine(c));
    }
    EXPECT_TRUE(router_->sandbox().ClearCalls());
    return out;
  }

  // The line of a package's "config.change" event among Commands().
  static std::string Event(const std::string& package) {
    return R"(ubus call service event {"type":"config.change", "data":{"package":")" + package + "\"}}";
  }

  std::optional<sandbox::ServedRouter> router_;

 private:
  std::string base_;
};

}  // namespace tl::e2e
