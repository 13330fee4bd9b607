/*
 * Registers the tessalune get, set and delete handlers. Each decodes the body into its request
 * record and returns the decode error without touching the Backend; otherwise it boxes the
 * Backend's result. Get and set answer on both the plain path and the "/u/" path; delete answers
 * only on the plain one.
 */
#include "modules/tessalune/routes.h"

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::tessalune {
namespace {

// The prefix is written out here instead of taken from the system routes' kRoutePrefix; both give
// "/cgi-bin/luci/orvane" followed by the tail.
std::string Path(std::string_view tail) { return "/cgi-bin/luci/orvane" + std::string(tail); }

template <class T>
Result<T> decodeTessaluneJSON(const httpapi::Request& r) {
  T req;
  if (!httpapi::DecodeJSON(r, req)) return Fail("请求解析失败");
  return req;
}

}  // namespace

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  Backend* be = &b;
  httpapi::PostJSONAliases(router, {Path("/tessalune/get/"), Path("/u/tessalune/get/")},
                           [be](const Context& ctx, httpapi::Request& r) -> Result<json::Value> {
                             auto req = decodeTessaluneJSON<TessaluneKeyRequest>(r);
                             if (!req) return Fail(req.error());
                             return httpapi::Boxed(be->GetTessaluneConfig(ctx, req->key));
                           });
  httpapi::PostJSONAliases(router, {Path("/tessalune/set/"), Path("/u/tessalune/set/")},
                           [be](const Context& ctx, httpapi::Request& r) -> Result<json::Value> {
                             auto req = decodeTessaluneJSON<TessaluneConfigRequest>(r);
                             if (!req) return Fail(req.error());
                             // type is passed through unchecked; the Backend decides what each
                             // value means.
                             return httpapi::Boxed(be->SetTessaluneConfig(ctx, req->key, req->type, req->values));
                           });
  httpapi::PostJSON(router, Path("/tessalune/delete/"), [be](const Context& ctx, httpapi::Request& r) -> Result<json::Value> {
    auto req = decodeTessaluneJSON<TessaluneKeyRequest>(r);
    if (!req) return Fail(req.error());
    return httpapi::Boxed(be->DeleteTessaluneConfig(ctx, req->key));
  });
}

}  // namespace tl::tessalune
