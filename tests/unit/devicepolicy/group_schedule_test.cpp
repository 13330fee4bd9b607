/*
 * Tests the weekly group schedules and the resolution of a device's effective group policy. The
 * tests check when a schedule is active, its next boundary, how layers are stacked and how the
 * result is written out. Local reads a wall-clock text in whatever zone the enclosing ZoneScope
 * has set, so each test enters its zone before calling Local. Schedule builds an enabled schedule,
 * and only "limit" gets a speed. Group resolution is checked for the order of its layers, for
 * schedule reasons and boundaries, and for the JSON record and signature string.
 */
#include "devicepolicy/group_schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "common/zone_scope.h"
#include "core/timefmt.h"
#include "json/json.h"

namespace tl::devicepolicy {
namespace {

using policystore::DeviceGroup;
using policystore::DeviceGroupState;
using policystore::GroupPolicy;
using policystore::GroupSchedule;
using policystore::GroupSpeedPolicy;
using ::testing::ElementsAre;
using tl::testing::ZoneScope;

constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";  // summer time from 2026-03-29 02:00

// A local wall-clock time "YYYY-MM-DD HH:MM" in the current zone.
SysTime Local(const char* text) {
  // Zeroing the struct leaves the seconds at 0, so every instant falls on a whole minute.
  std::tm tm{};
  EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min), 5)
      << text;
  // struct tm counts years from 1900 and months from 0. For example, "2026-03-04" is stored as
  // tm_year 126 and tm_mon 2.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // A value of -1 lets mktime decide whether summer time is in force at that wall-clock time, so
  // the same text works on either side of the change.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

GroupSchedule Schedule(std::vector<int64_t> days, int64_t start, int64_t end, std::string action = "block",
                       std::string id = "s") {
  GroupSchedule s{.id = std::move(id), .enabled = true, .days = std::move(days), .start_minute = start,
                  .end_minute = end, .action = std::move(action), .speed = std::nullopt};
  // The speeds 2 and 8 are the values that the active-limit case in
  // SchedulesActiveInactiveAndDisabled expects.
  if (s.action == "limit") s.speed = GroupSpeedPolicy{.enabled = true, .upload_speed = 2, .download_speed = 8};
  return s;
}

// 2026-03-02 is a Monday; 2026-03-04 a Wednesday; 2026-03-08 a Sunday.
TEST(GroupSchedule, ActiveAndNextBoundaryInTwoZones) {
  // Days run from 0 for Sunday to 6 for Saturday, and times are minutes after midnight: 1320 is
  // 22:00 and 360 is 06:00. A start later than the end makes the window run past midnight into the
  // next day.
  const GroupSchedule night = Schedule({1}, 1320, 360);        // Monday 22:00 to Tuesday 06:00
  // On Monday at 05:00 this schedule is active through its Sunday window, which is why the
  // night_sun case differs from the matching night case.
  const GroupSchedule night_sun = Schedule({0, 1}, 1320, 360);  // also from Sunday night
  const GroupSchedule saturday = Schedule({6}, 1380, 60);       // Saturday 23:00 to 01:00
  const GroupSchedule work = Schedule({3}, 480, 1020);          // Wednesday 08:00 to 17:00
  const GroupSchedule no_day = Schedule({7, 9}, 480, 1020);     // outside 0..6 (never validated)
  GroupSchedule disabled = work;
  disabled.enabled = false;
  struct Case {
    const GroupSchedule* s;
    const char* at;
    bool active;
    const char* next;  // nullptr: no boundary
  } cases[] = {
      {&night, "2026-03-02 22:00", true, "2026-03-03 06:00"},
      {&night, "2026-03-03 05:59", true, "2026-03-03 06:00"},
      {&night, "2026-03-03 06:00", false, "2026-03-09 22:00"},
      {&night, "2026-03-02 05:00", false, "2026-03-02 22:00"},
      {&night_sun, "2026-03-02 05:00", true, "2026-03-02 06:00"},
      {&saturday, "2026-03-08 00:30", true, "2026-03-08 01:00"},
      {&work, "2026-03-04 08:00", true, "2026-03-04 17:00"},
      {&work, "2026-03-04 12:00", true, "2026-03-04 17:00"},
      // Strictly after: at the end the next boundary is a week on.
      {&work, "2026-03-04 17:00", false, "2026-03-11 08:00"},
      {&no_day, "2026-03-04 12:00", false, nullptr},
      {&disabled, "2026-03-04 12:00", false, nullptr},
      {nullptr, "2026-03-04 12:00", false, nullptr},
  };
  // Inputs and expected boundaries are both read in the current zone, so one table of wall-clock
  // times fits both the fixed zone and the one with summer time.
  for (const char* tz : {"UTC0", kCentralEurope}) {
    ZoneScope zone(tz);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tz) + " " + c.at);
      EXPECT_EQ(groupScheduleActive(c.s, Local(c.at)), c.active);
      std::optional<SysTime> next = nextGroupScheduleBoundary(c.s, Local(c.at));
      if (c.next == nullptr) {
        EXPECT_FALSE(next);
      } else {
        ASSERT_TRUE(next);
        // Comparing formatted local strings makes a mismatch print readable times instead of raw
        // instants.
        EXPECT_EQ(FormatLocalRFC3339Seconds(*next), FormatLocalRFC3339Seconds(Local(c.next)));
      }
    }
  }
}

// Boundaries are local dates and minutes: across the spring change the
// wall-clock times stay, so the instants move by 23 hours, not 24.
TEST(GroupSchedule, BoundariesAcrossSummerTimeKeepTheirWallClock) {
  ZoneScope zone(kCentralEurope);
  const GroupSchedule sunday = Schedule({0}, 480, 1020);
  auto next = nextGroupScheduleBoundary(&sunday, Local("2026-03-28 12:00"));
  ASSERT_TRUE(next);
  // From Saturday noon, the next boundary is Sunday's 08:00 start, which falls after the change
  // and so shows the +02:00 offset.
  EXPECT_EQ(FormatLocalRFC3339Seconds(*next), "2026-03-29T08:00:00+02:00");
  const GroupSchedule night = Schedule({6}, 1320, 360);  // Saturday night, over the change
  next = nextGroupScheduleBoundary(&night, Local("2026-03-28 23:00"));
  ASSERT_TRUE(next);
  // The Saturday-night window ends at 06:00 local time even though the night is one hour shorter.
  EXPECT_EQ(FormatLocalRFC3339Seconds(*next), "2026-03-29T06:00:00+02:00");
  // At 05:30 after the change, the window that began before the change is still active.
  EXPECT_TRUE(groupScheduleActive(&night, Local("2026-03-29 05:30")));
}

DeviceGroup Group(std::string id, int64_t priority, std::vector<std::string> members, GroupPolicy policy) {
  return DeviceGroup{.id = id, .name = id, .priority = priority, .members = std::move(members),
                     .policy = std::move(policy)};
}

// Layers are stacked from the system default, through groups by rising priority, to the device's
// own policy, and the last target set wins. Groups with equal priority keep their listed order, so
// for d2 "b" follows "a" and supplies the target.
TEST(GroupResolution, LayersInPrecedenceOrder) {
  ZoneScope zone("UTC0");
  const SysTime wed_noon = Local("2026-03-04 12:00");
  DeviceGroupState state;
  state.groups = {Group("low", 1, {"d1", "d2"}, {.target_id = "custom:aaaaaaaaaaaa"}),
                  Group("high", 5, {"d1"}, {.target_id = "custom:bbbbbbbbbbbb"}),
                  Group("a", 3, {"d2"}, {.target_id = "custom:cccccccccccc"}),
                  Group("b", 3, {"d2", "d3"}, {.target_id = "custom:dddddddddddd"})};
  // A device's own policy comes after every group, so "self" beats group b for d3.
  state.device_policies["d3"] = GroupPolicy{.target_id = "self"};
  struct Case {
    const char* device;
    const char* target;
    std::vector<std::string> sources;
  } cases[] = {
      {"d1", "custom:bbbbbbbbbbbb", {"system_default", "group:low", "group:high"}},
      {"d2", "custom:dddddddddddd", {"system_default", "group:low", "group:a", "group:b"}},
      {"d3", "self", {"system_default", "group:b", "device"}},
      {"d4", "default", {"system_default"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EffectiveGroupPolicy p = resolveDeviceGroupPolicy(state, c.device, wed_noon);
    EXPECT_EQ(p.target_id, c.target);
    EXPECT_EQ(p.sources, c.sources);
    // "route" is managed only when some layer beyond the system default supplied a target. d4
    // belongs to no group and stays on "default" with nothing managed.
    EXPECT_EQ(p.managed, (c.sources.size() > 1 ? std::vector<std::string>{"route"} : std::vector<std::string>{}));
  }
}

TEST(GroupResolution, SchedulesActiveInactiveAndDisabled) {
  ZoneScope zone("UTC0");
  const SysTime wed_noon = Local("2026-03-04 12:00");
  DeviceGroupState state;
  // A global block now, against a group's access true.
  GroupPolicy global{.schedules = std::vector<std::optional<GroupSchedule>>{Schedule({3}, 600, 900, "block", "noon")}};
  // The global block covers Wednesday 10:00 to 15:00, so at noon it is active and its end at 15:00
  // becomes the next boundary.
  state.global_policy = global;
  // This disabled schedule spans almost the whole Wednesday but changes neither access nor the
  // boundary.
  GroupSchedule off = Schedule({3}, 0, 1439, "block", "off");
  off.enabled = false;
  state.groups = {Group("g", 1, {"d1"}, {.access = true, .schedules = std::vector<std::optional<GroupSchedule>>{off}})};
  EffectiveGroupPolicy p = resolveDeviceGroupPolicy(state, "d1", wed_noon);
  EXPECT_TRUE(p.network_access) << "the group's fixed key overrides the global schedule";
  EXPECT_THAT(p.reasons, ElementsAre("schedule:noon"));
  EXPECT_THAT(p.sources, ElementsAre("system_default", "global", "group:g"));
  EXPECT_THAT(p.managed, ElementsAre("access"));
  EXPECT_EQ(p.next_schedule_at, "2026-03-04T15:00:00Z") << "the disabled schedule adds no boundary";

  // An inactive "limit" alone manages speed and sets the boundary, but adds
  // no source.
  DeviceGroupState later;
  // Thursday 01:00 to 02:00. At Wednesday noon it is inactive, so no speed is set yet, but its
  // start still sets the next boundary.
  later.device_policies["d2"] = GroupPolicy{
      .schedules = std::vector<std::optional<GroupSchedule>>{Schedule({4}, 60, 120, "limit", "thu")}};
  p = resolveDeviceGroupPolicy(later, "d2", wed_noon);
  EXPECT_THAT(p.managed, ElementsAre("speed"));
  EXPECT_THAT(p.sources, ElementsAre("system_default"));
  EXPECT_TRUE(p.reasons.empty());
  EXPECT_FALSE(p.speed.enabled);
  EXPECT_EQ(p.next_schedule_at, "2026-03-05T01:00:00Z");
  // Active, it sets the speed and names itself.
  p = resolveDeviceGroupPolicy(later, "d2", Local("2026-03-05 01:30"));
  EXPECT_EQ(p.speed, (GroupSpeedPolicy{.enabled = true, .upload_speed = 2, .download_speed = 8}));
  EXPECT_THAT(p.reasons, ElementsAre("schedule:thu"));
  EXPECT_THAT(p.sources, ElementsAre("system_default", "device"));
}

TEST(GroupResolution, RecordAndSignature) {
  // This zone has a fixed +08:00 offset, which the evaluatedAt field shows.
  ZoneScope zone("<+08>-8");
  DeviceGroupState state;
  state.groups = {Group("g", 1, {"d1"}, {.access = false})};
  const SysTime t = Local("2026-03-04 10:15");
  EffectiveGroupPolicy p = resolveDeviceGroupPolicy(state, "d1", t);
  EXPECT_EQ(json::ToValue(p).dump(),
            R"({"deviceId":"d1","networkAccess":false,"speed":{"enabled":false,"uploadSpeed":0,"downloadSpeed":0},)"
            R"("targetId":"default","quota":{"enabled":false,"period":"","limitBytes":0,"action":""},)"
            R"("managed":["access"],"sources":["system_default","group:g"],"reasons":[],)"
            R"("evaluatedAt":"2026-03-04T10:15:00+08:00"})");
  p.reasons = {"schedule:night"};
  // The fields are separated by '|' in this order: access, speed as enabled:up:down, target, quota
  // as enabled:period:limit:action, managed, and reasons.
  EXPECT_EQ(effectiveGroupPolicySignature(p), "false|false:0:0|default|false::0:|access|schedule:night");
}

}  // namespace
}  // namespace tl::devicepolicy
