/*
 * Maps the guide storage records to and from JSON under camelCase keys. Each to_json writes a
 * response through an ObjectWriter that mostly drops empty fields, while the whole-reply records
 * use Field so their key is always present. Each FromJSON fills a request through an ObjectReader,
 * attempts every key, and then returns the reader's overall status.
 */
#include "modules/guidestorage/records.h"

#include "json/record.h"

namespace tl::guidestorage {

void to_json(json::Value& v, const GuideDockerStatusResponseResult& r) {
  // errorInfo, path and status are each dropped when empty, so a reply with nothing set is an
  // empty object.
  json::ObjectWriter(v).OmitEmpty("errorInfo", r.error_info).OmitEmpty("path", r.path).OmitEmpty("status", r.status);
}

Status FromJSON(const json::Value& v, GuideDockerSwitchRequest& r) {
  json::ObjectReader in(v);
  in.Get("enable", r.enable);
  // The result is the reader's accumulated status, so a bad "enable" fails the decode.
  return in.status();
}

void to_json(json::Value& v, const PartitionListResult& r) {
  // Field rather than OmitEmpty keeps partitionList present even when the vector is empty.
  json::ObjectWriter(v).Field("partitionList", r.partition_list);
}

Status FromJSON(const json::Value& v, GuideDockerTransferRequest& r) {
  json::ObjectReader in(v);
  // The Gets are chained on one reader, and its single status after the chain covers all three
  // keys.
  in.Get("force", r.force).Get("overwriteDir", r.overwrite_dir).Get("path", r.path);
  return in.status();
}

void to_json(json::Value& v, const GuideDockerTransferResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("emptyPathWarning", r.empty_path_warning).OmitEmpty("path", r.path);
}

Status FromJSON(const json::Value& v, GuideAria2InitRequest& r) {
  json::ObjectReader in(v);
  // btTracker stays raw text here; splitting it into trackers happens later, in ParseTrackers.
  in.Get("btTracker", r.bt_tracker)
      .Get("configPath", r.config_path)
      .Get("downloadPath", r.download_path)
      .Get("rpcToken", r.rpc_token);
  return in.status();
}

Status FromJSON(const json::Value& v, GuideDownloadInitRequest& r) {
  json::ObjectReader in(v);
  in.Get("configPath", r.config_path).Get("downloadPath", r.download_path);
  return in.status();
}

void to_json(json::Value& v, const GuideDownloadAria2Info& r) {
  json::ObjectWriter(v)
      .OmitEmpty("configPath", r.config_path)
      .OmitEmpty("downloadPath", r.download_path)
      .OmitEmpty("rpcPort", r.rpc_port)
      .OmitEmpty("rpcToken", r.rpc_token)
      .OmitEmpty("status", r.status)
      .OmitEmpty("webPath", r.web_path);
}

void to_json(json::Value& v, const GuideDownloadServiceInfo& r) {
  json::ObjectWriter(v)
      .OmitEmpty("configPath", r.config_path)
      .OmitEmpty("downloadPath", r.download_path)
      .OmitEmpty("status", r.status)
      .OmitEmpty("webPath", r.web_path);
}

void to_json(json::Value& v, const GuideDownloadServiceResponseResult& r) {
  // All three service objects are always written, and each one then drops its own empty fields.
  json::ObjectWriter(v).Field("aria2", r.aria2).Field("qbittorrent", r.qbittorrent).Field("transmission", r.transmission);
}

void to_json(json::Value& v, const GuideSoftSourceInfo& r) {
  json::ObjectWriter(v).OmitEmpty("identity", r.identity).OmitEmpty("name", r.name).OmitEmpty("url", r.url);
}

void to_json(json::Value& v, const GuideSoftSourceListResponseResult& r) {
  json::ObjectWriter(v).Field("softSourceList", r.soft_source_list);
}

Status FromJSON(const json::Value& v, GuideSoftSourceRequest& r) {
  json::ObjectReader in(v);
  in.Get("softSourceIdentity", r.soft_source_identity);
  return in.status();
}

void to_json(json::Value& v, const GuideSoftSourceResponseResult& r) {
  // softSource is written through OmitEmpty on an optional.
  json::ObjectWriter(v).OmitEmpty("softSource", r.soft_source);
}

}  // namespace tl::guidestorage
