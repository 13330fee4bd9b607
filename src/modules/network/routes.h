// The network area's routes: the status (and the setup mark), the LAN
// neighbour list, the home-box start, the public address check, the
// interface and port views and the interface configuration writer.
#pragma once

#include <string_view>

#include "httpapi/router.h"
#include "modules/network/backend.h"

namespace tl::network {

inline constexpr std::string_view kRoutePrefix = "/cgi-bin/luci/orvane";

// The rows in the area's table order; a duplicate method and path is kept
// as the router's error.
void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::network
