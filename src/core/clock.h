// The program's one clock: wall time (what is shown, stored and compared with
// file times) and monotonic time (periods, time-outs, cache ages). Modules
// take a Clock by value in their options; a default-constructed one reads the
// system's clocks, and tests hand in tests/fakes/core/fake_clock.h's.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace tl {

using SysTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  using WallFn = std::function<SysTime()>;
  using MonoFn = std::function<MonoTime()>;

  // The system's clocks.
  Clock() = default;
  // Either function may be empty: that side reads the system's clock.
  Clock(WallFn wall, MonoFn mono) : wall_(std::move(wall)), mono_(std::move(mono)) {}

  SysTime Now() const { return wall_ ? wall_() : std::chrono::system_clock::now(); }
  MonoTime Mono() const { return mono_ ? mono_() : std::chrono::steady_clock::now(); }

 private:
  WallFn wall_;
  MonoFn mono_;
};

}  // namespace tl
