// The one fake of core/clock.h: time moves only when the test says so. Wall
// and monotonic time move together; reading is safe from any thread (a
// sampler's task, a handler), and the fake must outlive every Clock it hands
// out.
//
//   FakeClock clock;                       // 2026-01-01T00:00:00Z
//   LanStatsOptions o{.clock = clock.clock()};
//   clock.Advance(3s);
#pragma once

#include <atomic>
#include <chrono>

#include "core/clock.h"

namespace tl::testing {

class FakeClock {
 public:
  static constexpr SysTime kStart{std::chrono::seconds(1'767'225'600)};

  explicit FakeClock(SysTime start = kStart) : wall_ns_(start.time_since_epoch().count()) {}
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  SysTime Now() const { return SysTime(SysTime::duration(wall_ns_.load())); }
  MonoTime Mono() const { return MonoTime(MonoTime::duration(mono_ns_.load())); }

  void Advance(std::chrono::nanoseconds d) {
    wall_ns_.fetch_add(std::chrono::duration_cast<SysTime::duration>(d).count());
    mono_ns_.fetch_add(std::chrono::duration_cast<MonoTime::duration>(d).count());
  }
  // Moves the wall time only (a clock step); monotonic time stays.
  void Set(SysTime t) { wall_ns_.store(t.time_since_epoch().count()); }

  Clock clock() {
    return Clock([this] { return Now(); }, [this] { return Mono(); });
  }

 private:
  std::atomic<SysTime::duration::rep> wall_ns_;
  // Starts well after the epoch so "now minus a period" never goes below it.
  std::atomic<MonoTime::duration::rep> mono_ns_{std::chrono::duration_cast<MonoTime::duration>(std::chrono::hours(24)).count()};
};

}  // namespace tl::testing
