// Reply records of the router context: where the router stands on one LAN and
// who hands out addresses there (see dhcp/router_context.h).
#pragma once

#include <string>
#include <vector>

#include "json/envelope.h"
#include "json/json.h"

namespace tl::dhcp {

// "editable" always, "reason", "guidance" (left out when empty).
struct RouteEditability {
  bool editable = false;
  std::string reason;
  std::string guidance;
};

// "kind", "source", "value" (left out when empty), "confidence".
struct RouterContextEvidence {
  std::string kind;
  std::string source;
  std::string value;
  std::string confidence;
};

// Keys in this order; "localAddress" left out when empty, the three lists
// always written ([] when empty).
struct RouterContext {
  std::string lan;
  std::string topologyPosition;
  std::string localAddress;
  std::vector<std::string> upstreamGateways;
  bool localDhcpConfigured = false;
  bool localDhcpHealthy = false;
  std::string dhcpAuthority;
  std::vector<std::string> externalDhcpServers;
  RouteEditability routeEditability;
  std::vector<RouterContextEvidence> evidence;
};

// The empty envelope, then "result".
using RouterContextResponse = json::ResultReply<RouterContext>;

void to_json(json::Value& v, const RouteEditability& r);
void to_json(json::Value& v, const RouterContextEvidence& r);
void to_json(json::Value& v, const RouterContext& r);

}  // namespace tl::dhcp
