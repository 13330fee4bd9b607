/*
 * Decides whether a session id is live. Positive answers are kept in seen_ for the cache time, and
 * concurrent checks of one id share a single question through flights_. Live first consults
 * KeptLocked, then joins a question already in flight, or else asks itself with mu_ released and
 * records the result through LandLocked. A kept answer in its last fifth starts a detached
 * re-check thread, counted in background_ so that the destructor can wait for it. The free
 * functions read the session header and choose between waiting (Live) and not waiting (Known),
 * which SessionGate turns into a body gate.
 */
#include "httpapi/session.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "core/no_wait.h"

namespace tl::httpapi {

// An empty id, one longer than 64 characters, or one with any character outside 0-9, a-z and A-Z
// is refused before anything is asked.
bool ValidSessionID(std::string_view sid) {
  if (sid.empty() || sid.size() > 64) return false;
  return std::all_of(sid.begin(), sid.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The cache is clamped to 0..kMaxCache, and refresh_after_ is four fifths of it: with 5000 ms, a
// re-check starts once a kept answer is 4000 ms old. A null ask falls back to AskUbus.
UbusSessionChecker::UbusSessionChecker(std::chrono::milliseconds cache, Ask ask, Clock clock)
    : cache_(std::clamp(cache, std::chrono::milliseconds(0), kMaxCache)),
      refresh_after_(cache_ * 4 / 5),
      ask_(ask ? std::move(ask) : Ask(&UbusSessionChecker::AskUbus)),
      clock_(std::move(clock)),
      stop_(Context::WithCancel(Context::Background())) {}

// Cancelling stop_ cuts short the asks of running re-checks. The wait then holds until each has
// landed and decremented background_, because their threads still use this object.
UbusSessionChecker::~UbusSessionChecker() {
  stop_.Cancel();
  std::unique_lock lk(mu_);
  landed_.wait(lk, [&] { return background_ == 0; });
}

void UbusSessionChecker::LandLocked(const std::string& key, const std::shared_ptr<Flight>& flight, bool live,
                                    TimePoint asked_at, bool background) {
  flight->done = true;
  flight->live = live;
  flights_.erase(key);
  // A foreground refusal is shared only with the flight's waiters and not kept; a background
  // refusal is stored as refused so that the next check of the id sees it once.
  if (!live) {
    // Waiters of this flight share the refusal; after a background
    // re-check nobody waited, so the next check of the id gets it.
    if (background) {
      seen_[key] = Entry{asked_at, true};
    } else {
      seen_.erase(key);
    }
    return;
  }
  // When the map is full and key is new, refused and expired entries are dropped; if it is still
  // full, everything goes, so the map never grows past kMaxEntries.
  if (seen_.size() >= kMaxEntries && !seen_.contains(key)) {
    const TimePoint now = clock_.Mono();
    std::erase_if(seen_, [&](const auto& e) { return e.second.refused || now - e.second.asked_at >= cache_; });
    if (seen_.size() >= kMaxEntries) seen_.clear();
  }
  seen_[key] = Entry{asked_at, false};
}

void UbusSessionChecker::StartRecheckLocked(const std::string& key, TimePoint asked_at) {
  // The flight is registered before the thread starts, so KeptLocked finds the key in flights_ and
  // starts no second re-check of the same id.
  auto flight = std::make_shared<Flight>();
  flights_.emplace(key, flight);
  ++background_;
  try {
    std::thread([this, key, flight, asked_at] {
      Context ask_ctx = Context::WithTimeout(stop_, kAskTimeout);
      bool live = ask_(ask_ctx, key).has_value();
      ask_ctx.Cancel();
      std::lock_guard lk(mu_);
      LandLocked(key, flight, live, asked_at, true);
      --background_;
      // Under the lock: the destructor cannot finish before this returns.
      landed_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the answer simply runs out and the next check
    // after that asks in the foreground.
    --background_;
    flights_.erase(key);
  }
}

std::optional<bool> UbusSessionChecker::KeptLocked(const std::string& key) {
  auto it = seen_.find(key);
  if (it == seen_.end()) return std::nullopt;
  const TimePoint now = clock_.Mono();
  const auto age = now - it->second.asked_at;
  // A refusal is returned at most once and erased either way; if it is already past cache_,
  // nullopt sends the caller to ask.
  if (it->second.refused) {
    seen_.erase(it);
    if (age < cache_) return false;
    return std::nullopt;
  }
  if (age >= cache_) {
    seen_.erase(it);
    return std::nullopt;
  }
  // The age check alone would start a thread per request in the last fifth; the flights_ test
  // limits it to one re-check per id.
  if (age >= refresh_after_ && !flights_.contains(key)) StartRecheckLocked(key, now);
  return true;
}

std::optional<bool> UbusSessionChecker::Known(std::string_view sid) {
  if (!ValidSessionID(sid)) return false;
  // With caching off nothing is ever kept, so only asking can tell.
  if (cache_.count() == 0) return std::nullopt;
  std::lock_guard lk(mu_);
  return KeptLocked(std::string(sid));
}

bool UbusSessionChecker::Live(const Context& ctx, std::string_view sid) {
  if (!ValidSessionID(sid)) return false;
  // Without a cache, each call asks on its own; no flight is shared.
  if (cache_.count() == 0) {
    Context ask_ctx = Context::WithTimeout(ctx, kAskTimeout);
    bool live = ask_(ask_ctx, sid).has_value();
    ask_ctx.Cancel();
    return live;
  }
  std::string key(sid);
  std::shared_ptr<Flight> flight;
  {
    std::unique_lock lk(mu_);
    // A kept answer costs no context: most checks end here.
    if (std::optional<bool> kept = KeptLocked(key)) return *kept;
    Context wait_ctx = Context::WithTimeout(ctx, kAskTimeout);
    if (auto it = flights_.find(key); it != flights_.end()) {
      std::shared_ptr<Flight> other = it->second;
      // Waits for the other flight within kAskTimeout of ctx; a timeout or cancelled ctx yields
      // false, even if that flight later lands live.
      bool landed = wait_ctx.Wait(landed_, lk, [&] { return other->done; });
      wait_ctx.Cancel();
      // A background re-check that landed a refusal stored it in seen_; this waiter consumes it,
      // so it does not also answer the next check.
      if (auto e = seen_.find(key); landed && !other->live && e != seen_.end() && e->second.refused) {
        seen_.erase(e);  // the refusal was shared with this waiter; it is not kept
      }
      return landed && other->live;
    }
    wait_ctx.Cancel();
    flight = std::make_shared<Flight>();
    flights_.emplace(key, flight);
  }
  // Asked without mu_, so checks of other ids proceed; waiters of this key block on landed_ until
  // LandLocked marks the flight done.
  Context ask_ctx = Context::WithTimeout(ctx, kAskTimeout);
  bool live = ask_(ask_ctx, sid).has_value();
  ask_ctx.Cancel();
  // The kept answer's age counts from when this reply arrived, not from when the question started.
  const TimePoint now = clock_.Mono();
  {
    std::lock_guard lk(mu_);
    LandLocked(key, flight, live, now, false);
  }
  landed_.notify_all();
  return live;
}

bool HasLiveSession(SessionChecker& sessions, const Request& r) {
  std::string sid = r.header.Get(kSessionHeader);
  if (!ValidSessionID(sid)) return false;
  return sessions.Live(r.ctx, sid);
}

std::optional<bool> KnownLiveSession(SessionChecker& sessions, const Request& r) {
  std::string sid = r.header.Get(kSessionHeader);
  if (!ValidSessionID(sid)) return false;
  return sessions.Known(sid);
}

std::optional<bool> LiveSessionAsFarAsAllowed(SessionChecker& sessions, const Request& r) {
  // Only a context that may wait asks the session service; otherwise just a kept answer, or
  // nullopt, comes back.
  if (MayWait(r.ctx)) return HasLiveSession(sessions, r);
  return KnownLiveSession(sessions, r);
}

BodyGate SessionGate(std::shared_ptr<SessionChecker> sessions, std::function<void(Response&)> refuse) {
  return [sessions = std::move(sessions), refuse = std::move(refuse)](const Request& head,
                                                                      Response& w) -> std::optional<bool> {
    std::optional<bool> live = LiveSessionAsFarAsAllowed(*sessions, head);
    // The route's refusal is written only on a definite false; a nullopt answer writes nothing and
    // is returned as is.
    if (live && !*live) refuse(w);
    return live;
  };
}

}  // namespace tl::httpapi
