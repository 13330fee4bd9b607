// The tessalune routes: get and set (each with its "/u/" twin) and delete.
#pragma once

#include "httpapi/router.h"
#include "modules/tessalune/backend.h"

namespace tl::tessalune {

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::tessalune
