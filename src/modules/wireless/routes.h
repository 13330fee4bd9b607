// The wireless page's five JSON routes.
#pragma once

#include <string_view>

#include "httpapi/router.h"
#include "modules/wireless/backend.h"

namespace tl::wireless {

inline constexpr std::string_view kRoutePrefix = "/cgi-bin/luci/orvane/wireless";

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::wireless
