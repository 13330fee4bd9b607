// The guidestorage area's Backend. service/guidestorage_backend.h implements it.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/guidestorage/records.h"

namespace tl::guidestorage {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<GlobalFoldersResponse> GetGlobalFolders(const Context& ctx) = 0;
  virtual Result<GuideSoftSourceResponse> GetGuideSoftSource(const Context& ctx) = 0;
  virtual Result<GuideSoftSourceListResponse> GetGuideSoftSourceList(const Context& ctx) = 0;
  virtual Result<json::SDKNormalResponse> PostGlobalFolders(const Context& ctx, const ownconfig::GlobalFolders& f) = 0;
  virtual Result<GuideSoftSourceResponse> PostGuideSoftSource(const Context& ctx, const GuideSoftSourceRequest& req) = 0;
};

}  // namespace tl::guidestorage
