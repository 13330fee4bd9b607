/*
 * Wires the guide's storage back end to the router: DefaultGuideStorageFactories supplies one
 * factory per facade, over the system command runner, the storage environment and the tracker
 * list, and each handler calls the factories it needs, builds a use case over the fresh ports and
 * runs one operation. Download setup combines two factories: the init ports for writing and the
 * status reader for the services already configured. Nothing but the factories lasts between
 * requests.
 */
#include "service/guidestorage_backend.h"

#include "modules/guidestorage/system.h"
#include "ports/command_runner.h"
#include "storage/disk_list.h"

namespace tl::service {

using namespace guidestorage;

GuideStorageFactories DefaultGuideStorageFactories() {
  // The store and feed factories are plain functions; the rest are lambdas, so each call makes new
  // runner and storage-environment objects.
  return GuideStorageFactories{
      .store = ownconfig::NewSystemStore,
      .soft_source = DefaultSoftSourcePorts,
      .docker_runtime =
          [] {
            // Readers look at disks through the storage environment; writers act through the
            // command runner.
            return GuideDockerRuntimePorts{NewDefaultGuideDockerRuntimeReader(storage::DefaultStorageEnv()),
                                           NewDefaultGuideDockerRuntimeWriter(ports::NewSystemCommandRunner())};
          },
      .docker_transfer =
          [] {
            return GuideDockerTransferPorts{NewDefaultGuideDockerTransferReader(storage::DefaultStorageEnv()),
                                            NewDefaultGuideDockerTransferWriter(ports::NewSystemCommandRunner())};
          },
      .download_status = [] { return NewDefaultGuideDownloadServicesReader(ports::NewSystemCommandRunner()); },
      .download_partitions = [] { return NewDefaultGuideDownloadPartitionReader(storage::DefaultStorageEnv()); },
      .download_init =
          [] {
            return GuideDownloadInitPorts{NewDefaultGuideDownloadServicesWriter(ports::NewSystemCommandRunner()),
                                          NewDefaultGuideDownloadServicesRuntime(DefaultTrackerListSource())};
          },
  };
}

Result<json::SDKNormalResponse> GuideStorageBackend::PostGuideAria2Init(const Context& ctx,
                                                                        const GuideAria2InitRequest& req) {
  GuideDownloadInitPorts p = f_.download_init();
  auto configured = f_.download_status();
  // The flows get a raw pointer to the status reader owned here; it stays valid until this
  // function returns, after the init call has finished.
  return DownloadInitFlows(*p.writer, *p.runtime, configured.get())
      .InitAria2(ctx, {req.bt_tracker, req.config_path, req.download_path, req.rpc_token});
}

Result<json::SDKNormalResponse> GuideStorageBackend::PostGuideQbittorrentInit(const Context& ctx,
                                                                              const GuideQbittorrentInitRequest& req) {
  GuideDownloadInitPorts p = f_.download_init();
  auto configured = f_.download_status();
  // Same pairing as for aria2, but qBittorrent takes only the config and download paths.
  return DownloadInitFlows(*p.writer, *p.runtime, configured.get()).InitQbittorrent(ctx, {req.config_path, req.download_path});
}

Result<json::SDKNormalResponse> GuideStorageBackend::PostGuideTransmissionInit(
    const Context& ctx, const GuideTransmissionInitRequest& req) {
  GuideDownloadInitPorts p = f_.download_init();
  auto configured = f_.download_status();
  return DownloadInitFlows(*p.writer, *p.runtime, configured.get()).InitTransmission(ctx, {req.config_path, req.download_path});
}

Result<GuideDownloadServiceResponse> GuideStorageBackend::GetGuideDownloadServiceStatus(const Context& ctx) {
  // Status and partition reads each need just a single reader.
  auto reader = f_.download_status();
  return GuideDownloadServiceStatusService(*reader).Get(ctx);
}

Result<GuideDownloadPartitionListResponse> GuideStorageBackend::GetGuideDownloadPartList(const Context& ctx) {
  auto reader = f_.download_partitions();
  return GuideDownloadPartitionListService(*reader).Get(ctx);
}

Result<GuideDockerPartitionListResponse> GuideStorageBackend::GetGuideDockerPartList(const Context& ctx) {
  // The partition list comes from the transfer facade, not the runtime one, so it is read over the
  // same ports a transfer uses.
  GuideDockerTransferPorts p = f_.docker_transfer();
  return GuideDockerTransferService(*p.reader, *p.writer).GetPartitionList(ctx);
}

Result<GuideDockerStatusResponse> GuideStorageBackend::GetGuideDockerStatus(const Context& ctx) {
  GuideDockerRuntimePorts p = f_.docker_runtime();
  return GuideDockerRuntimeService(*p.reader, *p.writer).GetStatus(ctx);
}

Result<GuideDockerTransferResponse> GuideStorageBackend::PostGuideDockerTransfer(const Context& ctx,
                                                                                 const GuideDockerTransferRequest& req) {
  GuideDockerTransferPorts p = f_.docker_transfer();
  // force and overwrite_dir pass straight through to the use case.
  return GuideDockerTransferService(*p.reader, *p.writer).Transfer(ctx, req.path, req.force, req.overwrite_dir);
}

Result<json::SDKNormalResponse> GuideStorageBackend::PostGuideDockerSwitch(const Context& ctx,
                                                                           const GuideDockerSwitchRequest& req) {
  GuideDockerRuntimePorts p = f_.docker_runtime();
  return GuideDockerRuntimeService(*p.reader, *p.writer).Switch(ctx, req.enable);
}

}  // namespace tl::service
