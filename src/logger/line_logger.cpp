/*
 * Builds each log line as one string (shared prefix, a header chosen by the flag bits, the
 * message, a final line feed) and hands it to the writer in a single Write call. The prefix sits
 * behind an atomic shared pointer, so Output works on one consistent string while SetPrefix swaps
 * in another.
 */
#include "logger/line_logger.h"

#include <ctime>

#include <fmt/core.h>

namespace tl::logger {

LineLogger::LineLogger(std::shared_ptr<Writer> out, std::string prefix, int flags, Clock clock)
    : out_(std::move(out)),
      prefix_(std::make_shared<const std::string>(std::move(prefix))),
      flags_(flags),
      clock_(std::move(clock)) {}

void LineLogger::SetPrefix(std::string prefix) {
  // Swaps the pointer: an Output already running keeps its loaded copy of the old string alive.
  prefix_.store(std::make_shared<const std::string>(std::move(prefix)));
}

namespace {

void AppendHeader(std::string& line, int flags, std::chrono::system_clock::time_point now,
                  const std::source_location& where) {
  if (flags & (kDate | kTime | kMicroseconds)) {
    using namespace std::chrono;
    auto since = now.time_since_epoch();
    auto secs = floor<seconds>(since);
    std::time_t t = secs.count();
    std::tm tm{};
    localtime_r(&t, &tm);
    if (flags & kDate) {
      line += fmt::format("{:04}/{:02}/{:02} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }
    if (flags & (kTime | kMicroseconds)) {
      line += fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
      if (flags & kMicroseconds) {
        // The fraction is what remains after flooring to whole seconds: 12.3456789 s since the
        // epoch prints ".345678".
        line += fmt::format(".{:06}", duration_cast<microseconds>(since - secs).count());
      }
      line += ' ';
    }
  }
  if (flags & (kShortFile | kLongFile)) {
    std::string_view file = where.file_name();
    if (flags & kShortFile) {
      // Keeps only what follows the last '/', so "src/logger/x.cpp" prints as "x.cpp"; a path with
      // no slash stays whole.
      if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    }
    line += file;
    line += fmt::format(":{}: ", where.line());
  }
}

}  // namespace

Result<size_t> LineLogger::Output(std::string_view msg, const std::source_location& where) const {
  auto prefix = prefix_.load();
  std::string line;
  line.reserve(prefix->size() + 48 + msg.size() + 1);
  line += *prefix;
  AppendHeader(line, Flags(), clock_.Now(), where);
  line += msg;
  // A message that already ends in '\n' gets no second one; an empty message still gets one.
  if (msg.empty() || msg.back() != '\n') line += '\n';
  return out_->Write(line);
}

}  // namespace tl::logger
