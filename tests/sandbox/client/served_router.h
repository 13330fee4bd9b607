// The real `tessalune serve` on a simulated router, for end-to-end tests of a
// route: starts it in its own sandbox (own network, so the fixed port never
// collides), waits until it listens, and calls it from inside with a live
// session.
//
//   auto router = tl::sandbox::ServedRouter::Start();
//   ASSERT_TRUE(router) << router.error().text();
//   auto r = router->AuthedPost("/cgi-bin/luci/orvane/lanctrl/v2/devices/", R"({"mac":"02:00:00:00:00:01"})");
//   ASSERT_TRUE(r) << r.error().text();
//   EXPECT_EQ(r->status, 200);
//   EXPECT_EQ(r->body, "...\n");
//   auto calls = router->Calls();  // what serve ran: uci, ubus, init scripts
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "sandbox/client/sandbox.h"

namespace tl::sandbox {

struct ServedRouterOptions {
  std::vector<std::string> fixtures{"router"};
  // Environment of serve only ("STTRACE=main", ...).
  std::vector<std::string> serve_env = {};
  // Written into the sandbox before serve starts: router path -> contents.
  std::vector<std::pair<std::string, std::string>> files = {};
  std::string addr = "127.0.0.1:3038";
  std::string unix_path = "/var/run/tessalune/local.sock";  // "" for TCP only
  // A live session of the ubus stand-in, sent as "X-Forwarded-Sid".
  std::string session = "e2esession01";
  // The router's disks (see SandboxOptions::disks).
  std::vector<SandboxDisk> disks = {};
  // How long one request may take (curl's --max-time); disk set-up runs
  // mkfs and parted and needs more than a page read.
  std::chrono::seconds request_timeout{10};
  // The program to serve; "" for the one this build made.
  std::string binary = {};
};

struct HttpReply {
  int status = 0;
  std::string body;
};

class ServedRouter {
 public:
  // The sandbox is made, serve started and polled until it answers (10 s).
  static Result<ServedRouter> Start(ServedRouterOptions options = {});
  ServedRouter(ServedRouter&&) noexcept = default;
  ServedRouter& operator=(ServedRouter&&) = delete;
  ~ServedRouter() = default;  // serve is killed before the root goes

  Sandbox& sandbox() { return sandbox_; }

  // Over TCP, with the session header.
  Result<HttpReply> AuthedGet(std::string_view path) const;
  Result<HttpReply> AuthedPost(std::string_view path, std::string_view body) const;
  // Any method, with the given extra header lines ("Name: value"); no session
  // unless one is among them.
  Result<HttpReply> Request(std::string_view method, std::string_view path, std::string_view body,
                            const std::vector<std::string>& headers) const;
  // Over the unix socket (no session on that side).
  Result<HttpReply> UnixRequest(std::string_view method, std::string_view path, std::string_view body) const;

  // The stand-ins' call log since the start of serve.
  Result<std::vector<RecordedCall>> Calls() const { return sandbox_.Calls(); }

  // SIGTERM, then serve's output once it has ended.
  Result<RunResult> Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  ServedRouter(Sandbox sb, ServedRouterOptions options) : sandbox_(std::move(sb)), options_(std::move(options)) {}
  Result<HttpReply> Curl(std::vector<std::string> args, std::string_view body) const;

  Sandbox sandbox_;
  ServedRouterOptions options_;
  std::optional<SandboxProcess> serve_;  // declared last: ends before the sandbox
};

}  // namespace tl::sandbox
