// The app routes: check and install (POST, JSON wrapper) and the install list
// (GET, the same session check, answered as a bare JSON array).
#pragma once

#include "httpapi/router.h"
#include "modules/app/backend.h"

namespace tl::app {

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::app
