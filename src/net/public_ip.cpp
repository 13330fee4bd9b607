#include "net/public_ip.h"

#include "net/ip.h"
#include "net/settings.h"

namespace tl::net {
namespace {

std::string_view Trim(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string GetDDNSIP(const HttpClient& client) {
  HttpRequest req;
  req.url = "http://" + Setting(kEchoHostSetting, kEchoHostDefault) + "/s";
  req.body_limit = 4096;
  req.follow_redirects = false;  // a redirect is no answer
  Result<HttpResponse> resp = client.Do(Context::Background(), req);
  if (!resp || resp->status != 200) return "";
  // Blanks first, then line feeds: "1.2.3.4 \n" keeps its blank and fails.
  std::string_view text = Trim(Trim(resp->body, ' '), '\n');
  auto addr = ParseIPAddress(text);
  if (!addr || !addr->zone.empty()) return "";
  return std::string(text);
}

}  // namespace tl::net
