/*
 * Turns the device group document into one device's effective policy at a given moment, reading
 * weekly schedules in local time. resolveDeviceGroupPolicy seeds the policy with the system
 * default and then runs applyGroupPolicy over the global layer, the device's groups in priority
 * order and the device's own policy; each layer overwrites the fields it sets. For every enabled
 * schedule, applyGroupPolicy asks groupScheduleActive whether it acts now and
 * nextGroupScheduleBoundary when it next changes, and it keeps the earliest boundary across all
 * layers. The collected managed aspects are cleaned at the end, and effectiveGroupPolicySignature
 * flattens the result into a comparable string.
 */
#include "devicepolicy/group_schedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "core/text.h"
#include "core/timefmt.h"

namespace tl::devicepolicy {
namespace {

using policystore::GroupPolicy;
using policystore::GroupSchedule;

constexpr int64_t kMinutesPerDay = 1440;

// Valid minutes are 0..1439; 1440, the end of a day written as a minute, is rejected, so a
// schedule using it is never active and has no boundary.
bool MinuteInDay(int64_t m) { return m >= 0 && m < kMinutesPerDay; }

// Sub-second precision is dropped before conversion; localtime_r fills the caller's struct instead
// of shared static storage.
std::tm LocalTm(SysTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm out{};
  localtime_r(&secs, &out);
  return out;
}

// The local calendar day `offset` days from `base`'s date, at `minute` of
// that day; mktime normalises the day and picks the offset in force.
SysTime LocalDayAt(const std::tm& base, int offset, int64_t minute) {
  std::tm x{};
  x.tm_year = base.tm_year;
  x.tm_mon = base.tm_mon;
  // The day may run past the month's end or below 1 (offset -1 on the 1st), e.g. January 31 + 1
  // normalises to February 1.
  x.tm_mday = base.tm_mday + offset;
  x.tm_hour = static_cast<int>(minute / 60);
  x.tm_min = static_cast<int>(minute % 60);
  x.tm_sec = 0;
  x.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&x));
}

// The weekday of the local date `offset` days from `base`'s (read at noon,
// which no summer-time change moves to another day).
int LocalWeekday(const std::tm& base, int offset) {
  std::tm x{};
  x.tm_year = base.tm_year;
  x.tm_mon = base.tm_mon;
  x.tm_mday = base.tm_mday + offset;
  x.tm_hour = 12;
  x.tm_isdst = -1;
  // The return value is ignored: the call is made only so mktime fills tm_wday for the normalised
  // date.
  std::mktime(&x);
  return x.tm_wday;
}

bool Lists(const GroupSchedule& s, int day) {
  return std::find(s.days.begin(), s.days.end(), day) != s.days.end();
}

void AddAspect(EffectiveGroupPolicy& p, const char* aspect) { p.managed.emplace_back(aspect); }

}  // namespace

bool groupScheduleActive(const GroupSchedule* s, SysTime t) {
  if (s == nullptr || !s->enabled || !MinuteInDay(s->start_minute) || !MinuteInDay(s->end_minute)) return false;
  const std::tm local = LocalTm(t);
  // Seconds are ignored, so 08:59:59 is minute 539 and still inside a window ending at 540.
  const int64_t m = local.tm_hour * 60 + local.tm_min;
  const int today = local.tm_wday;
  // Steps back one weekday without going negative: Sunday (0) gives Saturday (6).
  const int yesterday = (today + 6) % 7;
  // A same-day window runs from start (inclusive) to end (exclusive) on a listed day, e.g.
  // 480..1020 is active 08:00 through 16:59.
  if (s->end_minute > s->start_minute) return Lists(*s, today) && m >= s->start_minute && m < s->end_minute;
  // Over midnight: active from start to midnight on a listed day, or from midnight to end on the
  // day after a listed day. E.g. 1320..360 listed on Friday acts Friday from 22:00 and Saturday
  // before 06:00.
  return (Lists(*s, today) && m >= s->start_minute) || (Lists(*s, yesterday) && m < s->end_minute);
}

std::optional<SysTime> nextGroupScheduleBoundary(const GroupSchedule* s, SysTime t) {
  if (s == nullptr || !s->enabled || s->days.empty() || !MinuteInDay(s->start_minute) ||
      !MinuteInDay(s->end_minute)) {
    return std::nullopt;
  }
  // If no listed day is a real weekday, no offset in the loop below could ever match.
  if (std::none_of(s->days.begin(), s->days.end(), [](int64_t d) { return d >= 0 && d <= 6; })) return std::nullopt;
  const std::tm base = LocalTm(t);
  // Unlike groupScheduleActive's strict test, equal start and end count here as over midnight, so
  // the end falls on the next date, a full day after the start.
  const bool over_midnight = s->start_minute >= s->end_minute;
  std::optional<SysTime> best;
  // Only candidates strictly after t are kept, the smallest winning; a boundary exactly at t is
  // never returned.
  auto consider = [&](SysTime c) {
    if (c > t && (!best || c < *best)) best = c;
  };
  // From the day before (the end of yesterday's window over midnight) to a
  // week ahead.
  for (int offset = -1; offset <= 7; ++offset) {
    // Each offset's weekday is read from its actual date, so offset -1 is simply yesterday,
    // whatever the month.
    if (!Lists(*s, LocalWeekday(base, offset))) continue;
    consider(LocalDayAt(base, offset, s->start_minute));
    // An over-midnight end belongs to the next date: a Friday 22:00–06:00 window yields Friday
    // 22:00 and Saturday 06:00.
    consider(LocalDayAt(base, over_midnight ? offset + 1 : offset, s->end_minute));
  }
  return best;
}

// Each key a layer sets replaces what earlier layers set. Its aspect is appended to managed, which
// may gather duplicates until resolveDeviceGroupPolicy cleans it.
void applyGroupPolicy(EffectiveGroupPolicy& p, const GroupPolicy* layer, std::string_view name, SysTime t) {
  if (layer == nullptr) return;
  bool contributed = false;
  if (layer->access) {
    p.network_access = *layer->access;
    AddAspect(p, kAspectAccess);
    contributed = true;
  }
  if (layer->speed) {
    p.speed = *layer->speed;
    AddAspect(p, kAspectSpeed);
    contributed = true;
  }
  if (!layer->target_id.empty()) {
    p.target_id = layer->target_id;
    AddAspect(p, kAspectRoute);
    contributed = true;
  }
  if (layer->quota) {
    p.quota = *layer->quota;
    AddAspect(p, kAspectQuota);
    contributed = true;
  }
  if (layer->schedules) {
    for (const std::optional<GroupSchedule>& entry : *layer->schedules) {
      if (!entry || !entry->enabled) continue;
      const GroupSchedule& s = *entry;
      // next_schedule is carried across every layer applied to p, so it ends as the earliest
      // boundary of any enabled schedule anywhere, with next_schedule_at as its formatted local
      // time.
      if (auto next = nextGroupScheduleBoundary(&s, t); next && (!p.next_schedule || *next < *p.next_schedule)) {
        p.next_schedule = next;
        p.next_schedule_at = FormatLocalRFC3339Seconds(*next);
      }
      // Actions are matched exactly; any other action adds no aspect and never acts, though its
      // boundary was still counted above.
      const bool block = s.action == "block";
      const bool limit = s.action == "limit";
      // An inactive schedule still manages its aspect: when it ends, the
      // applier must put the aspect back.
      if (block) AddAspect(p, kAspectAccess);
      if (limit) AddAspect(p, kAspectSpeed);
      if (!groupScheduleActive(&s, t)) continue;
      if (block) {
        p.network_access = false;
        p.reasons.push_back("schedule:" + s.id);
        contributed = true;
      } else if (limit && s.speed) {
        p.speed = *s.speed;
        p.reasons.push_back("schedule:" + s.id);
        contributed = true;
      }
    }
  }
  if (contributed) p.sources.emplace_back(name);
}

EffectiveGroupPolicy resolveDeviceGroupPolicy(const policystore::DeviceGroupState& state, std::string_view device_id,
                                              SysTime t) {
  EffectiveGroupPolicy p;
  p.device_id = std::string(device_id);
  // "system_default" always heads sources, whether or not any layer contributes.
  p.sources.emplace_back("system_default");
  p.evaluated_at = FormatLocalRFC3339Seconds(t);
  if (state.global_policy) applyGroupPolicy(p, &*state.global_policy, "global", t);

  std::vector<const policystore::DeviceGroup*> groups;
  for (const policystore::DeviceGroup& g : state.groups) {
    // A group without a member list never applies.
    if (g.members && std::find(g.members->begin(), g.members->end(), device_id) != g.members->end()) {
      groups.push_back(&g);
    }
  }
  // The highest priority applies last and wins; among equals the greatest id.
  std::sort(groups.begin(), groups.end(), [](const auto* a, const auto* b) {
    // E.g. priorities 1 and 5 apply 1 then 5; two groups at priority 3 with ids "a" and "b" apply
    // "a" then "b", so "b"'s keys stand.
    return a->priority != b->priority ? a->priority < b->priority : a->id < b->id;
  });
  for (const policystore::DeviceGroup* g : groups) {
    applyGroupPolicy(p, g->policy ? &*g->policy : nullptr, "group:" + g->id, t);
  }
  if (auto it = state.device_policies.find(std::string(device_id)); it != state.device_policies.end()) {
    applyGroupPolicy(p, &it->second, "device", t);
  }

  std::vector<std::string> managed;
  for (const std::string& a : p.managed) {
    // Aspects that are blank after trimming are dropped.
    std::string_view trimmed = TrimSpace(a);
    if (!trimmed.empty()) managed.emplace_back(trimmed);
  }
  // A union with an empty list only sorts and deduplicates.
  p.managed = unionManaged(managed, {});
  return p;
}

std::vector<std::string> unionManaged(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Sorting must come first because std::unique removes only adjacent duplicates:
  // {"speed","access","speed"} sorts to {"access","speed","speed"} and ends as {"access","speed"}.
  std::vector<std::string> out = a;
  out.insert(out.end(), b.begin(), b.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string effectiveGroupPolicySignature(const EffectiveGroupPolicy& p) {
  // Comma-joined with no trailing separator; an empty list gives an empty string.
  auto join = [](const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      out += v[i];
    }
    return out;
  };
  return fmt::format("{}|{}:{}:{}|{}|{}:{}:{}:{}|{}|{}", p.network_access, p.speed.enabled, p.speed.upload_speed,
                     p.speed.download_speed, p.target_id, p.quota.enabled, p.quota.period, p.quota.limit_bytes,
                     p.quota.action, join(p.managed), join(p.reasons));
}

}  // namespace tl::devicepolicy
