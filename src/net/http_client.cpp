/*
 * Performs HTTP requests through libcurl's easy interface, with a fresh handle for each request
 * and no connection reuse. Do turns the client's options and the request into handle settings,
 * then runs the transfer with three callbacks that share one Transfer on its stack. OnBody
 * collects the body up to a limit, OnHeader keeps the latest reply's headers, and OnProgress stops
 * the transfer once the Context is done. Get and Post only build a request for Do.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "net/stream.h"

namespace tl::net {
namespace {


// libcurl's global setup runs once per process, when the first HttpClient is built.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State handed to the callbacks through libcurl's user-data pointer; it lives on Do's stack for as
// long as the transfer runs.
struct Transfer {
  const Context* ctx;
  HttpResponse* resp;
  size_t limit;
  bool cut = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (t->limit > 0) {
    // With limit 10, 8 bytes held and a 5-byte chunk, room is 2, so 2 bytes are kept and cut is
    // set. std::min keeps room at 0 instead of wrapping when the body is already past the limit.
    size_t room = t->limit - std::min(t->limit, t->resp->body.size());
    if (len > room) {
      t->resp->body.append(data, room);
      t->cut = true;
      return 0;  // ends the transfer; the cut body is the answer
    }
  }
  t->resp->body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->resp->headers.clear();  // a new reply (after a redirect or 100 Continue)
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->resp->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return len;
}

int OnProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which Do turns into the
  // context's error.
  return static_cast<Transfer*>(ud)->ctx->Done() ? 1 : 0;
}

}  // namespace

std::string HttpResponse::HeaderValue(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Names compare without regard to case and the first match wins, so a missing header and an
    // empty value both give "".
    if (EqualFold(k, name)) return v;
  }
  return "";
}

HttpClient::HttpClient(HttpClientOptions opts) : opts_(std::move(opts)) { GlobalInit(); }

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& req) const {
  const std::string where = req.method + " \"" + req.url + "\": ";
  // A context that is already cancelled or past its deadline fails before any handle is made.
  if (auto e = ctx.Err()) return Fail(Error::Wrap(req.method + " \"" + req.url + "\"", *e));

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Fail(where + "cannot create a transfer");
  CURL* c = easy.get();

  HttpResponse resp;
  Transfer t{&ctx, &resp, req.body_limit};
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for name look-ups
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // The request's own follow_redirects setting, when present, overrides the client default.
  const bool follow = req.follow_redirects.value_or(opts_.follow_redirects);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, opts_.max_redirects);
  if (!opts_.unix_socket.empty()) curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, opts_.unix_socket.c_str());
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  if (!opts_.use_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (!opts_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opts_.ca_file.c_str());
  if (!opts_.verify_tls) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!opts_.scope_interface.empty()) {
    // The kernel reads a TCP peer's scope only for link-local addresses.
    if (unsigned index = if_nametoindex(opts_.scope_interface.c_str()); index != 0) {
      curl_easy_setopt(c, CURLOPT_ADDRESS_SCOPE, static_cast<long>(index));
    }
  }
  if (opts_.connect_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connect_timeout.count()));
  }
  // The tighter of the client's time-out and the context's deadline.
  std::optional<std::chrono::milliseconds> limit;
  if (opts_.timeout.count() > 0) limit = opts_.timeout;
  if (auto dl = ctx.Deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail(where + "context deadline exceeded");
    // With a client time-out of 5000 ms and 1200 ms left on the deadline, the transfer gets 1200
    // ms.
    if (!limit || left < *limit) limit = left;
  }
  if (limit) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));

  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const bool sends_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  // A GET with a body falls to the last branch and is sent with a custom "GET" method, while a
  // POST with an empty body still sends a zero-length body.
  if (req.method == "GET" && req.body.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (sends_body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    }
    // POSTFIELDS makes libcurl use POST, so any other method has to be named explicitly.
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&](const std::string& line) {
    // If the append fails, that line is skipped and the list built so far stays owned.
    curl_slist* n = curl_slist_append(headers.get(), line.c_str());
    if (n != nullptr) {
      (void)headers.release();
      headers.reset(n);
    }
  };
  bool has_expect = false;
  for (const auto& [k, v] : req.headers) {
    // Names holding ":", CR or LF, and values holding CR or LF, are refused, so no text can start
    // another header line.
    if (k.empty() || k.find_first_of(":\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
      return Fail(where + "invalid header " + k);
    }
    has_expect = has_expect || EqualFold(k, "Expect");
    add(v.empty() ? k + ":" : k + ": " + v);  // "Name:" drops libcurl's default
  }
  if (!has_expect) add("Expect:");  // no 100-continue round trip for large bodies
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(c);
  // A write error caused by the body limit counts as success, because the cut body is the answer.
  if (rc == CURLE_WRITE_ERROR && t.cut) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      auto e = ctx.Err();
      return Fail(where + (e ? e->text() : "aborted"));
    }
    // libcurl's detailed message is preferred over the generic text for the code.
    std::string text = where + (errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      if (auto e = ctx.Err()) text = where + e->text();  // the caller's deadline, not ours
      return Fail(Error(std::move(text)).With(std::make_shared<const StreamDetail>(StreamDetail::Kind::kTimeout)));
    }
    return Fail(std::move(text));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  return resp;
}

Result<HttpResponse> HttpClient::Get(const Context& ctx, std::string url) const {
  // Get and Post leave every other field at HttpRequest's defaults.
  HttpRequest r;
  r.url = std::move(url);
  return Do(ctx, r);
}

Result<HttpResponse> HttpClient::Post(const Context& ctx, std::string url, std::string body,
                                      std::string content_type) const {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return Do(ctx, r);
}

}  // namespace tl::net
