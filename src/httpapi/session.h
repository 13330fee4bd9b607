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
class UbusSessionChecker final : public SessionChecker {
 public:
  // Asks once: success means live.
  using Ask = std::function<Status(const Context&, std::string_view sid)>;

  static constexpr std::chrono::milliseconds kMaxCache{5000};
  static constexpr std::chrono::milliseconds kAskTimeout{2000};
  static constexpr size_t kMaxEntries = 4096;

  explicit UbusSessionChecker(std::chrono::milliseconds cache = kMaxCache, Ask ask = nullptr,
                              Clock clock = {});
  bool Live(const Context& ctx, std::string_view sid) override;

  // The default question: the argv-form `ubus` call.
  static Status AskUbus(const Context& ctx, std::string_view sid);

 private:
  const std::chrono::milliseconds cache_;
  const Ask ask_;
  const Clock clock_;
  struct Flight {
    bool done = false;
    bool live = false;
  };
  std::mutex mu_;  // guards seen_ and flights_; never held while asking
  std::condition_variable_any landed_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> seen_;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
};

// The process-wide checker (a caching UbusSessionChecker until replaced).
// Replace it only before serving starts, or in tests.
std::shared_ptr<SessionChecker> CurrentSessionChecker();
void SetSessionChecker(std::shared_ptr<SessionChecker> c);

// The one check of every session-guarded route: the header is present, well
// formed and names a live session.
bool HasLiveSession(const Request& r);

}  // namespace tl::httpapi
