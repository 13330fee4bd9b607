// The two routers `serve` puts behind its listeners: the TCP router with the
// web interface's routes and the unix-socket router with the display-feed and
// namespace-probe routes. Both share the one ServiceBackend.
#pragma once

#include <memory>

#include "core/error.h"
#include "httpapi/router.h"
#include "service/service_backend.h"

namespace tl::server {

// Every area's routes under "/cgi-bin/luci/orvane/" (the areas write full
// paths), their session checks asked of sessions. A duplicate method and
// path fails here, before anything listens.
Result<std::unique_ptr<httpapi::Router>> RouterInit(service::ServiceBackend& b,
                                                    std::shared_ptr<httpapi::SessionChecker> sessions);

// "/api/lcd/..." then "/api/dhns/..."; no session check on this socket.
Result<std::unique_ptr<httpapi::Router>> UnixRouterInit(service::ServiceBackend& b);

}  // namespace tl::server
