/*
 * Implements the process logger: a root that holds the line writer, one handler list per level,
 * the facility descriptions and the set of facilities being debugged, all behind one mutex, and
 * facility loggers that forward every call to that root. A facility differs only in asking the
 * root whether its own name is in the debug set. The default root is built once from
 * LOGGER_DISCARD, and RegisterFacility records a facility and sets its debug switch from STTRACE.
 */
#include "logger/logger.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "core/no_destroy.h"
#include "core/text.h"

namespace tl::logger {
namespace {

// Indexed by the numeric LogLevel, from kDebug 0 to kWarning 3.
constexpr std::array<std::string_view, 4> kLevelPrefix = {"DEBUG: ", "VERBOSE: ", "INFO: ", "WARNING: "};

// The root whose handlers are running on this thread. A handler that logs
// through the same logger would otherwise deadlock on its lock.
thread_local const void* tls_in_handlers = nullptr;

class RootLogger final : public Logger, public std::enable_shared_from_this<RootLogger> {
 public:
  RootLogger(std::shared_ptr<Writer> out, Clock clock)
      : line_(std::move(out), "", kTimeFlags, std::move(clock)) {}

  void AddHandler(LogLevel level, MessageHandler handler) override {
    int l = static_cast<int>(level);
    // Out-of-range levels and empty handlers are dropped, so Emit never calls an empty
    // std::function.
    if (l < 0 || l >= static_cast<int>(handlers_.size()) || !handler) return;
    std::lock_guard lock(mu_);
    handlers_[l].push_back(std::move(handler));
  }

  std::map<std::string, std::string> Facilities() const override {
    std::lock_guard lock(mu_);
    return {facilities_.begin(), facilities_.end()};
  }

  std::vector<std::string> FacilityDebugging() const override {
    std::lock_guard lock(mu_);
    return {debug_.begin(), debug_.end()};
  }

  std::shared_ptr<Logger> NewFacility(std::string name, std::string description) override;

  void SetDebug(std::string_view facility, bool on) override {
    std::lock_guard lock(mu_);
    auto it = debug_.find(facility);
    // Each facility newly switched on sets the header to kDebugFlags (23), and removing the last
    // one sets kTimeFlags (2), overwriting any value set through SetFlags; switching on a facility
    // already on changes nothing.
    if (on && it == debug_.end()) {
      line_.SetFlags(kDebugFlags);
      debug_.emplace(facility);
    } else if (!on && it != debug_.end()) {
      debug_.erase(it);
      if (debug_.empty()) line_.SetFlags(kTimeFlags);
    }
  }

  void SetFlags(int flags) override { line_.SetFlags(flags); }
  void SetPrefix(std::string prefix) override { line_.SetPrefix(std::move(prefix)); }

  bool ShouldDebug(std::string_view facility) const override {
    // While this root's handlers run on this thread, debug reads as off, so a handler's Debug
    // calls skip formatting as well.
    if (tls_in_handlers == this) return false;
    std::lock_guard lock(mu_);
    return debug_.contains(facility);
  }

  void Emit(LogLevel level, std::string text, const std::source_location& where) override {
    if (tls_in_handlers == this) return;
    int l = static_cast<int>(level);
    std::string msg;
    msg.reserve(kLevelPrefix[l].size() + text.size());
    msg += kLevelPrefix[l];
    msg += text;
    // Trims text rather than msg, so handlers never see the level prefix; text lives until Emit
    // returns, which outlasts every handler call.
    std::string_view trimmed = TrimSpace(text);

    std::lock_guard lock(mu_);
    (void)line_.Output(msg, where);  // a logger has nowhere to report its own failure
    tls_in_handlers = this;
    // A handler added at level h gets messages of level h and above: an INFO (2) message runs the
    // lists for 0, 1 and 2.
    for (int h = 0; h <= l; ++h) {
      for (const auto& handler : handlers_[h]) {
        try {
          handler(level, trimmed);
        } catch (...) {
          // A failing handler must not take the logging thread down.
        }
      }
    }
    // Reached even when a handler throws, because each handler's exceptions are caught inside the
    // loop.
    tls_in_handlers = nullptr;
  }

 protected:
  // The root's own Debug calls always format and print, whatever the debug set holds.
  bool DebugWanted() const override { return true; }

 private:
  mutable std::mutex mu_;
  LineLogger line_;
  std::array<std::vector<MessageHandler>, 4> handlers_;
  std::map<std::string, std::string, std::less<>> facilities_;
  std::set<std::string, std::less<>> debug_;
};

class FacilityLogger final : public Logger {
 public:
  FacilityLogger(std::shared_ptr<RootLogger> root, std::string name)
      : root_(std::move(root)), name_(std::move(name)) {}

  void AddHandler(LogLevel level, MessageHandler handler) override {
    root_->AddHandler(level, std::move(handler));
  }
  std::map<std::string, std::string> Facilities() const override { return root_->Facilities(); }
  std::vector<std::string> FacilityDebugging() const override { return root_->FacilityDebugging(); }
  std::shared_ptr<Logger> NewFacility(std::string name, std::string description) override {
    return root_->NewFacility(std::move(name), std::move(description));
  }
  void SetDebug(std::string_view facility, bool on) override { root_->SetDebug(facility, on); }
  void SetFlags(int flags) override { root_->SetFlags(flags); }
  void SetPrefix(std::string prefix) override { root_->SetPrefix(std::move(prefix)); }
  bool ShouldDebug(std::string_view facility) const override { return root_->ShouldDebug(facility); }
  void Emit(LogLevel level, std::string text, const std::source_location& where) override {
    root_->Emit(level, std::move(text), where);
  }

 protected:
  // Asked anew on each call, so turning the switch on or off takes effect for loggers handed out
  // earlier.
  bool DebugWanted() const override { return root_->ShouldDebug(name_); }

 private:
  std::shared_ptr<RootLogger> root_;
  std::string name_;
};

std::shared_ptr<Logger> RootLogger::NewFacility(std::string name, std::string description) {
  {
    std::lock_guard lock(mu_);
    // A second registration under the same name replaces the description; the key is copied from
    // name before name is moved into the facility.
    facilities_.insert_or_assign(name, std::move(description));
  }
  // shared_from_this needs the root to be owned by a shared_ptr, which NewRoot provides through
  // make_shared.
  return std::make_shared<FacilityLogger>(shared_from_this(), std::move(name));
}

const DefaultParts& DefaultInstance() {
  static NoDestroy<DefaultParts> parts([] {
    // A LOGGER_DISCARD set to an empty value writes normally; any non-empty value discards.
    const char* discard = std::getenv("LOGGER_DISCARD");
    return NewDefault(discard ? discard : "", Stdout());
  }());
  return parts.value;
}

}  // namespace

std::shared_ptr<Logger> NewRoot(std::shared_ptr<Writer> out, Clock clock) {
  return std::make_shared<RootLogger>(std::move(out), std::move(clock));
}

DefaultParts NewDefault(std::string_view logger_discard, std::shared_ptr<Writer> out, Clock clock) {
  if (!logger_discard.empty()) {
    return {NewRoot(std::make_shared<DiscardWriter>(), std::move(clock)), nullptr};
  }
  auto switcher = std::make_shared<SwitchWriter>(std::make_shared<ControlStripper>(std::move(out)));
  return {NewRoot(switcher, std::move(clock)), switcher};
}

Logger& Default() { return *DefaultInstance().root; }

SwitchWriter* DefaultSwitchWriter() { return DefaultInstance().switcher.get(); }

bool TraceMatches(std::string_view sttrace, std::string_view facility) {
  // A substring test: STTRACE "api,model" turns on "api" and "model", and also any facility whose
  // name appears inside it, such as "mod".
  return sttrace.find(facility) != std::string_view::npos || sttrace == "all";
}

std::shared_ptr<Logger> RegisterFacility(Logger& root, std::string name, std::string description,
                                         std::string_view sttrace) {
  auto facility = root.NewFacility(name, std::move(description));
  // A non-match passes false, which switches off a facility already on, such as one registered
  // earlier under the same name.
  root.SetDebug(name, TraceMatches(sttrace, name));
  return facility;
}

std::shared_ptr<Logger> RegisterFacility(std::string name, std::string description) {
  const char* sttrace = std::getenv("STTRACE");
  return RegisterFacility(Default(), std::move(name), std::move(description), sttrace ? sttrace : "");
}

Logger& ServiceLog() {
  static const std::shared_ptr<Logger> log = RegisterFacility("service", "service logging");
  return *log;
}

}  // namespace tl::logger
