/*
 * Binds the guide storage endpoints to Backend methods. GET routes call straight through. POST
 * routes first decode the JSON body into their request record, mostly through Post, and only then
 * call the backend. Every backend result is boxed into a JSON value. Each handler captures a raw
 * pointer to the Backend, so the Backend must outlive the router.
 */
#include "modules/guidestorage/routes.h"

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::guidestorage {
namespace {

using httpapi::Boxed;
using httpapi::Request;

// Joins the prefix and a tail, e.g. "/aria2/init/" becomes
// "/cgi-bin/luci/orvane/guide/aria2/init/".
std::string Path(std::string_view tail) { return std::string(kGuidePrefix) + std::string(tail); }

// Decodes the body into T; a failure answers `message`, or the decoder's own
// text when none is given (an empty body: "unexpected end of JSON input").
template <class T, class Op>
httpapi::JSONHandler Post(Op op, std::string_view message = {}) {
  // The message is copied into an owned string because the string_view argument does not outlive
  // this call, while the handler does.
  return [op, message = std::string(message)](const Context& ctx, Request& r) -> Result<json::Value> {
    T req;
    if (Status s = httpapi::DecodeJSON(r, req); !s) return message.empty() ? Fail(s.error()) : Fail(message);
    // The backend is reached only once the body has decoded into req.
    return op(ctx, req);
  };
}

}  // namespace

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // The handlers copy this pointer, not the reference.
  Backend* be = &b;
  httpapi::PostJSON(router, Path("/aria2/init/"), Post<GuideAria2InitRequest>([be](const Context& ctx, const auto& q) {
                      return Boxed(be->PostGuideAria2Init(ctx, q));
                    }));
  // Only this route passes its own message. The aria2 and Transmission set-ups answer with the
  // decoder's text.
  httpapi::PostJSON(router, Path("/qbittorrent/init/"),
                    Post<GuideQbittorrentInitRequest>(
                        [be](const Context& ctx, const auto& q) { return Boxed(be->PostGuideQbittorrentInit(ctx, q)); },
                        kRequestDataFailed));
  httpapi::PostJSON(router, Path("/transmission/init/"),
                    Post<GuideTransmissionInitRequest>([be](const Context& ctx, const auto& q) {
                      return Boxed(be->PostGuideTransmissionInit(ctx, q));
                    }));
  httpapi::GetJSON(router, Path("/download-service/status/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetGuideDownloadServiceStatus(ctx)); });
  httpapi::GetJSON(router, Path("/download/partition/list/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetGuideDownloadPartList(ctx)); });
  httpapi::GetJSON(router, Path("/docker/partition/list/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetGuideDockerPartList(ctx)); });
  httpapi::GetJSON(router, Path("/docker/status/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetGuideDockerStatus(ctx)); });
  httpapi::PostJSON(router, Path("/docker/transfer/"),
                    Post<GuideDockerTransferRequest>([be](const Context& ctx, const auto& q) {
                      return Boxed(be->PostGuideDockerTransfer(ctx, q));
                    }));
  httpapi::PostJSON(router, Path("/docker/switch/"),
                    Post<GuideDockerSwitchRequest>([be](const Context& ctx, const auto& q) {
                      return Boxed(be->PostGuideDockerSwitch(ctx, q));
                    }));
  // The soft-source and global-folder routes use full path constants rather than Path, although
  // those constants share the same prefix.
  httpapi::GetJSON(router, kSoftSourcePath, [be](const Context& ctx, httpapi::Request&) -> Result<json::Value> {
    return httpapi::Boxed(be->GetGuideSoftSource(ctx));
  });
  // An unreadable body answers the route's own text, not the decoder's.
  httpapi::PostJSON(router, kSoftSourcePath, [be](const Context& ctx, httpapi::Request& r) -> Result<json::Value> {
    GuideSoftSourceRequest req;
    // Any decode failure gets this fixed text, whatever the decoder reported.
    if (!httpapi::DecodeJSON(r, req)) return Fail("请求解析失败");
    return httpapi::Boxed(be->PostGuideSoftSource(ctx, req));
  });
  httpapi::GetJSON(router, kSoftSourceListPath, [be](const Context& ctx, httpapi::Request&) -> Result<json::Value> {
    return httpapi::Boxed(be->GetGuideSoftSourceList(ctx));
  });
  httpapi::GetJSON(router, kGlobalFoldersPath, [be](const Context& ctx, Request&) -> Result<json::Value> {
    return Boxed(be->GetGlobalFolders(ctx));
  });
  // The decoder's own error text is the reply.
  httpapi::PostJSON(router, kGlobalFoldersPath, Post<ownconfig::GlobalFolders>([be](const Context& ctx, const auto& f) {
                      // The folders record itself is the request type here, decoded straight from
                      // the body.
                      return Boxed(be->PostGlobalFolders(ctx, f));
                    }));
}

}  // namespace tl::guidestorage
