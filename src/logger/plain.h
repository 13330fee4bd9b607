// The plain line logger on standard error: "2026/09/28 07:01:18 " (local
// time) and the text, one line per call. Used where output must stay off the
// process logger's standard output: hook commands, the namespace link, the
// capability installer and the vendor table loader.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "logger/line_logger.h"
#include "logger/logger.h"
#include "logger/writer.h"

namespace tl::logger {

class PlainLogger {
 public:
  explicit PlainLogger(std::shared_ptr<Writer> out, Clock clock = {})
      : line_(std::move(out), "", kPlainFlags, std::move(clock)) {}

  // Adds the final line feed when text has none.
  void Print(std::string_view text);
  template <class... A>
  void Printf(fmt::format_string<A...> f, A&&... args) {
    Print(fmt::format(f, std::forward<A>(args)...));
  }
  // Operands joined by single blanks.
  template <class... A>
  void Println(std::string_view lead, const A&... rest) {
    Print(detail::JoinLine(lead, rest...));
  }

 private:
  std::mutex mu_;  // keeps lines whole in order when the target is a file
  LineLogger line_;
};

// The process's plain logger over standard error.
PlainLogger& Plain();

}  // namespace tl::logger
