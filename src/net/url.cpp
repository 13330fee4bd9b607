#include "net/url.h"

#include <curl/curl.h>

#include <memory>

namespace tl::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CharDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// The part's text; nullopt when the URL has none.
std::optional<std::string> Part(CURLU* u, CURLUPart what) {
  char* raw = nullptr;
  if (curl_url_get(u, what, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CharDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<URLParts> ParseAbsoluteURL(std::string_view text) {
  // libcurl reads a C string: an embedded zero byte would cut the URL short.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  // Schemes unknown to libcurl parse too, so the caller decides what to allow.
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  URLParts out;
  out.scheme = Part(u.get(), CURLUPART_SCHEME).value_or("");
  out.host = Part(u.get(), CURLUPART_HOST).value_or("");
  out.has_user_info = Part(u.get(), CURLUPART_USER).has_value() || Part(u.get(), CURLUPART_PASSWORD).has_value();
  if (out.scheme.empty()) return std::nullopt;
  // libcurl mends a missing or empty authority ("http:/x", "http:///x") by
  // taking the first path segment as the host. Callers ask for a host the text
  // names, so only a non-empty authority after "//" counts.
  std::string_view rest = text.substr(text.find(':') + 1);
  if (!rest.starts_with("//") || rest.find_first_of("/?#", 2) == 2 || rest.size() == 2) out.host.clear();
  return out;
}

}  // namespace tl::net
