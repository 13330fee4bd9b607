// The LAN control routes under "/cgi-bin/luci/orvane/lanctrl/", registered on
// the TCP router only.
#pragma once

#include <memory>

#include "httpapi/router.h"
#include "modules/lancontrol/backend.h"

namespace tl::lancontrol {

inline constexpr const char* kRoutePrefix = "/cgi-bin/luci/orvane/lanctrl/";

// Binds each route to its Backend operation, in the table's order. The
// back end must outlive the router (it lives as long as the process).
void RegisterRoutes(httpapi::Router& router, Backend& backend);

}  // namespace tl::lancontrol
