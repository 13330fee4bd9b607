// What the device group document means for one device at one moment: weekly
// schedules read in local time, the layers resolved into one effective
// policy, and the signature that tells whether a device needs applying again.
//
//   EffectiveGroupPolicy p = resolveDeviceGroupPolicy(state, "mac:aa:bb:cc:dd:ee:ff", now);
//   if (effectiveGroupPolicySignature(p) != last) applier.Apply(ctx, p);
//
// Everything is read in the process's local zone (TZ or /etc/localtime):
// the minute of the day is hour * 60 + minute (seconds ignored), weekday 0 is
// Sunday. Days are built from the local calendar date, never by adding 24
// hours, so a window keeps its wall-clock times across a summer-time change;
// a boundary in a skipped hour falls where the C library's mktime puts it
// (the first instant after the gap).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "devicepolicy/device_groups_records.h"
#include "policystore/device_group_records.h"

namespace tl::devicepolicy {

// Whether the schedule acts at t. Never for an absent or disabled schedule
// or a minute outside 0..1439. A window whose end is not after its start runs
// over midnight: its part after midnight belongs to the listed day before.
bool groupScheduleActive(const policystore::GroupSchedule* schedule, SysTime t);

// The earliest start or end of the schedule's windows strictly after t,
// looking from the day before t's date to seven days after it. None for an
// absent or disabled schedule, no days, a minute out of range or no day
// within 0..6.
std::optional<SysTime> nextGroupScheduleBoundary(const policystore::GroupSchedule* schedule, SysTime t);

// Applies one layer named `name` to p at t: its fixed keys, then its enabled
// schedules in list order (an inactive one still adds its aspect and its next
// boundary). The name joins "sources" only when a fixed key set something or
// an active schedule acted. An absent layer does nothing.
void applyGroupPolicy(EffectiveGroupPolicy& p, const policystore::GroupPolicy* layer, std::string_view name,
                      SysTime t);

// The effective policy of one device: the system default, the global layer,
// the groups that list the device (priority ascending, equal priorities by
// id ascending: the last applied wins), then the device's own policy.
// "managed" ends trimmed, unique and ascending.
EffectiveGroupPolicy resolveDeviceGroupPolicy(const policystore::DeviceGroupState& state, std::string_view device_id,
                                              SysTime t);

// "networkAccess|speed enabled:up:down|targetId|quota enabled:period:limit:action|managed|reasons",
// e.g. "false|false:0:0|default|false::0:|access|schedule:night". Sources
// and times are not part of it.
std::string effectiveGroupPolicySignature(const EffectiveGroupPolicy& p);

// The union of two managed lists, unique and ascending.
std::vector<std::string> unionManaged(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace tl::devicepolicy
