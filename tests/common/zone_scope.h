// Sets TZ for one test and puts the old value back; tzset() after each
// change, since localtime_r does not look at TZ again by itself. A POSIX
// rule ("CET-1CEST,M3.5.0,M10.5.0/3") needs no zone files.
//
//   ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace tl::testing {

class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    Set(tz);
  }
  ~ZoneScope() { Set(old_ ? old_->c_str() : nullptr); }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;
  static void Set(const char* tz) {
    if (tz) ::setenv("TZ", tz, 1); else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace tl::testing
