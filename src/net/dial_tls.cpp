// TLS reachability through libcurl's connect-only mode: the same certificate
// and name checks as the program's HTTPS requests, without a request.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "net/dial.h"

namespace tl::net {

Status DialTLS(std::string_view host_port, std::chrono::milliseconds timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return Fail("dial tls: cannot start a transfer");
  const std::string url = "https://" + std::string(host_port) + "/";
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  // Where the system's roots lie, as OpenSSL's own tools read it.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return Fail("dial tls " + std::string(host_port) + ": " + curl_easy_strerror(rc));
  return Ok();
}

}  // namespace tl::net
