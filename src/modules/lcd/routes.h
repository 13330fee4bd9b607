// The display feeds on the unix-socket router. No session is asked for; every
// reply closes its connection, since the display opens one per poll.
#pragma once

#include <string_view>

#include "httpapi/router.h"
#include "modules/lcd/backend.h"

namespace tl::lcd {

inline constexpr std::string_view kSt7789Path = "/api/lcd/st7789/";
inline constexpr std::string_view kSimplePath = "/api/lcd/simple/";

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::lcd
