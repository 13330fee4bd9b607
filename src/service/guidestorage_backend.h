// The guide's storage pages over their use cases: the global folders over the
// program's own configuration store, the package feeds, Docker and the
// download services over ports that each request gets fresh from its
// facade's factory.
#pragma once

#include <functional>
#include <memory>

#include "modules/guidestorage/backend.h"
#include "modules/guidestorage/docker.h"
#include "modules/guidestorage/download.h"
#include "modules/guidestorage/soft_source.h"
#include "ownconfig/config_store.h"

namespace tl::service {

using OwnConfigStoreFactory = std::function<std::unique_ptr<ownconfig::Store>()>;
// The feed use case's ports, made anew for every request.
using SoftSourcePortsFactory = std::function<guidestorage::GuideSoftSourcePorts()>;
guidestorage::GuideSoftSourcePorts DefaultSoftSourcePorts();

struct GuideDockerRuntimePorts {
  std::unique_ptr<guidestorage::GuideDockerRuntimeReader> reader;
  std::unique_ptr<guidestorage::GuideDockerRuntimeWriter> writer;
};
struct GuideDockerTransferPorts {
  std::unique_ptr<guidestorage::GuideDockerTransferReader> reader;
  std::unique_ptr<guidestorage::GuideDockerTransferWriter> writer;
};
struct GuideDownloadInitPorts {
  std::unique_ptr<guidestorage::GuideDownloadServicesWriter> writer;
  std::unique_ptr<guidestorage::GuideDownloadServicesRuntime> runtime;
};

// One factory per facade, called anew for every request; tests put ports of
// their own in place.
struct GuideStorageFactories {
  OwnConfigStoreFactory store;
  SoftSourcePortsFactory soft_source;
  std::function<GuideDockerRuntimePorts()> docker_runtime;
  std::function<GuideDockerTransferPorts()> docker_transfer;
  std::function<std::unique_ptr<guidestorage::GuideDownloadServicesReader>()> download_status;
  std::function<std::unique_ptr<guidestorage::GuideDownloadPartitionReader>()> download_partitions;
  std::function<GuideDownloadInitPorts()> download_init;
};
// The router's own: the system store, runner, disk list and tracker list.
GuideStorageFactories DefaultGuideStorageFactories();

class GuideStorageBackend final : public guidestorage::Backend {
 public:
  explicit GuideStorageBackend(GuideStorageFactories f = DefaultGuideStorageFactories()) : f_(std::move(f)) {}
  Result<json::SDKNormalResponse> PostGuideAria2Init(const Context& ctx,
                                                     const guidestorage::GuideAria2InitRequest& req) override;
  Result<json::SDKNormalResponse> PostGuideQbittorrentInit(
      const Context& ctx, const guidestorage::GuideQbittorrentInitRequest& req) override;
  Result<json::SDKNormalResponse> PostGuideTransmissionInit(
      const Context& ctx, const guidestorage::GuideTransmissionInitRequest& req) override;
  Result<guidestorage::GuideDownloadServiceResponse> GetGuideDownloadServiceStatus(const Context& ctx) override;
  Result<guidestorage::GuideDownloadPartitionListResponse> GetGuideDownloadPartList(const Context& ctx) override;
  Result<guidestorage::GuideDockerPartitionListResponse> GetGuideDockerPartList(const Context& ctx) override;
  Result<guidestorage::GuideDockerStatusResponse> GetGuideDockerStatus(const Context& ctx) override;
  Result<guidestorage::GuideDockerTransferResponse> PostGuideDockerTransfer(
      const Context& ctx, const guidestorage::GuideDockerTransferRequest& req) override;
  Result<json::SDKNormalResponse> PostGuideDockerSwitch(const Context& ctx,
                                                        const guidestorage::GuideDockerSwitchRequest& req) override;
  Result<guidestorage::GlobalFoldersResponse> GetGlobalFolders(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostGlobalFolders(const Context& ctx, const ownconfig::GlobalFolders& f) override;
  Result<guidestorage::GuideSoftSourceResponse> GetGuideSoftSource(const Context& ctx) override;
  Result<guidestorage::GuideSoftSourceListResponse> GetGuideSoftSourceList(const Context& ctx) override;
  Result<guidestorage::GuideSoftSourceResponse> PostGuideSoftSource(
      const Context& ctx, const guidestorage::GuideSoftSourceRequest& req) override;

 private:
  GuideStorageFactories f_;
};

}  // namespace tl::service
