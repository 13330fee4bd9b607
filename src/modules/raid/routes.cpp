/*
 * Registers the RAID page's nine routes. Six POST routes hand a request of their own decoded type
 * to the backend. The list, autofix and create-list routes pass only the context and never read
 * the body. Every handler reaches the backend through one captured pointer.
 */
#include "modules/raid/routes.h"

#include <string>

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::raid {
namespace {

// Joins the prefix and the tail, so "/list/" becomes "/cgi-bin/luci/orvane/raid/list/".
std::string Path(std::string_view tail) { return std::string(kRoutePrefix) + std::string(tail); }

using httpapi::Boxed;

}  // namespace

// The RAID route table, in its order.
void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // The handlers capture this raw pointer, so b must outlive every route registered here.
  Backend* be = &b;
  using httpapi::Request;
  httpapi::PostJSON(router, Path("/create/"),
                    httpapi::WithDecodedBody<RaidCreateRequest>(
                        [be](const Context& ctx, const auto& req) { return be->PostRaidCreate(ctx, req); }));
  httpapi::PostJSON(router, Path("/delete/"),
                    httpapi::WithDecodedBody<RaidDeleteRequest>(
                        [be](const Context& ctx, const auto& req) { return be->PostRaidDelete(ctx, req); }));
  // /add/ and /recover/ decode the same request type.
  httpapi::PostJSON(router, Path("/add/"),
                    httpapi::WithDecodedBody<RaidRecoverRequest>(
                        [be](const Context& ctx, const auto& req) { return be->PostRaidAdd(ctx, req); }));
  httpapi::PostJSON(router, Path("/remove/"),
                    httpapi::WithDecodedBody<RaidRemoveRequest>(
                        [be](const Context& ctx, const auto& req) { return be->PostRaidRemove(ctx, req); }));
  httpapi::PostJSON(router, Path("/detail/"),
                    httpapi::WithDecodedBody<RaidDetailRequest>(
                        [be](const Context& ctx, const auto& req) { return be->PostRaidDetail(ctx, req); }));
  httpapi::PostJSON(router, Path("/recover/"),
                    httpapi::WithDecodedBody<RaidRecoverRequest>(
                        [be](const Context& ctx, const auto& req) { return be->PostRaidRecover(ctx, req); }));
  httpapi::GetJSON(router, Path("/list/"), [be](const Context& ctx, Request&) { return Boxed(be->GetRaidList(ctx)); });
  // Autofix is a POST, but like the two GET routes it passes only the context.
  httpapi::PostJSON(router, Path("/autofix/"),
                    [be](const Context& ctx, Request&) { return Boxed(be->PostRaidAutoFix(ctx)); });
  // This GET has its own path, distinct from the POST at /create/.
  httpapi::GetJSON(router, Path("/create/list/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetRaidCreateList(ctx)); });
}

}  // namespace tl::raid
