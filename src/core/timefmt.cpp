/*
 * Converts between system-clock instants and RFC 3339 or duration texts. Every time formatter ends
 * in FormatSecondsWithOffset, which receives a time already shifted into the zone it will be
 * written in and only splits it into fields and appends the zone suffix. The fractional forms then
 * splice their digits in just before that suffix. ParseRFC3339 checks a fixed-width layout field
 * by field with ReadNumber and subtracts the written offset to reach the instant. LocalRFC3339Time
 * asks the C library for the local zone's offset at an instant, which the local formatters then
 * use.
 */
#include "core/timefmt.h"

#include <fmt/format.h>

#include <time.h>

#include <cstdint>

namespace tl {
namespace {

using namespace std::chrono;

// local must already include offset_seconds; nothing here converts it.
std::string FormatSecondsWithOffset(sys_seconds local, int offset_seconds) {
  sys_days date = floor<days>(local);
  year_month_day ymd(date);
  hh_mm_ss<seconds> tod(local - date);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    // Seconds within the offset are dropped: -19800 gives off 19800, 19800/3600 = 5 and
    // 19800/60%60 = 30, so "-05:30"; an offset of 3661 would print "+01:01".
    out += fmt::format("{}{:02}:{:02}", offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

// Reads s[pos, pos+len) as decimal digits within [lo, hi].
bool ReadNumber(std::string_view s, size_t pos, size_t len, int lo, int hi, int& out) {
  if (pos + len > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + len; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// Pads frac to the given width and then strips trailing zeros, so frac must be below 10 to the
// power digits: 120000000 with 9 digits becomes ".12", and 0 strips to nothing, so no "." is
// written.
void AppendFraction(std::string& out, uint64_t frac, int digits) {
  std::string f = fmt::format("{:0{}}", frac, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  if (!f.empty()) {
    out += '.';
    out += f;
  }
}

}  // namespace

std::string FormatUTCSeconds(SysTime t) { return FormatSecondsWithOffset(floor<seconds>(t), 0); }

std::string FormatUTCSeconds(const std::optional<SysTime>& t) {
  return t ? FormatUTCSeconds(*t) : std::string();
}

Result<RFC3339Time> ParseRFC3339(std::string_view text) {
  auto bad = [&] { return Fail("cannot parse \"" + std::string(text) + "\" as an RFC 3339 time"); };
  std::string_view s = text;
  int y, mo, d, h, mi, sec;
  // Twenty bytes is the nineteen fixed date and time bytes plus at least one zone byte.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return bad();
  }
  if (!ReadNumber(s, 0, 4, 0, 9999, y) || !ReadNumber(s, 5, 2, 1, 12, mo) ||
      !ReadNumber(s, 11, 2, 0, 23, h) || !ReadNumber(s, 14, 2, 0, 59, mi) ||
      !ReadNumber(s, 17, 2, 0, 59, sec)) {
    return bad();
  }
  // The day's upper bound is the real last day of that month, so 2024-02-29 passes and 2023-02-29
  // fails.
  year_month_day_last last(year(y), month_day_last(month(static_cast<unsigned>(mo))));
  if (!ReadNumber(s, 8, 2, 1, static_cast<int>(static_cast<unsigned>(last.day())), d)) return bad();
  s.remove_prefix(19);

  int64_t nanos = 0;
  // A "." must be followed by a digit to count as a fraction; a bare "." stays in s and then fails
  // the zone check.
  if (s.size() >= 2 && s[0] == '.' && s[1] >= '0' && s[1] <= '9') {
    size_t n = 1;
    int64_t scale = 100000000;
    // The first digit weighs 10^8 ns; after nine digits scale has reached 0 by integer division,
    // so any further digits add nothing.
    for (; n < s.size() && s[n] >= '0' && s[n] <= '9'; ++n) {
      nanos += (s[n] - '0') * scale;
      scale /= 10;
    }
    s.remove_prefix(n);
  }

  int offset = 0;
  // Only an exact "Z" or a six-byte "+hh:mm"/"-hh:mm" remains valid; a lower-case "z" or trailing
  // text fails.
  if (s != "Z") {
    int oh, om;
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':' || !ReadNumber(s, 1, 2, 0, 23, oh) ||
        !ReadNumber(s, 4, 2, 0, 59, om)) {
      return bad();
    }
    // "+05:30" gives 19800 and "-05:30" gives -19800; "-00:00" gives 0 and is later written as
    // "Z".
    offset = (oh * 60 + om) * 60 * (s[0] == '-' ? -1 : 1);
  }
  sys_days date = year(y) / month(static_cast<unsigned>(mo)) / std::chrono::day(static_cast<unsigned>(d));
  auto local = sys_time<nanoseconds>(date) + hours(h) + minutes(mi) + seconds(sec) + nanoseconds(nanos);
  // Subtracting the offset turns the written local time into UTC: 10:00 at +02:00 is 08:00Z.
  return RFC3339Time{local - seconds(offset), offset};
}

std::string FormatRFC3339Seconds(const RFC3339Time& t) {
  return FormatSecondsWithOffset(floor<seconds>(t.instant) + seconds(t.offset_seconds), t.offset_seconds);
}

RFC3339Time LocalRFC3339Time(SysTime t) {
  time_t secs = system_clock::to_time_t(floor<seconds>(t));
  struct tm local {};
  int offset = 0;
  // tm_gmtoff is seconds east of UTC; when localtime_r fails the offset stays 0 and the time is
  // written with "Z".
  if (::localtime_r(&secs, &local) != nullptr) offset = static_cast<int>(local.tm_gmtoff);
  return RFC3339Time{time_point_cast<nanoseconds>(t), offset};
}

std::string FormatRFC3339Nano(const RFC3339Time& t) {
  sys_seconds whole = floor<seconds>(t.instant);
  std::string out = FormatSecondsWithOffset(whole + seconds(t.offset_seconds), t.offset_seconds);
  std::string frac;
  // The difference is the sub-second part, from 0 up to 999999999 ns.
  AppendFraction(frac, static_cast<uint64_t>((t.instant - whole).count()), 9);
  // The fraction goes between the seconds and the offset.
  size_t zone = out.size() - (t.offset_seconds == 0 ? 1 : 6);
  out.insert(zone, frac);
  return out;
}

std::string FormatLocalRFC3339Seconds(SysTime t) { return FormatRFC3339Seconds(LocalRFC3339Time(t)); }

std::string FormatLocalRFC3339Nano(SysTime t) { return FormatRFC3339Nano(LocalRFC3339Time(t)); }

std::string FormatDuration(nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out;
  // Work in unsigned so the most negative duration has a magnitude too.
  uint64_t u = n < 0 ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (n < 0) out += '-';
  // Below one second a single unit is chosen: 35200000 ns is at least 10^6, so unit 10^6, 35 plus
  // fraction 200000 over six digits, giving "35.2ms".
  if (u < 1000000000) {
    if (u < 1000) return out + std::to_string(u) + "ns";
    int digits = u < 1000000 ? 3 : 6;
    uint64_t unit = u < 1000000 ? 1000 : 1000000;
    out += std::to_string(u / unit);
    AppendFraction(out, u % unit, digits);
    out += u < 1000000 ? "µs" : "ms";
    return out;
  }
  uint64_t frac = u % 1000000000;
  uint64_t secs = u / 1000000000;
  uint64_t hours_part = secs / 3600, minutes_part = secs / 60 % 60, seconds_part = secs % 60;
  if (hours_part > 0) out += std::to_string(hours_part) + "h";
  // Minutes print whenever there is at least a whole minute, even when zero, so 3600 s gives
  // "1h0m0s" while 90 s gives "1m30s".
  if (secs >= 60) out += std::to_string(minutes_part) + "m";
  out += std::to_string(seconds_part);
  AppendFraction(out, frac, 9);
  out += 's';
  return out;
}

}  // namespace tl
