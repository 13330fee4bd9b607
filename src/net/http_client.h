// Outgoing HTTP on libcurl. Every client states its own time-outs (nothing is
// process-wide), follows no redirect unless asked, and can reach a server on
// a unix socket. One easy handle per request, owned for its duration.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tl::net {

using Header = std::pair<std::string, std::string>;

struct HttpClientOptions {
  std::chrono::milliseconds timeout{0};          // whole request; 0 = none
  std::chrono::milliseconds connect_timeout{0};  // connection set-up; 0 = libcurl's own
  bool follow_redirects = false;
  long max_redirects = 10;
  std::string unix_socket;  // when set, every request connects to this socket
  // false: connect directly, whatever proxy the environment names.
  bool use_proxy = true;
  // false: no check of the server's certificate or name. Only for a client
  // that sends nothing worth protecting (a HEAD probe of a LAN device).
  bool verify_tls = true;
  // When set, the server's certificate must chain to the certificates of this
  // PEM file instead of the system's store (a private peer, a test server).
  std::string ca_file;
  // An IPv6 link-local target is reached through this interface (its index,
  // looked up at each request), since such addresses carry no zone here.
  std::string scope_interface;
};

struct HttpRequest {
  std::string method = "GET";
  // http:// or https:// only. Over a unix socket the host part only names the
  // Host header ("http://localhost/api/...").
  std::string url;
  // Added to (or replacing) libcurl's defaults. A header with an empty value
  // removes that default (e.g. {"Content-Type", ""} for a POST without one).
  std::vector<Header> headers;
  std::string body;  // sent when not empty or when method is POST/PUT/PATCH
  // Stop reading the reply body after this many bytes (0 = read it all); the
  // request still succeeds with the body cut there.
  size_t body_limit = 0;
  // Overrides the client's follow_redirects for this request.
  std::optional<bool> follow_redirects;
};

struct HttpResponse {
  long status = 0;
  std::vector<Header> headers;  // of the final reply, names as sent
  std::string body;
  // Header value by case-insensitive name ("" when absent).
  std::string HeaderValue(std::string_view name) const;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions opts = {});
  const HttpClientOptions& options() const { return opts_; }

  // Transport failures (connect, time-out, cancelled context) are errors; any
  // HTTP status is a response. The context's deadline shortens the time-out.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req) const;
  Result<HttpResponse> Get(const Context& ctx, std::string url) const;
  // An empty content_type sends no Content-Type at all.
  Result<HttpResponse> Post(const Context& ctx, std::string url, std::string body,
                            std::string content_type) const;

 private:
  HttpClientOptions opts_;
};

}  // namespace tl::net
