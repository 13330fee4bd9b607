// The guide's network routes under "/cgi-bin/luci/orvane/guide/": DNS, client
// mode, transparent gateway, PPPoE and LAN, each through the common JSON
// wrapper (session header, failure replies).
#pragma once

#include <string_view>

#include "httpapi/router.h"
#include "modules/guidecore/backend.h"

namespace tl::guidecore {

inline constexpr std::string_view kGuidePrefix = "/cgi-bin/luci/orvane/guide";

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::guidecore
