// The system area's routes: versions, update check, password, session
// token, time, CPU, memory, temperature, combined status, reboot, power off
// and the display module settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "httpapi/http.h"
#include "httpapi/router.h"
#include "modules/system/backend.h"

namespace tl::system {

inline constexpr std::string_view kRoutePrefix = "/cgi-bin/luci/orvane";

// The web session the request's cookie names: the first of "sysauth",
// "sysauth_http", "sysauth_https" the request carries decides (its first
// cookie of that name, even when empty); none gives "".
std::string SystemSessionIDFromRequest(const httpapi::Request& r);

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::system
