#include "modules/lcd/routes.h"

#include "httpapi/json_api.h"
#include "modules/lcd/feeds.h"
#include "json/record.h"

namespace tl::lcd {
namespace {

// The feeds' own wrapper: no session check, "Connection: close" on every
// reply, errors as the normal JSON error reply.
template <class Op>
httpapi::Handler Feed(Op op) {
  return [op](httpapi::Request& r, httpapi::Response& w) {
    w.header().Set("Connection", "close");
    auto v = op(r.ctx, DisksAsked(httpapi::QueryValue(r, "disk")));
    if (!v) return httpapi::RespondError(v.error(), w);
    httpapi::RespondJSON(200, json::ToValue(*v), w);
  };
}

}  // namespace

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  router.Handle("GET", kSt7789Path,
                Feed([&b](const Context& ctx, bool disks) { return b.GetLCDST7789(ctx, disks); }));
  router.Handle("GET", kSimplePath,
                Feed([&b](const Context& ctx, bool disks) { return b.GetLcdSimple(ctx, disks); }));
}

}  // namespace tl::lcd
