#include "httpapi/session.h"

#include <algorithm>
#include <atomic>

namespace tl::httpapi {

bool ValidSessionID(std::string_view sid) {
  if (sid.empty() || sid.size() > 64) return false;
  return std::all_of(sid.begin(), sid.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

UbusSessionChecker::UbusSessionChecker(std::chrono::milliseconds cache, Ask ask, Clock clock)
    : cache_(std::clamp(cache, std::chrono::milliseconds(0), kMaxCache)),
      ask_(ask ? std::move(ask) : Ask(&UbusSessionChecker::AskUbus)),
      clock_(std::move(clock)) {}

bool UbusSessionChecker::Live(const Context& ctx, std::string_view sid) {
  if (!ValidSessionID(sid)) return false;
  Context ask_ctx = Context::WithTimeout(ctx, kAskTimeout);
  if (cache_.count() == 0) {
    bool live = ask_(ask_ctx, sid).has_value();
    ask_ctx.Cancel();
    return live;
  }
  std::string key(sid);
  std::shared_ptr<Flight> flight;
  {
    std::unique_lock lk(mu_);
    if (auto it = seen_.find(key); it != seen_.end()) {
      if (clock_.Mono() < it->second) return true;
      seen_.erase(it);
    }
    if (auto it = flights_.find(key); it != flights_.end()) {
      std::shared_ptr<Flight> other = it->second;
      bool landed = ask_ctx.Wait(landed_, lk, [&] { return other->done; });
      ask_ctx.Cancel();
      return landed && other->live;
    }
    flight = std::make_shared<Flight>();
    flights_.emplace(key, flight);
  }
  bool live = ask_(ask_ctx, sid).has_value();
  ask_ctx.Cancel();
  auto now = clock_.Mono();
  {
    std::lock_guard lk(mu_);
    flight->done = true;
    flight->live = live;
    flights_.erase(key);
    if (live) {
      if (seen_.size() >= kMaxEntries) {
        std::erase_if(seen_, [&](const auto& e) { return e.second <= now; });
        if (seen_.size() >= kMaxEntries) seen_.clear();
      }
      seen_[key] = now + cache_;
    }
  }
  landed_.notify_all();
  return live;
}

namespace {
std::atomic<std::shared_ptr<SessionChecker>>& Slot() {
  static std::atomic<std::shared_ptr<SessionChecker>> slot{std::make_shared<UbusSessionChecker>()};
  return slot;
}
}  // namespace

std::shared_ptr<SessionChecker> CurrentSessionChecker() { return Slot().load(); }

void SetSessionChecker(std::shared_ptr<SessionChecker> c) {
  Slot().store(c ? std::move(c) : std::make_shared<UbusSessionChecker>());
}

bool HasLiveSession(const Request& r) {
  std::string sid = r.header.Get(kSessionHeader);
  if (!ValidSessionID(sid)) return false;
  return CurrentSessionChecker()->Live(r.ctx, sid);
}

}  // namespace tl::httpapi
