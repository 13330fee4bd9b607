// An HTTP/1.1 client over connections it obtains from a dialer (the link's
// reverse connections) rather than by address: the URL's host only fills the
// Host header. A finished request's connection is kept for the next one
// unless either side said "close", as an ordinary keep-alive client does, so
// one reverse connection can serve many requests; up to kMaxIdle wait, the
// most recently used first. Requests and replies are net::HttpClient's.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dhns/link.h"
#include "net/http_client.h"

namespace tl::dhns {

class ConnHttpClient {
 public:
  // Gives up at the deadline it is given.
  using Dialer = std::function<Result<Conn>(std::chrono::steady_clock::time_point deadline)>;
  static constexpr size_t kMaxIdle = 2;

  // timeout covers the whole request, dialing included; the context's
  // deadline shortens it.
  ConnHttpClient(Dialer dial, std::chrono::milliseconds timeout);

  // Transport failures are errors ("<METHOD> \"<url>\": <reason>"); any
  // HTTP status is a response. follow_redirects is not supported.
  Result<net::HttpResponse> Do(const Context& ctx, const net::HttpRequest& req) const;
  Result<net::HttpResponse> Get(const Context& ctx, std::string url) const;
  // An empty content_type sends none.
  Result<net::HttpResponse> Post(const Context& ctx, std::string url, std::string body,
                                 std::string content_type) const;

  // Connections kept for reuse.
  size_t IdleConnections() const;

 private:
  Conn TakeIdle() const;
  void GiveIdle(Conn c) const;

  Dialer dial_;
  std::chrono::milliseconds timeout_;
  mutable std::mutex mu_;  // guards idle_
  mutable std::vector<Conn> idle_;
};

}  // namespace tl::dhns
