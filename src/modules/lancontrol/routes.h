// The LAN control routes under "/cgi-bin/luci/orvane/lanctrl/", registered on
// the TCP router only.
//
// The whole route table is data (RouteTable): 65 rows, 26 GET and 39 POST,
// each naming its Backend operation. A row whose operation exists in this
// build carries the function that serves it; RegisterRoutes registers exactly
// those rows, in table order, each through GetJSON/PostJSON, or through
// RegisterJSONText for a row that also has `serve_text` (so every route sits
// behind the session check). An area change that adds an operation
// fills that row's `serve` in routes.cpp together with the operation, its
// decode-failure reply and its Backend method: there is no second way to
// register a LAN control route.
#pragma once

#include <span>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "httpapi/http.h"
#include "httpapi/router.h"
#include "httpapi/snapshot_reply.h"
#include "json/json.h"
#include "modules/lancontrol/backend.h"

namespace tl::lancontrol {

inline constexpr const char* kRoutePrefix = "/cgi-bin/luci/orvane/lanctrl/";
// A policy import body is read up to this many bytes (plus one, to see that
// the value went on).
inline constexpr int64_t kPolicyImportBodyLimit = 4194304;

enum class RouteMethod { kGet, kPost };

// Serves one route: reads what the operation needs from the request (the
// first value of a query parameter, or the body decoded into a fresh
// record), calls the operation once and returns its reply and error
// unchanged. A body that does not decode reaches no operation: the row
// answers its decode-failure reply instead.
using RouteServe = Result<json::Value> (*)(Backend& backend, const Context& ctx, httpapi::Request& r);
// The same for a row whose reply is an immutable snapshot: it returns the
// encoded bytes from the row's own cache (one per registration), so a
// snapshot is encoded once however many requests it answers. Byte for byte
// what `serve` gives for the same snapshot.
using RouteServeText = Result<httpapi::JSONText> (*)(Backend& backend, httpapi::SnapshotReplyCache& cache,
                                                     const Context& ctx, httpapi::Request& r);

struct Route {
  int number;                  // 1-65, the table's order
  RouteMethod method;
  std::string_view path;       // behind kRoutePrefix; always ends with "/"
  std::string_view operation;  // the Backend operation's name
  bool takes_request;          // false: query and body are never looked at
  RouteServe serve;            // nullptr while the operation is not built
  RouteServeText serve_text = nullptr;  // registered in place of serve when set
};

// All 65 rows in table order.
std::span<const Route> RouteTable();

// Registers every row whose operation exists, in table order. The back end
// must outlive the router (it lives as long as the process).
void RegisterRoutes(httpapi::Router& router, Backend& backend);

}  // namespace tl::lancontrol
