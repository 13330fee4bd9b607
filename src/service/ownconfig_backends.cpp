/*
 * Implements the Tessalune config and guide storage operations over stores and ports that come
 * from factories on every call. Each method fetches a store or soft-source ports, builds a
 * short-lived ownconfig or guide service over them, runs one operation and wraps the outcome.
 * Writes and deletes reply through NormalReply; reads reply through WrapResult or a built reply.
 * No store is kept between requests.
 */
#include "service/ownconfig_backends.h"

#include "service/replies.h"

namespace tl::service {

Result<json::SDKNormalResponse> TessaluneBackend::DeleteTessaluneConfig(const Context& ctx, const std::string& key) {
  // Held in a local so the store lives until the service call built over *store returns.
  auto store = store_();
  return NormalReply(ownconfig::Service(*store).Delete(ctx, key));
}

Result<tessalune::TessaluneConfigResponse> TessaluneBackend::GetTessaluneConfig(const Context& ctx,
                                                                              const std::string& key) {
  auto store = store_();
  return WrapResult<tessalune::TessaluneConfigResponse>(ownconfig::Service(*store).Get(ctx, key));
}

Result<json::SDKNormalResponse> TessaluneBackend::SetTessaluneConfig(const Context& ctx, const std::string& key,
                                                                     const std::string& type,
                                                                     const std::vector<std::string>& values) {
  auto store = store_();
  return NormalReply(ownconfig::Service(*store).Set(ctx, key, type, values));
}

Result<guidestorage::GlobalFoldersResponse> GuideStorageBackend::GetGlobalFolders(const Context& ctx) {
  // The same per-call store pattern, here through the f_ factory set.
  auto store = f_.store();
  return WrapResult<guidestorage::GlobalFoldersResponse>(ownconfig::Service(*store).GetGlobalFolders(ctx));
}

Result<json::SDKNormalResponse> GuideStorageBackend::PostGlobalFolders(const Context& ctx,
                                                                       const ownconfig::GlobalFolders& f) {
  auto store = f_.store();
  return NormalReply(ownconfig::Service(*store).SetGlobalFolders(ctx, f));
}

guidestorage::GuideSoftSourcePorts DefaultSoftSourcePorts() {
  // The default soft-source ports read the system feed files.
  return guidestorage::NewGuideSoftSourcePorts(guidestorage::NewSystemFeedFiles());
}

namespace {

// Puts the source info into a fresh reply; Get and Post both use it, so they return the same
// shape.
guidestorage::GuideSoftSourceResponse SourceReply(guidestorage::GuideSoftSourceInfo info) {
  guidestorage::GuideSoftSourceResponse r;
  r.result = guidestorage::GuideSoftSourceResponseResult{.soft_source = std::move(info)};
  return r;
}

}  // namespace

Result<guidestorage::GuideSoftSourceResponse> GuideStorageBackend::GetGuideSoftSource(const Context& ctx) {
  auto got = guidestorage::GuideSoftSourceService(f_.soft_source()).Get(ctx);
  if (!got) return Fail(got.error());
  return SourceReply(std::move(*got));
}

Result<guidestorage::GuideSoftSourceResponse> GuideStorageBackend::PostGuideSoftSource(
    const Context& ctx, const guidestorage::GuideSoftSourceRequest& req) {
  // Setting the source answers with the info Set returns, in the same reply shape as a read.
  auto got = guidestorage::GuideSoftSourceService(f_.soft_source()).Set(ctx, req.soft_source_identity);
  if (!got) return Fail(got.error());
  return SourceReply(std::move(*got));
}

Result<guidestorage::GuideSoftSourceListResponse> GuideStorageBackend::GetGuideSoftSourceList(const Context& ctx) {
  // After the error check, the list is moved into the reply's soft_source_list.
  auto list = guidestorage::GuideSoftSourceService(f_.soft_source()).List(ctx);
  if (!list) return Fail(list.error());
  guidestorage::GuideSoftSourceListResponse r;
  r.result = guidestorage::GuideSoftSourceListResponseResult{.soft_source_list = std::move(*list)};
  return r;
}

}  // namespace tl::service
