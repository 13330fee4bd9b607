// Absolute URLs read the way the HTTP client will later send them (libcurl's
// own parser), so a URL accepted here is one the client can reach.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tl::net {

struct URLParts {
  std::string scheme;  // lower case, as the parser reports it
  std::string host;    // empty unless "//" and a non-empty authority follow the scheme
  bool has_user_info = false;  // a user name or a password, even an empty one
};

// nullopt when text is not an absolute URL with a scheme (relative, empty,
// unparsable, or carrying bytes the parser refuses).
std::optional<URLParts> ParseAbsoluteURL(std::string_view text);

}  // namespace tl::net
