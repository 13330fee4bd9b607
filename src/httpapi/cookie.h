// Cookies of a request ("Cookie" header fields, RFC 6265 form).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "httpapi/http.h"

namespace tl::httpapi {

// The value of the first cookie called `name` (names compare exactly),
// looking through every "Cookie" field in order; nullopt when there is none.
// A value in double quotes loses them; a pair whose name is not a token or
// whose value holds a control character, '"', ';' or '\' is skipped, as is
// a part without '='.
std::optional<std::string> RequestCookie(const Request& r, std::string_view name);

}  // namespace tl::httpapi
