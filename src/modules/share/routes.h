// The sharing page's routes: share users, shared folders and the Samba and
// WebDAV settings.
#pragma once

#include <string_view>

#include "httpapi/router.h"
#include "modules/share/backend.h"

namespace tl::share {

inline constexpr std::string_view kRoutePrefix = "/cgi-bin/luci/orvane/share";

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::share
