/*
 * Registers the NAS routes on the router, each path built from kRoutePrefix. Handlers that take a
 * body decode it through WithBody into a request record before the Backend is called, and the rest
 * never read the body. Each Backend result goes through Boxed to become the JSON reply. The alias
 * helpers bind one handler to a plain path and its "/u" twin. The Backend is reached through a
 * pointer captured by every handler, so it must outlive the router.
 */
#include "modules/nas/routes.h"

#include <string>

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::nas {
namespace {

using httpapi::Boxed;

// Plain concatenation: the tail carries its own leading slash, and nothing is inserted or
// collapsed between the two parts.
std::string Path(std::string_view tail) { return std::string(kRoutePrefix) + std::string(tail); }

// A route whose body decodes into Req; a decoding error is the reply
// (`unreadable` replaces its text when given).
template <class Req, class Op>
httpapi::JSONHandler WithBody(Op op, std::string_view unreadable = {}) {
  // unreadable is held as a string_view, so it must refer to storage that lasts as long as the
  // router, as kParamsUnreadable does.
  return [op, unreadable](const Context& ctx, httpapi::Request& r) -> Result<json::Value> {
    // Default-constructed, so a key missing from the body stays "".
    Req req;
    if (Status s = httpapi::DecodeJSON(r, req); !s) {
      // On a decoding failure the Backend is never called; the reply is the decoder's own error,
      // or the fixed text when one was given.
      return Fail(unreadable.empty() ? s.error() : Error(std::string(unreadable)));
    }
    // op returns what Boxed gives, already the JSON value the route replies with.
    return op(ctx, req);
  };
}

}  // namespace

// The NAS route table, in its order; where a row has two paths the plain one
// comes first. The partition and brinmoor paths have no closing slash.
void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // Every handler copies this pointer; a dangling Backend would crash the first request after it
  // is gone.
  Backend* be = &b;
  using httpapi::Request;
  httpapi::GetJSONAliases(router, {Path("/nas/service/status/"), Path("/u/nas/service/status/")},
                          [be](const Context& ctx, Request&) { return Boxed(be->GetNasServiceStatus(ctx)); });
  httpapi::GetJSON(router, Path("/nas/disk/status/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetNasDiskStatus(ctx)); });
  // Unlike initrest, this route keeps the decoder's error text when the body cannot be read.
  httpapi::PostJSON(router, Path("/nas/disk/init/"),
                    WithBody<NasDiskInitDiskRequest>([be](const Context& ctx, const NasDiskInitDiskRequest& req) {
                      return Boxed(be->PostNasDiskInit(ctx, req));
                    }));
  httpapi::PostJSON(router, Path("/nas/disk/mountpoint/"),
                    WithBody<NasDiskMountPointRequest>([be](const Context& ctx, const NasDiskMountPointRequest& req) {
                      return Boxed(be->PostNasDiskMountPoint(ctx, req));
                    }));
  // The same request record as init, but a body that cannot be read gets kParamsUnreadable as its
  // error text.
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
  // Only the alias pair is registered here; the handler ignores the request, so any body is
  // accepted.
  httpapi::PostJSONAliases(router, {Path("/nas/brinmoor/enable"), Path("/u/nas/brinmoor/enable")},
                           [be](const Context& ctx, Request&) { return Boxed(be->PostNasDiskBrinmoorEnable(ctx)); });
  // Shares its path with the GET at the end of the table: POST formats the sandbox partition, GET
  // reads the sandbox status.
  httpapi::PostJSON(router, Path("/nas/sandbox/"),
                    WithBody<NasSandboxRequest>([be](const Context& ctx, const NasSandboxRequest& req) {
                      return Boxed(be->PostNasSanboxFormat(ctx, req));
                    }));
  // Commit alone among the sandbox actions also answers on the "/u" path; exit and reset below
  // have only the plain path.
  httpapi::PostJSONAliases(router, {Path("/nas/sandbox/commit/"), Path("/u/nas/sandbox/commit/")},
                           [be](const Context& ctx, Request&) { return Boxed(be->PostNasSanboxCommit(ctx)); });
  httpapi::PostJSON(router, Path("/nas/sandbox/exit/"),
                    [be](const Context& ctx, Request&) { return Boxed(be->PostNasSanboxExit(ctx)); });
  httpapi::PostJSON(router, Path("/nas/sandbox/reset/"),
                    [be](const Context& ctx, Request&) { return Boxed(be->PostNasSanboxReset(ctx)); });
  // Registered before the shorter "/nas/sandbox/" GET, which reads the status.
  httpapi::GetJSON(router, Path("/nas/sandbox/disks/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetNasSanboxDisks(ctx)); });
  httpapi::GetJSON(router, Path("/nas/sandbox/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetNasSanboxStatus(ctx)); });
}

}  // namespace tl::nas
