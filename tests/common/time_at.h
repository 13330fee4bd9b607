// An instant written as RFC 3339, for fixtures and expectations; a text that
// does not parse fails the test and gives the epoch.
//
//   clock.Set(At("2026-03-01T10:45:00Z"));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "core/clock.h"
#include "core/timefmt.h"

namespace tl::testing {

inline SysTime At(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  if (!t) {
    ADD_FAILURE() << "not an RFC 3339 time: " << rfc3339;
    return SysTime{};
  }
  return std::chrono::time_point_cast<SysTime::duration>(t->instant);
}

}  // namespace tl::testing
