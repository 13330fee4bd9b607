// The network area's request and reply records. The neighbour list's reply
// (devices::DeviceListResponse) is the devices library's: the inventory and
// the LAN control area read the same list; the status reply is netstatus's,
// the statistics reply the traffic library's.
#pragma once

#include <string>

#include "core/error.h"
#include "devices/network_device_list.h"
#include "json/envelope.h"
#include "json/json.h"
#include "netstatus/status_records.h"
#include "traffic/traffic_records.h"

namespace tl::network {

// ---- requests ----
struct NetworkCheckPublicNetRequest {
  std::string ip_version;  // "ipVersion": "ipv4" or "ipv6"; passed on unchecked
};
Status FromJSON(const json::Value& v, NetworkCheckPublicNetRequest& r);

// ---- results ----
struct NetworkCheckPublicNetResponseResult {
  std::string address;  // left out when the address is not public
};
void to_json(json::Value& v, const NetworkCheckPublicNetResponseResult& r);

struct NetworkHomeBoxEnableResponseResult {
  std::string port;  // a text: "3300"
};
void to_json(json::Value& v, const NetworkHomeBoxEnableResponseResult& r);

// ---- replies: "error", "result", "scope", "success", each left out when
// empty; a success carries "result" only, {} when all its keys are left out ----
using NetworkCheckPublicNetResponse = json::FlatReply<NetworkCheckPublicNetResponseResult>;
using NetworkHomeBoxEnableResponse = json::FlatReply<NetworkHomeBoxEnableResponseResult>;
using DeviceListResponse = devices::DeviceListResponse;
// The status reply is netstatus's: the display feeds read the same.
using NetworkStatusResponse = netstatus::NetworkStatusResponse;
// The statistics reply is the traffic library's: the display feeds read the
// same sampler.
using NetworkStatisticsResponse = traffic::NetworkStatisticsResponse;

}  // namespace tl::network
