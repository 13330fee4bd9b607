// The process logger: one root that writes lines to standard output, and
// facility loggers (a name and a description) through which code logs. A
// facility's debug lines print only while its switch is on; verbose, info and
// warning lines always print. While any facility debugs, every line carries
// the long header (date, microseconds, file:line of the logging call).
//
//   auto log = tl::logger::RegisterFacility("service", "service logging");
//   log->Warnf("reload {} failed: {}", pkg, err.text());
//   log->Debugln("start serve at", addr, "unix at", path);
//
// Formats use {} directives (fmt); ln operations join their operands with
// single blanks and end with a line feed. Arguments of a debug call are not
// formatted while the facility's switch is off.
#pragma once

#include <array>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/error.h"
#include "logger/line_logger.h"
#include "logger/writer.h"

namespace tl::logger {

enum class LogLevel : int { kDebug = 0, kVerbose = 1, kInfo = 2, kWarning = 3 };

// Called with the message's level and its text trimmed of white space at both
// ends, without the level prefix. Handlers run under the logger's lock: they
// must be quick, and anything they log through the same logger is dropped.
using MessageHandler = std::function<void(LogLevel, std::string_view)>;

// A format string with the call site it was written at.
template <class... A>
struct FormatAt {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  consteval FormatAt(const S& s, std::source_location at = std::source_location::current())
      : fmt(s), where(at) {}
  fmt::format_string<A...> fmt;
  std::source_location where;
};

// The first operand of an ln call (a text) with the call site.
struct LeadAt {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  LeadAt(const S& s, std::source_location at = std::source_location::current())
      : text(s), where(at) {}
  std::string_view text;
  std::source_location where;
};

namespace detail {
template <class T>
void AppendOperand(std::string& out, const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(v);
  } else if constexpr (std::is_same_v<T, Error>) {
    out += v.text();
  } else {
    out += fmt::format("{}", v);
  }
}
// Operands joined by single blanks, then a line feed.
template <class... A>
std::string JoinLine(std::string_view lead, const A&... rest) {
  std::string out(lead);
  ((out += ' ', AppendOperand(out, rest)), ...);
  out += '\n';
  return out;
}
}  // namespace detail

class Logger {
 public:
  virtual ~Logger() = default;

  // Levels 0 to 3 only; others are ignored.
  virtual void AddHandler(LogLevel level, MessageHandler handler) = 0;
  // Copy of the facility names with their descriptions.
  virtual std::map<std::string, std::string> Facilities() const = 0;
  // Facilities whose debug switch is on, in no particular order.
  virtual std::vector<std::string> FacilityDebugging() const = 0;
  // Records (or replaces) the description and returns a logger for the name.
  virtual std::shared_ptr<Logger> NewFacility(std::string name, std::string description) = 0;
  virtual void SetDebug(std::string_view facility, bool on) = 0;
  virtual void SetFlags(int flags) = 0;
  virtual void SetPrefix(std::string prefix) = 0;
  virtual bool ShouldDebug(std::string_view facility) const = 0;

  // The switch of a facility's debug messages is checked before anything
  // is formatted.
  template <class... A>
  void Debugf(FormatAt<std::type_identity_t<A>...> f, A&&... args) {
    if (DebugWanted()) Formatted(LogLevel::kDebug, f, std::forward<A>(args)...);
  }
  template <class... A>
  void Debugln(LeadAt lead, const A&... rest) {
    if (DebugWanted()) Joined(LogLevel::kDebug, lead, rest...);
  }
  template <class... A>
  void Verbosef(FormatAt<std::type_identity_t<A>...> f, A&&... args) {
    Formatted(LogLevel::kVerbose, f, std::forward<A>(args)...);
  }
  template <class... A>
  void Verboseln(LeadAt lead, const A&... rest) {
    Joined(LogLevel::kVerbose, lead, rest...);
  }
  template <class... A>
  void Infof(FormatAt<std::type_identity_t<A>...> f, A&&... args) {
    Formatted(LogLevel::kInfo, f, std::forward<A>(args)...);
  }
  template <class... A>
  void Infoln(LeadAt lead, const A&... rest) {
    Joined(LogLevel::kInfo, lead, rest...);
  }
  template <class... A>
  void Warnf(FormatAt<std::type_identity_t<A>...> f, A&&... args) {
    Formatted(LogLevel::kWarning, f, std::forward<A>(args)...);
  }
  template <class... A>
  void Warnln(LeadAt lead, const A&... rest) {
    Joined(LogLevel::kWarning, lead, rest...);
  }

  // Writes a built message (with the level's prefix, header and handlers).
  // The debug switch is checked by the operations above, not here.
  virtual void Emit(LogLevel level, std::string text, const std::source_location& where) = 0;

 protected:
  // Root: always. Facility: its own debug switch.
  virtual bool DebugWanted() const = 0;

 private:
  template <class F, class... A>
  void Formatted(LogLevel level, const F& f, A&&... args) {
    Emit(level, fmt::format(f.fmt, std::forward<A>(args)...), f.where);
  }
  template <class... A>
  void Joined(LogLevel level, const LeadAt& lead, const A&... rest) {
    Emit(level, detail::JoinLine(lead.text, rest...), lead.where);
  }
};

// A root logger over out (the control-character filter is the caller's
// choice), header flags 2, empty prefix. clock is for tests.
std::shared_ptr<Logger> NewRoot(std::shared_ptr<Writer> out, Clock clock = {});

// The process logger's construction: with a non-empty logger_discard nothing
// is written and switcher stays null; otherwise the logger writes through a
// SwitchWriter whose first writer is the control-character filter over out.
struct DefaultParts {
  std::shared_ptr<Logger> root;
  std::shared_ptr<SwitchWriter> switcher;
};
DefaultParts NewDefault(std::string_view logger_discard, std::shared_ptr<Writer> out,
                        Clock clock = {});

// The process logger, built on first use from LOGGER_DISCARD and standard
// output; it lives until the process ends.
Logger& Default();
// Its switchable writer; null when LOGGER_DISCARD discards output.
SwitchWriter* DefaultSwitchWriter();

// STTRACE rule: the name anywhere in the value, or the value exactly "all".
// Case-sensitive.
bool TraceMatches(std::string_view sttrace, std::string_view facility);

// Registers a facility on root and sets its debug switch from the STTRACE
// value (on when it matches; otherwise left as it is).
std::shared_ptr<Logger> RegisterFacility(Logger& root, std::string name, std::string description,
                                         std::string_view sttrace);
// The same on the process logger, reading STTRACE now.
std::shared_ptr<Logger> RegisterFacility(std::string name, std::string description);

// The "service" facility of the default logger, registered on first use: the
// facility most library and area code logs through.
Logger& ServiceLog();

}  // namespace tl::logger
