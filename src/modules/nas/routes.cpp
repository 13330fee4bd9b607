#include "modules/nas/routes.h"

#include <string>

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::nas {
namespace {

using httpapi::Boxed;

std::string Path(std::string_view tail) { return std::string(kRoutePrefix) + std::string(tail); }

// A route whose body decodes into Req; a decoding error is the reply
// (`unreadable` replaces its text when given).
template <class Req, class Op>
httpapi::JSONHandler WithBody(Op op, std::string_view unreadable = {}) {
  return [op, unreadable](const Context& ctx, httpapi::Request& r) -> Result<json::Value> {
    Req req;
    if (Status s = httpapi::DecodeJSON(r, req); !s) {
      return Fail(unreadable.empty() ? s.error() : Error(std::string(unreadable)));
    }
    return op(ctx, req);
  };
}

}  // namespace

// In the order of the NAS route table; the rows still to come keep their
// places. The partition routes have no closing slash.
void RegisterRoutes(httpapi::Router& router, Backend& b) {
  Backend* be = &b;
  using httpapi::Request;
  httpapi::GetJSON(router, Path("/nas/disk/status/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetNasDiskStatus(ctx)); });
  httpapi::PostJSON(router, Path("/nas/disk/init/"),
                    WithBody<NasDiskInitDiskRequest>([be](const Context& ctx, const NasDiskInitDiskRequest& req) {
                      return Boxed(be->PostNasDiskInit(ctx, req));
                    }));
  httpapi::PostJSON(router, Path("/nas/disk/mountpoint/"),
                    WithBody<NasDiskMountPointRequest>([be](const Context& ctx, const NasDiskMountPointRequest& req) {
                      return Boxed(be->PostNasDiskMountPoint(ctx, req));
                    }));
  httpapi::PostJSON(router, Path("/nas/disk/initrest/"),
                    WithBody<NasDiskInitDiskRequest>(
                        [be](const Context& ctx, const NasDiskInitDiskRequest& req) {
                          return Boxed(be->PostNasDiskInitRest(ctx, req));
                        },
                        kParamsUnreadable));
  httpapi::PostJSON(router, Path("/nas/disk/partition/format"),
                    WithBody<NasDiskPartitionFormatRequest>(
                        [be](const Context& ctx, const NasDiskPartitionFormatRequest& req) {
                          return Boxed(be->PostNasDiskPartFormat(ctx, req));
                        }));
  httpapi::PostJSON(router, Path("/nas/disk/partition/mount"),
                    WithBody<NasDiskPartitionMountRequest>(
                        [be](const Context& ctx, const NasDiskPartitionMountRequest& req) {
                          return Boxed(be->PostNasDiskPartMount(ctx, req));
                        }));
}

}  // namespace tl::nas
