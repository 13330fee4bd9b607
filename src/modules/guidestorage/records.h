// The guide's storage pages: the global folders, the package feeds, Docker's
// status and data root, and the three download services.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "ownconfig/ownconfig_records.h"

namespace tl::guidestorage {

using GlobalFoldersResponse = json::FlatReply<ownconfig::GlobalFolders>;

// ---- Docker ----
inline constexpr std::string_view kStatusNotInstalled = "not installed";
// The download-service reader sets a snapshot's status to exactly one of these three texts.
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusStopped = "stopped";

struct GuideDockerStatusResponseResult {
  // Written as "errorInfo" and left out when empty.
  std::string error_info;  // "errorInfo": a warning text
  std::string path;        // the current data root
  std::string status;
};
void to_json(json::Value& v, const GuideDockerStatusResponseResult& r);
using GuideDockerStatusResponse = json::FlatReply<GuideDockerStatusResponseResult>;

struct GuideDockerSwitchRequest {
  bool enable = false;
};
Status FromJSON(const json::Value& v, GuideDockerSwitchRequest& r);

// "partitionList" always written ([] when empty).
struct PartitionListResult {
  // Shared by the Docker and download partition lists, which are two aliases of one reply.
  std::vector<std::string> partition_list;
};
void to_json(json::Value& v, const PartitionListResult& r);
using GuideDockerPartitionListResponse = json::FlatReply<PartitionListResult>;
using GuideDownloadPartitionListResponse = json::FlatReply<PartitionListResult>;

struct GuideDockerTransferRequest {
  // force and overwrite_dir start false, so a request is plain unless it sets them.
  bool force = false;
  bool overwrite_dir = false;
  std::string path;
};
Status FromJSON(const json::Value& v, GuideDockerTransferRequest& r);

struct GuideDockerTransferResponseResult {
  // Dropped from the reply while false, because OmitEmpty writes it.
  bool empty_path_warning = false;
  std::string path;
};
void to_json(json::Value& v, const GuideDockerTransferResponseResult& r);
using GuideDockerTransferResponse = json::FlatReply<GuideDockerTransferResponseResult>;

// ---- download services ----
struct GuideAria2InitRequest {
  // The aria2 runtime turns this into a tracker list. Only an empty value makes it fetch the
  // public list instead.
  std::string bt_tracker;  // trackers separated by line breaks or commas
  // Held to the download-path rule unless it equals the path aria2 already has.
  std::string config_path;
  // Validated and resolved before a folder is made or an option is written.
  std::string download_path;
  std::string rpc_token;
};
Status FromJSON(const json::Value& v, GuideAria2InitRequest& r);

// The qBittorrent and Transmission set-ups.
struct GuideDownloadInitRequest {
  std::string config_path;
  std::string download_path;
};
Status FromJSON(const json::Value& v, GuideDownloadInitRequest& r);
using GuideQbittorrentInitRequest = GuideDownloadInitRequest;
using GuideTransmissionInitRequest = GuideDownloadInitRequest;

struct GuideDownloadAria2Info {
  std::string config_path;
  std::string download_path;
  // Left at 0 for a service that is not installed. An installed aria2 gets ParsePort's result,
  // which is never 0.
  uint32_t rpc_port = 0;
  std::string rpc_token;  // for the authenticated page's RPC calls; never logged
  std::string status;
  // For aria2 this is always the fixed "/ariang" path.
  std::string web_path;
};
void to_json(json::Value& v, const GuideDownloadAria2Info& r);

// qBittorrent and Transmission.
struct GuideDownloadServiceInfo {
  // Read from the service's profile or config_dir option, and "" when unset.
  std::string config_path;
  std::string download_path;
  // One of the three status texts from the Docker section above.
  std::string status;
  // ":" plus the port option, e.g. ":9091", and "" when the port is unset.
  std::string web_path;
};
void to_json(json::Value& v, const GuideDownloadServiceInfo& r);

// One object per service, each nested under its own key in the reply.
struct GuideDownloadServiceResponseResult {
  GuideDownloadAria2Info aria2;
  GuideDownloadServiceInfo qbittorrent;
  GuideDownloadServiceInfo transmission;
};
void to_json(json::Value& v, const GuideDownloadServiceResponseResult& r);
using GuideDownloadServiceResponse = json::FlatReply<GuideDownloadServiceResponseResult>;

// One feed source; every key left out when empty.
struct GuideSoftSourceInfo {
  std::string identity;
  std::string name;
  std::string url;

  // The defaulted comparison checks identity, name and url together.
  bool operator==(const GuideSoftSourceInfo&) const = default;
};
void to_json(json::Value& v, const GuideSoftSourceInfo& r);

// "softSourceList" always written.
struct GuideSoftSourceListResponseResult {
  // Always written, so a reply with no sources still carries the key.
  std::vector<GuideSoftSourceInfo> soft_source_list;
};
void to_json(json::Value& v, const GuideSoftSourceListResponseResult& r);
using GuideSoftSourceListResponse = json::FlatReply<GuideSoftSourceListResponseResult>;

struct GuideSoftSourceRequest {
  // Matched exactly against each table row's identity when a source is set.
  std::string soft_source_identity;
};
Status FromJSON(const json::Value& v, GuideSoftSourceRequest& r);

struct GuideSoftSourceResponseResult {
  // Empty leaves the "softSource" key out of the reply.
  std::optional<GuideSoftSourceInfo> soft_source;
};
void to_json(json::Value& v, const GuideSoftSourceResponseResult& r);
using GuideSoftSourceResponse = json::FlatReply<GuideSoftSourceResponseResult>;

}  // namespace tl::guidestorage
