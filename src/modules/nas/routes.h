// The NAS page's routes: the disks, their set-up, the sandbox and the file
// services.
#pragma once

#include <string_view>

#include "httpapi/router.h"
#include "modules/nas/backend.h"

namespace tl::nas {

inline constexpr std::string_view kRoutePrefix = "/cgi-bin/luci/orvane";

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::nas
