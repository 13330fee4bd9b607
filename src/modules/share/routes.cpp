/*
 * Registers the sharing area's HTTP routes under kRoutePrefix and binds each path to one Backend
 * operation. GET routes ignore the request and box the backend's result. POST routes go through
 * PostDecodedJSON, which decodes the JSON body into the route's request record before the backend
 * runs. The user and share create and update routes share one request record each, and the WebDAV
 * and Samba paths each carry both a GET and a POST route.
 */
#include "modules/share/routes.h"

#include <string>

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::share {
namespace {

using httpapi::Boxed;
using httpapi::Request;

// The prefix followed by the tail, so "/user/list/" becomes kRoutePrefix + "/user/list/" with no
// separator added.
std::string Path(std::string_view tail) { return std::string(kRoutePrefix) + std::string(tail); }

// The one registration step of every POST route: the whole body decodes
// into a fresh Req; a decoding error (an empty body included) is the reply,
// and the operation never runs.
template <class Req, class Op>
void PostDecodedJSON(httpapi::Router& router, std::string_view tail, Op op) {
  httpapi::PostJSON(router, Path(tail), httpapi::WithDecodedBody<Req>(std::move(op)));
}

}  // namespace

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // Each lambda captures this raw pointer, so the Backend must outlive the router and every
  // request it serves.
  Backend* be = &b;
  // The Request is unused, so a GET needs no body or query to reach the backend.
  httpapi::GetJSON(router, Path("/user/list/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetShareUserList(ctx)); });
  PostDecodedJSON<ShareUserCreateRequest>(
      router, "/user/create/", [be](const Context& ctx, const auto& q) { return be->PostShareUserCreate(ctx, q); });
  // Update decodes the same record as create, so both routes accept the same body keys.
  PostDecodedJSON<ShareUserCreateRequest>(
      router, "/user/update/", [be](const Context& ctx, const auto& q) { return be->PostShareUserUpdate(ctx, q); });
  PostDecodedJSON<ShareUserDeleteRequest>(
      router, "/user/delete/", [be](const Context& ctx, const auto& q) { return be->PostShareUserDelete(ctx, q); });
  httpapi::GetJSON(router, Path("/service/list/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetShareServiceList(ctx)); });
  PostDecodedJSON<ShareServiceCreateRequest>(router, "/service/create/", [be](const Context& ctx, const auto& q) {
    return be->PostShareServiceCreate(ctx, q);
  });
  PostDecodedJSON<ShareServiceCreateRequest>(router, "/service/update/", [be](const Context& ctx, const auto& q) {
    return be->PostShareServiceUpdate(ctx, q);
  });
  // The record type keeps its spelling as declared in records.h.
  PostDecodedJSON<ShareServicDeleteRequest>(router, "/service/delete/", [be](const Context& ctx, const auto& q) {
    return be->PostShareServiceDelete(ctx, q);
  });
  httpapi::GetJSON(router, Path("/protocol/webdav/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetShareWebdavConfig(ctx)); });
  // Same path as the GET above; only the HTTP method selects between reading and writing the port.
  PostDecodedJSON<ShareProtocolWebdavConfig>(router, "/protocol/webdav/", [be](const Context& ctx, const auto& q) {
    return be->PostShareWebdavConfig(ctx, q);
  });
  httpapi::GetJSON(router, Path("/protocol/samba/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetShareSambaConfig(ctx)); });
  PostDecodedJSON<ShareProtocolSambaConfig>(
      router, "/protocol/samba/", [be](const Context& ctx, const auto& q) { return be->PostShareSambaConfig(ctx, q); });
}

}  // namespace tl::share
