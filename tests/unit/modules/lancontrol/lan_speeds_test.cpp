/*
 * Tests the LAN speed readers and the global speed-limit switch against two doubles. The sampler
 * double answers from a host list, filters it by IP and keeps only the newest slot when asked for
 * speed only. The settings double records each Apply request and returns a reply the test can
 * swap. The all-devices reader must turn each host's newest slot into one row with formatted rate
 * strings, and answer a null result for no data, no sampler or an ended context. The one-device
 * reader must require an IP and return the whole history. The switch is checked for its defaults,
 * its fixed provider and how refusals and module errors come back.
 */
#include "modules/lancontrol/lan_speeds.h"

#include <gtest/gtest.h>

#include <chrono>

#include "json/json.h"
#include "json/record.h"
#include "modules/lancontrol/speed_limit_switch.h"

namespace tl::lancontrol {
namespace {

using std::chrono::seconds;

// Builds one three-second slot that starts at `start` seconds; for example Slot(100, 999, 1) runs
// from 100 to 103 with tx 999 and rx 1. The item is shared as const, so copied hosts point at the
// same slot objects.
traffic::SlotRef Slot(int64_t start, int64_t tx, int64_t rx) {
  return std::make_shared<const traffic::NetworkStatisticsItem>(traffic::NetworkStatisticsItem{
      .start_time = SysTime(seconds(start)), .end_time = SysTime(seconds(start + 3)), .tx_avg = tx, .rx_avg = rx});
}

// Answers like the sampler: the asked host (or all), newest slot only or all
// of them; an ended context gets no hosts, as the sampler gives it.
struct SamplerDouble {
  // hosts is what the double answers from; asked keeps every (ip, speed_only) pair in call order,
  // so a test can check how a reader asked, such as once with an empty IP and speed-only true.
  std::vector<traffic::LanHostRet> hosts;
  std::vector<std::pair<std::string, bool>> asked;
  LanSpeedSampler Fn() {
    // The lambda captures this, so the double must outlive every sampler it hands out; each test
    // keeps its double alive across all of its calls.
    return [this](const Context& ctx, std::string_view ip, bool speed_only) {
      asked.emplace_back(std::string(ip), speed_only);
      traffic::LanStatsSnapshot snap;
      // An ended context gives a snapshot that carries only the context error and no hosts, before
      // any filtering is done.
      if (ctx.Err()) {
        snap.err = *ctx.Err();
        return snap;
      }
      for (const auto& h : hosts) {
        // An empty ip selects every host; otherwise only exact matches pass.
        if (!ip.empty() && h.ip != ip) continue;
        traffic::LanHostRet r = h;
        // Speed-only keeps just the last item, the newest one; a host with no items still has none
        // and is passed on empty.
        if (speed_only && !r.items.empty()) r.items = {r.items.back()};
        snap.hosts.push_back(r);
      }
      return snap;
    };
  }
};

// Encodes a reply through its JSON value so that expected strings compare the whole text, with
// keys in the order the encoder writes them.
std::string Text(const auto& reply) { return *json::Encode(json::ToValue(reply)); }

TEST(LanSpeeds, AllDevicesNewestSlotAndNeverFails) {
  SamplerDouble s;
  Context bg = Context::Background();
  // No hosts, a host with no finished slot yet, no sampler at all.
  EXPECT_EQ(Text(GetSpeedsForAllDevice(bg, s.Fn())), R"({"result":null})");
  // A host with no finished slot produces no row, so the result stays null rather than becoming an
  // empty list.
  s.hosts = {{.ip = "192.168.1.30"}};
  EXPECT_EQ(Text(GetSpeedsForAllDevice(bg, s.Fn())), R"({"result":null})");
  EXPECT_EQ(Text(GetSpeedsForAllDevice(bg, LanSpeedSampler())), R"({"result":null})");
  // Only the newest slot counts: the older slot's rx of 1 is ignored, so download is 1500, shown
  // as "1.5 KB/s", and upload 999, shown as "999 B/s"; the host without slots again adds nothing.
  s.hosts = {{.ip = "192.168.1.20", .items = {Slot(100, 999, 1), Slot(103, 999, 1500)}},
             {.ip = "192.168.1.30"}};
  s.asked.clear();
  EXPECT_EQ(Text(GetSpeedsForAllDevice(bg, s.Fn())),
            R"({"result":[{"downloadSpeed":1500,"downloadSpeedStr":"1.5 KB/s","ip":"192.168.1.20",)"
            R"("uploadSpeed":999,"uploadSpeedStr":"999 B/s"}]})");
  // Exactly one call is made: all hosts, speed only.
  EXPECT_EQ(s.asked, (std::vector<std::pair<std::string, bool>>{{"", true}}));
  // A cancelled request answers the empty result.
  Context ended = Context::WithCancel(bg);
  ended.Cancel();
  EXPECT_EQ(Text(GetSpeedsForAllDevice(ended, s.Fn())), R"({"result":null})");
}

TEST(LanSpeeds, OneDeviceHistory) {
  SamplerDouble s;
  Context bg = Context::Background();
  // An empty request is refused before the sampler is ever asked.
  Result<NetworkStatisticsResponse> none = GetSpeedsForOneDevice(bg, s.Fn(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "IP is required");
  EXPECT_TRUE(s.asked.empty());
  // An address the sampler does not know, and no sampler.
  EXPECT_EQ(Text(*GetSpeedsForOneDevice(bg, s.Fn(), {.ip = "10.0.0.9"})), R"({"result":{"items":[],"slots":12}})");
  EXPECT_EQ(Text(*GetSpeedsForOneDevice(bg, LanSpeedSampler(), {.ip = "10.0.0.9"})),
            R"({"result":{"items":[],"slots":12}})");
  // Twelve kept slots, oldest first; a 0 rate leaves its key out.
  traffic::LanHostRet h{.ip = "192.168.1.20"};
  // Slot i starts at 1000+3i with tx i and rx 10i, so slot 0 has both rates at zero and slot 11
  // runs from 1033 to 1036 with 11 up and 110 down.
  for (int i = 0; i < 12; ++i) h.items.push_back(Slot(1000 + 3 * i, i, 10 * i));
  s.hosts = {h};
  s.asked.clear();
  json::Value v = json::ToValue(*GetSpeedsForOneDevice(bg, s.Fn(), {.ip = "192.168.1.20"}));
  EXPECT_EQ(s.asked, (std::vector<std::pair<std::string, bool>>{{"192.168.1.20", false}}));
  ASSERT_EQ(v["result"]["items"].size(), 12u);
  EXPECT_EQ(*json::Encode(v["result"]["items"][0]), R"({"endTime":1003,"startTime":1000})");
  EXPECT_EQ(*json::Encode(v["result"]["items"][11]),
            R"({"downloadSpeed":110,"endTime":1036,"startTime":1033,"uploadSpeed":11})");
  EXPECT_EQ(v["result"]["slots"], 12);
  // A good reply has no success field at all.
  EXPECT_FALSE(v.contains("success"));
}

// The settings module as the switch sees it.
struct SettingsDouble final : ratelimit::RateLimitSettingsModule {
  // Plan always fails, so a test would notice if the switch planned instead of applying.
  Result<ratelimit::RateLimitSettingsResponse> Plan(const Context&, const ratelimit::RateLimitSettingsRequest&) override {
    return Fail("not planned by the switch");
  }
  Result<ratelimit::RateLimitSettingsResponse> Apply(const Context&,
                                                     const ratelimit::RateLimitSettingsRequest& req) override {
    got.push_back(req);
    return reply;
  }
  std::vector<ratelimit::RateLimitSettingsRequest> got;
  // Every Apply returns this value; tests replace it with a refusal or a plain failure.
  Result<ratelimit::RateLimitSettingsResponse> reply = ratelimit::RateLimitSettingsResponse{};
};

TEST(SpeedLimitSwitch, DefaultsProviderAndRefusals) {
  SettingsDouble module;
  Context bg = Context::Background();
  // With only enabled given, the switch fills in upload 200, download 2000 and a fixed provider,
  // and leaves the version and idempotency key empty.
  ASSERT_TRUE(EnableSpeedLimit(bg, &module, {.enabled = true}));
  ASSERT_EQ(module.got.size(), 1u);
  EXPECT_EQ(module.got[0].settings,
            (ratelimit::RateLimitSettings{.enabled = true, .uploadSpeed = 200, .downloadSpeed = 2000, .provider = "eqos"}));
  EXPECT_EQ(module.got[0].expectedVersion, "");
  EXPECT_EQ(module.got[0].idempotencyKey, "");
  // Given speeds pass, negatives too; "provider" of the request is not read.
  ASSERT_TRUE(EnableSpeedLimit(bg, &module, {.downloadSpeed = -5, .uploadSpeed = 30, .provider = "bandix"}));
  EXPECT_EQ(module.got[1].settings,
            (ratelimit::RateLimitSettings{.enabled = false, .uploadSpeed = 30, .downloadSpeed = -5, .provider = "eqos"}));

  // A refusal fails with its message alone; a module error as it came.
  ratelimit::RateLimitSettingsResponse refused;
  // A response whose result holds an error counts as a refusal; the switch fails with that error's
  // message alone and drops its code.
  refused.result.emplace().error = models::DevicePolicyError{"validation_failed", "upload speed must be positive"};
  module.reply = refused;
  Result<WriteReply> r = EnableSpeedLimit(bg, &module, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "upload speed must be positive");
  module.reply = Fail("journal unavailable");
  r = EnableSpeedLimit(bg, &module, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "journal unavailable");
  // A null module fails without anything being called.
  EXPECT_FALSE(EnableSpeedLimit(bg, nullptr, {}));
}

}  // namespace
}  // namespace tl::lancontrol
