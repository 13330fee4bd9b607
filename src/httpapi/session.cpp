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

UbusSessionChecker::UbusSessionChecker(std::chrono::milliseconds cache, Ask ask, Clock now)
    : cache_(std::clamp(cache, std::chrono::milliseconds(0), kMaxCache)),
      ask_(ask ? std::move(ask) : Ask(&UbusSessionChecker::AskUbus)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

bool UbusSessionChecker::Live(const Context& ctx, std::string_view sid) {
  if (!ValidSessionID(sid)) return false;
  std::string key(sid);
  if (cache_.count() > 0) {
    std::lock_guard lk(mu_);
    auto it = seen_.find(key);
    if (it != seen_.end()) {
      if (now_() < it->second) return true;
      seen_.erase(it);
    }
  }
  Context ask_ctx = Context::WithTimeout(ctx, kAskTimeout);
  bool live = ask_(ask_ctx, sid).has_value();
  ask_ctx.Cancel();
  if (live && cache_.count() > 0) {
    auto now = now_();
    std::lock_guard lk(mu_);
    if (seen_.size() >= kMaxEntries) {
      std::erase_if(seen_, [&](const auto& e) { return e.second <= now; });
      if (seen_.size() >= kMaxEntries) seen_.clear();
    }
    seen_[key] = now + cache_;
  }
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
