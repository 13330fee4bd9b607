// The tessalune area's and the guide storage area's operations, both over the
// program's own configuration store (a new service over the store factory's
// store on every call).
#pragma once

#include <functional>
#include <memory>

#include "modules/guidestorage/backend.h"
#include "modules/guidestorage/soft_source.h"
#include "modules/tessalune/backend.h"
#include "ownconfig/config_store.h"

namespace tl::service {

using OwnConfigStoreFactory = std::function<std::unique_ptr<ownconfig::Store>()>;

class TessaluneBackend final : public tessalune::Backend {
 public:
  explicit TessaluneBackend(OwnConfigStoreFactory store = ownconfig::NewSystemStore) : store_(std::move(store)) {}
  Result<json::SDKNormalResponse> DeleteTessaluneConfig(const Context& ctx, const std::string& key) override;
  Result<tessalune::TessaluneConfigResponse> GetTessaluneConfig(const Context& ctx, const std::string& key) override;
  Result<json::SDKNormalResponse> SetTessaluneConfig(const Context& ctx, const std::string& key,
                                                     const std::string& type,
                                                     const std::vector<std::string>& values) override;

 private:
  OwnConfigStoreFactory store_;
};

// The feed use case's ports, made anew for every request.
using SoftSourcePortsFactory = std::function<guidestorage::GuideSoftSourcePorts()>;
guidestorage::GuideSoftSourcePorts DefaultSoftSourcePorts();

class GuideStorageBackend final : public guidestorage::Backend {
 public:
  explicit GuideStorageBackend(OwnConfigStoreFactory store = ownconfig::NewSystemStore,
                               SoftSourcePortsFactory feeds = DefaultSoftSourcePorts)
      : store_(std::move(store)), feeds_(std::move(feeds)) {}
  Result<guidestorage::GlobalFoldersResponse> GetGlobalFolders(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostGlobalFolders(const Context& ctx, const ownconfig::GlobalFolders& f) override;
  Result<guidestorage::GuideSoftSourceResponse> GetGuideSoftSource(const Context& ctx) override;
  Result<guidestorage::GuideSoftSourceListResponse> GetGuideSoftSourceList(const Context& ctx) override;
  Result<guidestorage::GuideSoftSourceResponse> PostGuideSoftSource(
      const Context& ctx, const guidestorage::GuideSoftSourceRequest& req) override;

 private:
  OwnConfigStoreFactory store_;
  SoftSourcePortsFactory feeds_;
};

}  // namespace tl::service
