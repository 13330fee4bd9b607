#include "modules/guidestorage/routes.h"

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::guidestorage {
void RegisterRoutes(httpapi::Router& router, Backend& b) {
  Backend* be = &b;
  httpapi::GetJSON(router, kSoftSourcePath, [be](const Context& ctx, httpapi::Request&) -> Result<json::Value> {
    return httpapi::Boxed(be->GetGuideSoftSource(ctx));
  });
  // An unreadable body answers the route's own text, not the decoder's.
  httpapi::PostJSON(router, kSoftSourcePath, [be](const Context& ctx, httpapi::Request& r) -> Result<json::Value> {
    GuideSoftSourceRequest req;
    if (!httpapi::DecodeJSON(r, req)) return Fail("请求解析失败");
    return httpapi::Boxed(be->PostGuideSoftSource(ctx, req));
  });
  httpapi::GetJSON(router, kSoftSourceListPath, [be](const Context& ctx, httpapi::Request&) -> Result<json::Value> {
    return httpapi::Boxed(be->GetGuideSoftSourceList(ctx));
  });
  httpapi::GetJSON(router, kGlobalFoldersPath, [be](const Context& ctx, httpapi::Request&) -> Result<json::Value> {
    return httpapi::Boxed(be->GetGlobalFolders(ctx));
  });
  // The decoder's own error text is the reply.
  httpapi::PostJSON(router, kGlobalFoldersPath, [be](const Context& ctx, httpapi::Request& r) -> Result<json::Value> {
    ownconfig::GlobalFolders f;
    if (Status s = httpapi::DecodeJSON(r, f); !s) return Fail(s.error());
    return httpapi::Boxed(be->PostGlobalFolders(ctx, f));
  });
}

}  // namespace tl::guidestorage
