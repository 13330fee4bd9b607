// Time texts: the whole-second UTC RFC 3339 form of state files and replies
// ("2026-03-01T08:15:30Z", which orders in time when compared as bytes), an
// RFC 3339 parser, and the short human form of durations ("35.2ms").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace tl {

// "2026-03-01T08:15:30Z": UTC, fraction dropped (rounded down).
std::string FormatUTCSeconds(SysTime t);
// The same; "" when there is no time (an unset sample time).
std::string FormatUTCSeconds(const std::optional<SysTime>& t);

// A parsed RFC 3339 time: the instant and the zone offset it was written with.
struct RFC3339Time {
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
  int offset_seconds = 0;  // east of UTC; 0 for "Z"
};

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)". Field ranges are
// checked (day within its month, hour 0-23, minute and second 0-59, offset
// hour 0-23 and minute 0-59); fraction digits beyond nanoseconds are dropped.
Result<RFC3339Time> ParseRFC3339(std::string_view text);

// Writes t again with whole seconds in its own offset ("Z" when 0).
std::string FormatRFC3339Seconds(const RFC3339Time& t);

// t with the offset of the process's local time zone at that instant (the
// zone of TZ or /etc/localtime; UTC when none is set).
RFC3339Time LocalRFC3339Time(SysTime t);

// "2026-03-01T16:15:30+08:00": t in local time, whole seconds (rounded
// down), with the offset in force at that instant ("Z" when 0). Two instants
// an hour apart at the end of summer time differ only in the offset.
std::string FormatLocalRFC3339Seconds(SysTime t);

// "2026-03-01T16:15:30.12+08:00": t in its own offset ("Z" when 0) with up to
// nine fraction digits, trailing zeros dropped and no "." when the fraction
// is zero. The form of journal "updatedAt" and audit "at" times.
std::string FormatRFC3339Nano(const RFC3339Time& t);
// The same for t in local time.
std::string FormatLocalRFC3339Nano(SysTime t);

// "0s", "850ns", "1.5µs", "35.2ms", "2.5s", "1m30s", "1h0m0s": the largest
// unit below one second, or h/m/s above it, trailing fraction zeros dropped.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace tl
