// The checks the SMART area applies to request text before it reaches
// smartctl's arguments or a smartd.conf line.
//
// A device path is "/dev/" and one name of lowercase letters and digits:
// every disk the SMART list can show has such a path, and anything else (an
// option such as "-d", a file elsewhere, a path with blanks) could make
// smartctl or smartd read or change something else.
//
//   smart::IsDevicePath("/dev/sda");              // true
//   smart::IsDevicePath("/etc/shadow");           // false
//   smart::OneOf("short", smart::kTestKinds);     // true
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

namespace tl::smart {

// The self-tests the daemon's schedules name (a test start passes its type
// on unchecked).
inline constexpr std::array<std::string_view, 4> kTestKinds = {"short", "long", "offline", "conveyance"};

inline bool OneOf(std::string_view v, std::span<const std::string_view> allowed) {
  return std::ranges::find(allowed, v) != allowed.end();
}
inline bool OneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return OneOf(v, std::span(allowed.begin(), allowed.size()));
}

inline bool IsDevicePath(std::string_view path) {
  constexpr std::string_view kDev = "/dev/";
  if (!path.starts_with(kDev) || path.size() == kDev.size()) return false;
  return std::ranges::all_of(path.substr(kDev.size()),
                             [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

}  // namespace tl::smart
