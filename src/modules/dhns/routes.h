// The namespace link's routes and the hook routes under "/api/dhns/", on the
// unix-socket router only. They ask for no session: the socket is local to
// the router. Replies are plain text.
#pragma once

#include "httpapi/router.h"
#include "modules/dhns/backend.h"

namespace tl::dhns {

// Asks DhnsDisabled once: switched off, every route answers 501 with the
// plain-text "ServiceDisabled", whatever the request. The back end must
// outlive the router.
void RegisterRoutes(httpapi::Router& router, Backend& backend);

}  // namespace tl::dhns
