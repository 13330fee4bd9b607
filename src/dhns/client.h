// The namespace client: the `dhns` command, run inside the "dhns" network
// namespace whose only interface, dheth1, sits on the LAN bridge. It keeps
// the link's control connection to the service's unix socket, opens reverse
// connections when asked and serves a small HTTP API on them (put an address
// on dheth1, optionally only to check the network through it; "alive"), and
// forwards TCP ports 80 and 22 of the namespace to the router's own
// loopback over forward connections.
//
//   auto client = NewDhnsClient("/var/run/tessalune/local.sock");  // returns at once
//   ...                                                              // runs until the process ends
//
// Its lines go to standard error with the local date and time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dhns/link.h"
#include "logger/plain.h"

namespace tl::dhns {

struct PortForward {
  std::string listen;  // ":80": every address of the namespace
  int target_port = 0; // forwarded to 127.0.0.1:<target_port> of the router
};

struct DhnsClientOptions {
  std::string unix_socket = std::string(kDefaultUnixSocket);
  // Runs the address commands as one shell batch (time-out in seconds).
  std::function<Status(const Context&, const std::vector<std::string>&, unsigned)> batch_run;
  // Whether the network answers through dheth1; empty: IsNetworkOK over the
  // two DNS servers of the settings.
  std::function<bool()> network_ok;
  std::vector<PortForward> forwards = {{":80", 80}, {":22", 22}};
  std::chrono::milliseconds ping_interval{20'000};
  std::chrono::milliseconds reconnect_delay{5'000};
  // nullptr: the process's plain logger.
  logger::PlainLogger* log = nullptr;
};

inline constexpr const char* kClientDevice = "dheth1";
inline constexpr unsigned kStaticCommandTimeoutSeconds = 5;
inline constexpr auto kNetworkCheckDialTimeout = std::chrono::seconds(3);

class DhnsClient {
 public:
  // Starts, in order: the control loop, the HTTP server on the reverse
  // connections, the forwards.
  explicit DhnsClient(DhnsClientOptions o);
  DhnsClient(const DhnsClient&) = delete;
  DhnsClient& operator=(const DhnsClient&) = delete;
  // Closes, stops the forwards and waits for every task (tests; the command
  // never returns).
  ~DhnsClient();

  // Once: ends the control loop after its current connection, stops
  // accepting reverse connections and stops the HTTP server. The forwards
  // keep running. Later calls do nothing; always succeeds.
  Status Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<DhnsClient> NewDhnsClient(const std::string& unix_socket);
std::unique_ptr<DhnsClient> NewDhnsClient(DhnsClientOptions o);

// TCP port 53 of the first server within 3 s, else of the second; either
// connecting passes. Each is an address or "address:port".
bool IsNetworkOK(const std::string& first, const std::string& second,
                 std::chrono::milliseconds timeout = kNetworkCheckDialTimeout);
// IsNetworkOK over the servers of the settings (the recovery controller's
// check too).
bool IsNetworkOKBySettings(std::chrono::milliseconds timeout = kNetworkCheckDialTimeout);

}  // namespace tl::dhns
