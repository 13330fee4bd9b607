// The RAID page's routes: the arrays, their report, the disks offered for a
// new array, and the changes.
#pragma once

#include <string_view>

#include "httpapi/router.h"
#include "modules/raid/backend.h"

namespace tl::raid {

inline constexpr std::string_view kRoutePrefix = "/cgi-bin/luci/orvane/raid";

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::raid
