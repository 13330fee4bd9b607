// The guide storage area's default ports: the router's own tools, `uci`, the
// init scripts, the disk list and the public tracker list.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modules/guidestorage/docker.h"
#include "modules/guidestorage/download.h"
#include "ports/command_runner.h"
#include "storage/disk_list.h"

namespace tl::guidestorage {

// Host ("name" or "name:port") of the public tracker list, fetched over
// HTTPS as /best_aria2.txt, and the CA file its certificate must chain to
// ("" for the system's store).
inline constexpr std::string_view kTrackerHostSetting = "tracker_list_host";
inline constexpr std::string_view kTrackerHostDefault = "trackerslist.kelvaro.net";
inline constexpr std::string_view kTrackerCaFileSetting = "tracker_list_ca_file";

std::unique_ptr<GuideDockerRuntimeReader> NewDefaultGuideDockerRuntimeReader(storage::StorageEnv env);
std::unique_ptr<GuideDockerRuntimeWriter> NewDefaultGuideDockerRuntimeWriter(std::shared_ptr<ports::CommandRunner> runner);
std::unique_ptr<GuideDockerTransferReader> NewDefaultGuideDockerTransferReader(storage::StorageEnv env);
std::unique_ptr<GuideDockerTransferWriter> NewDefaultGuideDockerTransferWriter(std::shared_ptr<ports::CommandRunner> runner);

std::unique_ptr<GuideDownloadServicesReader> NewDefaultGuideDownloadServicesReader(
    std::shared_ptr<ports::CommandRunner> runner);
// Download folders must lie below one of `bases` (resolved at each check).
std::unique_ptr<GuideDownloadServicesWriter> NewDefaultGuideDownloadServicesWriter(
    std::shared_ptr<ports::CommandRunner> runner, std::vector<std::string> bases = {"/mnt", "/root"});
std::unique_ptr<GuideDownloadPartitionReader> NewDefaultGuideDownloadPartitionReader(storage::StorageEnv env);

// The tracker list's fetch: HTTPS GET of /best_aria2.txt on `host`, a 2 s
// overall time-out, no redirects; only a 200 reply's body counts.
struct TrackerListSource {
  std::string host;
  std::string ca_file;  // "" for the system's store
};
std::unique_ptr<GuideDownloadServicesRuntime> NewDefaultGuideDownloadServicesRuntime(TrackerListSource source);
// The source the settings name.
TrackerListSource DefaultTrackerListSource();

}  // namespace tl::guidestorage
