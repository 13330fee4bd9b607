// The online checks: whether the router's internet connection works (names
// resolve, the package feed answers) and whether a foreign web site is
// reachable. A caller always gets the last known state at once; a stale or
// missing result starts one background check, never more than one per
// checker at a time, and nothing waits for it.
//
//   NetworkOnlineChecker checker;                       // empty: "netDetecting"
//   NetworkOnlineStatus s = checker.GetStatus("10.0.2.15", "10.0.2.2", {"10.0.2.3"});
//
// Clocks, bounds and probes are options, so tests drive the freshness rules
// and the steps without real waits or traffic. Both checkers live as long as
// the process (the back end owns them); destroying one waits for its check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/task_group.h"

namespace tl::logger {
class Logger;
}
namespace tl::net {
class HttpClient;
}

namespace tl::netstatus {

// The online state both checkers report.
using NetworkOnlineStatus = int64_t;
inline constexpr NetworkOnlineStatus kNetDetecting = 0;      // no result yet, or a check runs
inline constexpr NetworkOnlineStatus kDnsFailed = 1;         // no names, but a DNS server answers
inline constexpr NetworkOnlineStatus kNetFailed = 2;         // nothing answers
inline constexpr NetworkOnlineStatus kSoftSourceFailed = 3;  // names resolve, the feed does not answer
inline constexpr NetworkOnlineStatus kNetSuccess = 4;
// "netDetecting" ... "netSuccess"; "unknown" for any other value.
std::string_view OnlineStatusText(NetworkOnlineStatus s);

// How long a result holds: after "netSuccess", and after any other state.
struct Freshness {
  std::chrono::milliseconds success{std::chrono::seconds(90)};
  std::chrono::milliseconds other{std::chrono::seconds(5)};
};

// ---- the online checker ----

// What a check asks of the network. Each answers only "did it work".
struct OnlineCheckProbes {
  // The host resolves (IPv4 or IPv6) before the deadline.
  std::function<bool(const std::string& host, MonoTime deadline)> lookup;
  // A TCP connection to "host:port" opens within the time-out (closed at once).
  std::function<bool(const std::string& addr, std::chrono::milliseconds timeout)> connect;
  // The URL can be fetched (curl's --fail, 5 s of its own).
  std::function<bool(const std::string& url)> fetch;
};
// The router's own: the resolver, TCP, curl.
OnlineCheckProbes SystemOnlineCheckProbes();

// The outgoing targets: two domestic names, two public DNS servers (port 53
// unless the setting names one).
struct OnlineCheckTargets {
  std::string first_name, second_name;
  std::string first_dns, second_dns;
};
// From the program's settings.
OnlineCheckTargets OnlineCheckTargetsFromSettings();

struct NetworkOnlineCheckerOptions {
  Clock clock;
  OnlineCheckProbes probes = SystemOnlineCheckProbes();
  // Read when a check starts; settings by default.
  std::function<OnlineCheckTargets()> targets = OnlineCheckTargetsFromSettings;
  // The package feed's check URL; read on every GetStatus (an error counts
  // as no URL).
  std::function<Result<std::string>()> feed_url;
  Freshness fresh;
  std::chrono::milliseconds lookup_deadline{std::chrono::seconds(3)};  // both lookups together
  std::chrono::milliseconds dial_timeout{std::chrono::seconds(3)};     // each DNS server
  // Gets the "Checking feed URL: <url>" debug line; none: no line.
  logger::Logger* log = nullptr;
};

class NetworkOnlineChecker {
 public:
  // feed_url empty: getDistFeedUrlForCheck on the router's files.
  explicit NetworkOnlineChecker(NetworkOnlineCheckerOptions options = {});
  NetworkOnlineChecker(const NetworkOnlineChecker&) = delete;
  NetworkOnlineChecker& operator=(const NetworkOnlineChecker&) = delete;
  ~NetworkOnlineChecker() = default;

  // The last state for these inputs, or "netDetecting" while a check runs
  // or before the first. A result is fresh for the same inputs (address,
  // gateway, DNS list, feed URL) until its period has passed; a stale
  // "netSuccess" is still answered to the caller that starts its re-check.
  NetworkOnlineStatus GetStatus(const std::string& ip, const std::string& gateway,
                                const std::vector<std::string>& dns);
  // Blocks until a running check has stored its result (tests; the service
  // never waits for one).
  void Wait() { tasks_.Wait(); }

 private:
  NetworkOnlineStatus Check(const std::string& feed_url);
  void Finish(const std::string& key, NetworkOnlineStatus status);

  const NetworkOnlineCheckerOptions options_;
  std::mutex mu_;
  std::optional<MonoTime> last_check_;  // none before the first check ends
  bool checking_ = false;
  NetworkOnlineStatus status_ = kNetDetecting;
  std::string cache_key_;
  TaskGroup tasks_;  // last: joined before the fields go
};

// ---- the foreign checker ----

struct ForeignCheckProbes {
  // TLS to "host:port" (certificate and name checked) within the time-out,
  // closed at once.
  std::function<bool(const std::string& host_port, std::chrono::milliseconds timeout)> tls;
  // The public IPv4 address from the echo service; "" on any failure.
  std::function<std::string(const net::HttpClient& client)> public_ip;
  // The LAN neighbours; 0 when the list fails.
  std::function<int64_t()> count_devices;
};
ForeignCheckProbes SystemForeignCheckProbes();
// The foreign site from the program's settings.
std::string ForeignTlsHostFromSettings();

struct ForeignCheckerOptions {
  Clock clock;
  ForeignCheckProbes probes = SystemForeignCheckProbes();
  // "host" or "host:port" (443 when none); settings by default.
  std::function<std::string()> tls_host;
  Freshness fresh;
  std::chrono::milliseconds dial_timeout{std::chrono::seconds(5)};  // connect and handshake
};

struct ForeignStatus {
  NetworkOnlineStatus status = kNetDetecting;
  std::string public_ipv4;  // of the last finished check
  int64_t count_device = 0;
};

class ForeignChecker {
 public:
  explicit ForeignChecker(ForeignCheckerOptions options = {});
  ForeignChecker(const ForeignChecker&) = delete;
  ForeignChecker& operator=(const ForeignChecker&) = delete;

  // client must live as long as the checker (the back end's own).
  ForeignStatus GetStatus(const net::HttpClient& client);
  // As NetworkOnlineChecker::Wait.
  void Wait() { tasks_.Wait(); }

 private:
  const ForeignCheckerOptions options_;
  std::mutex mu_;
  std::optional<MonoTime> last_check_;
  bool checking_ = false;
  NetworkOnlineStatus status_ = kNetDetecting;
  std::string public_ipv4_;
  int64_t count_device_ = 0;
  TaskGroup tasks_;
};

}  // namespace tl::netstatus
