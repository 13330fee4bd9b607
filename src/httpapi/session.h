// Whether a call carries a live session of the router's session service. The
// web interface forwards the user's session id in "X-Forwarded-Sid"; a
// present header alone proves nothing, so every wrapped route asks the
// session service itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "httpapi/http.h"

namespace tl::httpapi {

inline constexpr std::string_view kSessionHeader = "X-Forwarded-Sid";

class SessionChecker {
 public:
  virtual ~SessionChecker() = default;
  // The id has already been validated (ValidSessionID).
  virtual bool Live(const Context& ctx, std::string_view sid) = 0;
  // Live's answer when it is at hand without waiting (a kept answer);
  // nullopt when only asking would tell.
  virtual std::optional<bool> Known(std::string_view sid) { return std::nullopt; }
};

// 1 to 64 ASCII letters and digits: anything else is refused without asking.
bool ValidSessionID(std::string_view sid);

// Asks the session service through `ubus` ("session" "get" with
// {"ubus_rpc_session":<sid>}), with a 2 s limit; anything but a clean answer
// (exit 0 and a JSON object) counts as not live. Positive answers are kept
// for the cache time (at most 5 s, 0 = no cache) so a page load's burst of
// calls costs one process; negative answers are never kept, so a new login
// works at once. With the cache on, checks of one id that arrive while it is
// being asked wait for that answer instead of asking again.
//
// A request that meets a kept answer in the last fifth of its life (older
// than 4 s of 5) is served from it and starts one re-check of that id in the
// background (at most one at a time per id), so a busy id is never left to
// run out and make every request wait for a process. Only ids in use are
// re-checked; nothing walks the cache on a timer. A re-check that finds the
// session gone drops the kept answer and its refusal is the answer of the
// next check of that id; no answer older than the cache time is used.
class UbusSessionChecker final : public SessionChecker {
 public:
  // Asks once: success means live.
  using Ask = std::function<Status(const Context&, std::string_view sid)>;

  static constexpr std::chrono::milliseconds kMaxCache{5000};
  static constexpr std::chrono::milliseconds kAskTimeout{2000};
  static constexpr size_t kMaxEntries = 4096;

  explicit UbusSessionChecker(std::chrono::milliseconds cache = kMaxCache, Ask ask = nullptr,
                              Clock clock = {});
  // Cancels the background re-checks and waits for them.
  ~UbusSessionChecker() override;
  bool Live(const Context& ctx, std::string_view sid) override;
  std::optional<bool> Known(std::string_view sid) override;

  // The default question: the argv-form `ubus` call.
  static Status AskUbus(const Context& ctx, std::string_view sid);

 private:
  using TimePoint = MonoTime;
  struct Flight {
    bool done = false;
    bool live = false;
  };
  struct Entry {
    TimePoint asked_at{};  // when the question behind the kept answer was asked
    bool refused = false;  // a background re-check found the session gone
  };
  // Records an answer under mu_ and wakes whoever waits for it.
  void LandLocked(const std::string& key, const std::shared_ptr<Flight>& flight, bool live, TimePoint asked_at,
                  bool background);
  void StartRecheckLocked(const std::string& key, TimePoint asked_at);
  // The kept answer for key, if one may be used now (a refusal is used once).
  std::optional<bool> KeptLocked(const std::string& key);

  const std::chrono::milliseconds cache_;
  const std::chrono::milliseconds refresh_after_;
  const Ask ask_;
  const Clock clock_;
  const Context stop_;  // ends the background re-checks at destruction
  std::mutex mu_;       // guards the members below; never held while asking
  std::condition_variable_any landed_;
  std::unordered_map<std::string, Entry> seen_;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
  int background_ = 0;  // re-checks running
};

// The one check of every session-guarded route: the header is present, well
// formed and names a live session. The checker is the router's (Router::Sessions).
bool HasLiveSession(SessionChecker& sessions, const Request& r);
// The same answer when it is at hand without waiting; nullopt when the
// session service must be asked.
std::optional<bool> KnownLiveSession(SessionChecker& sessions, const Request& r);
// HasLiveSession where r.ctx may wait, else KnownLiveSession.
std::optional<bool> LiveSessionAsFarAsAllowed(SessionChecker& sessions, const Request& r);

// The body gate (BodyGate) of a session-guarded route: admits a request that
// carries a live session; refuse writes the route's own refusal of one that
// does not.
BodyGate SessionGate(std::shared_ptr<SessionChecker> sessions, std::function<void(Response&)> refuse);

}  // namespace tl::httpapi
