// The guide's storage routes: the download services, Docker, the package
// feeds (GET and POST of the source, GET of the list) and the global folders.
#pragma once

#include <string_view>

#include "httpapi/router.h"
#include "modules/guidestorage/backend.h"

namespace tl::guidestorage {

inline constexpr std::string_view kGuidePrefix = "/cgi-bin/luci/orvane/guide";
inline constexpr std::string_view kSoftSourcePath = "/cgi-bin/luci/orvane/guide/soft-source/";
inline constexpr std::string_view kSoftSourceListPath = "/cgi-bin/luci/orvane/guide/soft-source/list/";
inline constexpr std::string_view kGlobalFoldersPath = "/cgi-bin/luci/orvane/guide/global-folders/";
// The qBittorrent set-up's answer to a body it cannot decode.
inline constexpr std::string_view kRequestDataFailed = "获取请求数据失败";

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::guidestorage
