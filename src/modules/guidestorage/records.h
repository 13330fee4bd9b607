// The guide's storage pages: the global folders and the package feeds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "ownconfig/ownconfig_records.h"

namespace tl::guidestorage {

using GlobalFoldersResponse = json::FlatReply<ownconfig::GlobalFolders>;

// One feed source; every key left out when empty.
struct GuideSoftSourceInfo {
  std::string identity;
  std::string name;
  std::string url;

  bool operator==(const GuideSoftSourceInfo&) const = default;
};
void to_json(json::Value& v, const GuideSoftSourceInfo& r);

// "softSourceList" always written.
struct GuideSoftSourceListResponseResult {
  std::vector<GuideSoftSourceInfo> soft_source_list;
};
void to_json(json::Value& v, const GuideSoftSourceListResponseResult& r);
using GuideSoftSourceListResponse = json::FlatReply<GuideSoftSourceListResponseResult>;

struct GuideSoftSourceRequest {
  std::string soft_source_identity;
};
Status FromJSON(const json::Value& v, GuideSoftSourceRequest& r);

struct GuideSoftSourceResponseResult {
  std::optional<GuideSoftSourceInfo> soft_source;
};
void to_json(json::Value& v, const GuideSoftSourceResponseResult& r);
using GuideSoftSourceResponse = json::FlatReply<GuideSoftSourceResponseResult>;

}  // namespace tl::guidestorage
