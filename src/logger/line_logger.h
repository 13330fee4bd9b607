// Writes one line per call: prefix, header (time, date, source location as the
// flags ask), message, and a final line feed unless the message has one.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "logger/writer.h"

namespace tl::logger {

// Header flags, a bit set.
inline constexpr int kDate = 1;          // 2026/09/28
inline constexpr int kTime = 2;          // 07:01:18
inline constexpr int kMicroseconds = 4;  // .123456 after the time (implies the time)
inline constexpr int kLongFile = 8;      // source path as compiled, line number
inline constexpr int kShortFile = 16;    // base name of the source, line number; wins over kLongFile
inline constexpr int kTimeFlags = kTime;                                           // 2
inline constexpr int kDebugFlags = kDate | kTime | kMicroseconds | kShortFile;     // 23
inline constexpr int kPlainFlags = kDate | kTime;                                  // 3

class LineLogger {
 public:
  // Times are shown in local time.
  LineLogger(std::shared_ptr<Writer> out, std::string prefix, int flags, Clock clock = {});

  // Settings change atomically, without any lock of the caller.
  void SetFlags(int flags) { flags_.store(flags, std::memory_order_relaxed); }
  int Flags() const { return flags_.load(std::memory_order_relaxed); }
  void SetPrefix(std::string prefix);
  std::string Prefix() const { return *prefix_.load(); }

  // Builds the whole line first and hands it to the writer in one call.
  Result<size_t> Output(std::string_view msg, const std::source_location& where) const;

 private:
  std::shared_ptr<Writer> out_;
  std::atomic<std::shared_ptr<const std::string>> prefix_;
  std::atomic<int> flags_;
  Clock clock_;
};

}  // namespace tl::logger
