// The guidestorage area's Backend. service/guidestorage_backend.h implements it.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/guidestorage/records.h"

namespace tl::guidestorage {

// The set of calls the guide's storage routes make, one method per operation. Each returns a
// Result, so a failure carries text in place of a value. Init and switch writes answer with the
// plain SDK envelope, while reads and the transfer return their own typed replies.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<json::SDKNormalResponse> PostGuideAria2Init(const Context& ctx, const GuideAria2InitRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostGuideQbittorrentInit(const Context& ctx,
                                                                   const GuideQbittorrentInitRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostGuideTransmissionInit(const Context& ctx,
                                                                    const GuideTransmissionInitRequest& req) = 0;
  virtual Result<GuideDownloadServiceResponse> GetGuideDownloadServiceStatus(const Context& ctx) = 0;
  virtual Result<GuideDownloadPartitionListResponse> GetGuideDownloadPartList(const Context& ctx) = 0;
  virtual Result<GuideDockerPartitionListResponse> GetGuideDockerPartList(const Context& ctx) = 0;
  virtual Result<GuideDockerStatusResponse> GetGuideDockerStatus(const Context& ctx) = 0;
  // The Docker transfer returns a typed reply rather than the plain envelope that the switch uses.
  virtual Result<GuideDockerTransferResponse> PostGuideDockerTransfer(const Context& ctx,
                                                                      const GuideDockerTransferRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostGuideDockerSwitch(const Context& ctx,
                                                                const GuideDockerSwitchRequest& req) = 0;
  virtual Result<GlobalFoldersResponse> GetGlobalFolders(const Context& ctx) = 0;
  virtual Result<GuideSoftSourceResponse> GetGuideSoftSource(const Context& ctx) = 0;
  virtual Result<GuideSoftSourceListResponse> GetGuideSoftSourceList(const Context& ctx) = 0;
  // Takes the shared global-folders record directly, not a guide-specific request type.
  virtual Result<json::SDKNormalResponse> PostGlobalFolders(const Context& ctx, const ownconfig::GlobalFolders& f) = 0;
  // Posting a soft source answers with the same response type that reading one returns.
  virtual Result<GuideSoftSourceResponse> PostGuideSoftSource(const Context& ctx, const GuideSoftSourceRequest& req) = 0;
};

}  // namespace tl::guidestorage
