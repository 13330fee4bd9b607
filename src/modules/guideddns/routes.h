// The guide's DDNS and remote-access routes, each through the area's own
// JSON wrapper: the common live-session refusal ({"success":-1001}), every
// handler error answered with -1000 and its text (never a scope), values
// with status 200.
#pragma once

#include <string_view>

#include "httpapi/json_api.h"
#include "httpapi/router.h"
#include "modules/guideddns/backend.h"

namespace tl::guideddns {

inline constexpr std::string_view kDdnsPath = "/cgi-bin/luci/orvane/guide/ddns/";
inline constexpr std::string_view kDdnsTwinPath = "/cgi-bin/luci/orvane/u/guide/ddns/";
inline constexpr std::string_view kRemvixPath = "/cgi-bin/luci/orvane/guide/remvix/";
inline constexpr std::string_view kRemvixAddressPath = "/cgi-bin/luci/orvane/guide/remvix/address/";
inline constexpr std::string_view kRemvixConfigPath = "/cgi-bin/luci/orvane/guide/remvix/config/";

void registerGuideDDNSJSON(httpapi::Router& router, std::string_view method, std::string_view path,
                           httpapi::JSONHandler h);

void RegisterRoutes(httpapi::Router& router, Backend& b);

}  // namespace tl::guideddns
