/*
 * Checks the speed-stats JSON builders: the all-devices list takes each host's first sample,
 * history rows carry whole-second times plus the slot count, and LAN sampler hosts convert into
 * hosts whose samples keep slot order. Responses are encoded to JSON text through one helper, so
 * every check compares exact bytes.
 */
#include <gtest/gtest.h>

#include "json/record.h"
#include "traffic/speed_stats.h"

namespace tl::traffic::speedstats {
namespace {

using namespace std::chrono_literals;

template <class T>
std::string JSON(const T& v) {
  // An encode failure yields the error text instead of JSON, so the mismatch shows in the failure
  // message rather than ending the test.
  auto s = json::Encode(json::ToValue(v));
  return s ? *s : s.error().text();
}

TEST(SpeedStats, AllDevicesFromEachHostsFirstSample) {
  const SysTime t(1'767'225'600s);
  std::vector<Host> hosts = {
      {"192.168.1.20", {{t, t + 3s, 1'500, 0}, {t - 3s, t, 7, 7}}},
      {"192.168.1.30", {}},  // no finished slot yet: left out
      {"fd00::10", {{t, t + 3s, 0, 999}}},
  };
  // A zero speed drops its numeric field but keeps the formatted string, as "0 B/s" shows for both
  // directions.
  EXPECT_EQ(JSON(BuildAllDeviceResponse(hosts)),
            R"({"result":[{"downloadSpeedStr":"0 B/s","ip":"192.168.1.20","uploadSpeed":1500,"uploadSpeedStr":"1.5 KB/s"},)"
            R"({"downloadSpeed":999,"downloadSpeedStr":"999 B/s","ip":"fd00::10","uploadSpeedStr":"0 B/s"}]})");
  EXPECT_EQ(JSON(BuildAllDeviceResponse({{"192.168.1.30", {}}})), R"({"result":null})");
}

TEST(SpeedStats, HistoryInWholeSeconds) {
  // The 900 ms fraction is dropped: startTime is 1767225600, and the second item's zero upload
  // leaves its field out.
  const SysTime t = SysTime(1'767'225'600s) + 900ms;
  EXPECT_EQ(JSON(BuildHistoryResponse({{t, t + 3s, 10, 0}, {t + 3s, t + 6s, 0, 0}}, 12)),
            R"({"result":{"items":[{"endTime":1767225603,"startTime":1767225600,"uploadSpeed":10},)"
            R"({"endTime":1767225606,"startTime":1767225603}],"slots":12}})");
  EXPECT_EQ(JSON(BuildHistoryResponse({}, 12)), R"({"result":{"items":[],"slots":12}})");
}

TEST(SpeedStats, FromLanHostsKeepsSlotOrder) {
  const SysTime t(1'767'225'600s);
  // The fifth and sixth fields become upload and download: slot b gives 7 and 8.
  auto a = std::make_shared<const NetworkStatisticsItem>(NetworkStatisticsItem{t, t + 3s, 0, 0, 5, 6, {}});
  auto b = std::make_shared<const NetworkStatisticsItem>(NetworkStatisticsItem{t + 3s, t + 6s, 0, 0, 7, 8, {}});
  auto hosts = FromLanHosts({LanHostRet{"192.168.1.10", {a, b}, 0, 0, 0, {}}});
  ASSERT_EQ(hosts.size(), 1u);
  ASSERT_EQ(hosts[0].samples.size(), 2u);
  EXPECT_EQ(hosts[0].samples[1].upload_speed, 7);
  EXPECT_EQ(hosts[0].samples[1].download_speed, 8);
  EXPECT_EQ(hosts[0].samples[1].start_time, t + 3s);
}

}  // namespace
}  // namespace tl::traffic::speedstats
