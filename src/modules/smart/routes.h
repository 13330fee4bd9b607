// The storage page's SMART routes: the disk list, the daemon's log and
// configuration, self-tests and their results.
#pragma once

#include <string_view>

#include "httpapi/router.h"
#include "modules/smart/backend.h"

namespace tl::smart {

inline constexpr std::string_view kRoutePrefix = "/cgi-bin/luci/orvane";

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::smart
