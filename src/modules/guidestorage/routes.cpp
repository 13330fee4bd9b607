#include "modules/guidestorage/routes.h"

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::guidestorage {
void RegisterRoutes(httpapi::Router& router, Backend& b) {
  Backend* be = &b;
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
