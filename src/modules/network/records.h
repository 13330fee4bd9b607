// The network area's request and reply records. The neighbour list's reply
// (devices::DeviceListResponse) is the devices library's: the inventory and
// the LAN control area read the same list; the status reply is netstatus's,
// the statistics reply the traffic library's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "devices/network_device_list.h"
#include "json/envelope.h"
#include "json/json.h"
#include "netstatus/status_records.h"
#include "traffic/traffic_records.h"

namespace tl::network {

// The answer to a body that cannot be read or decoded, and to an interface
// set whose names cannot be used.
inline constexpr char kRequestDecodeFailed[] = "请求解析失败";

// ---- requests ----
struct NetworkCheckPublicNetRequest {
  std::string ip_version;  // "ipVersion": "ipv4" or "ipv6"; passed on unchecked
};
Status FromJSON(const json::Value& v, NetworkCheckPublicNetRequest& r);

// One desired interface of the configuration page. A request entry given as
// JSON null is skipped (std::nullopt).
struct NetworkInterfaceConfig {
  std::vector<std::string> devices;  // "devices": kernel port names, always written
  std::string firewall_type;         // "firewallType": the zone to join
  std::string name;                  // "name": the UCI interface name
  std::string proto;                 // "proto"
};
Status FromJSON(const json::Value& v, NetworkInterfaceConfig& r);
void to_json(json::Value& v, const NetworkInterfaceConfig& r);

struct NetworkInterfaceSetConfigRequest {
  std::vector<std::optional<NetworkInterfaceConfig>> configs;  // "configs": the complete desired set
};
Status FromJSON(const json::Value& v, NetworkInterfaceSetConfigRequest& r);

// ---- records of the interface and port views ----
// One physical port. Every key but "interfaceNames" is left out when empty.
struct NetworkPortInfo {
  std::string duplex;                                       // "full", "half", "unknown"
  std::optional<std::vector<std::string>> interface_names;  // null unless the port list filled it
  std::string link_speed;                                   // "1000 Mbit/s"
  std::string link_state;                                   // operstate as `ip` prints it ("UP")
  std::string mac_address;
  std::string master;  // the bridge the port is enslaved to
  std::string name;
  std::string rx_packets;  // "1.5 KiB (12pkts.)"
  std::string tx_packets;
};
void to_json(json::Value& v, const NetworkPortInfo& r);

// One logical (UCI) interface with the physical ports behind it.
struct NetworkInterfaceInfo {
  std::vector<std::string> device_names;  // names of `ports`, same order; [] when none
  std::string firewall_type;              // the zone that lists the interface
  std::string ipv4_addr;
  std::string ipv6_addr;
  std::string name;
  std::string port_name;  // the interface's device as the dump gives it ("br-lan")
  std::vector<NetworkPortInfo> ports;  // [] when none
  std::string proto;
};
void to_json(json::Value& v, const NetworkInterfaceInfo& r);

// ---- results ----
struct NetworkCheckPublicNetResponseResult {
  std::string address;  // left out when the address is not public
};
void to_json(json::Value& v, const NetworkCheckPublicNetResponseResult& r);

struct NetworkHomeBoxEnableResponseResult {
  std::string port;  // a text: "3300"
};
void to_json(json::Value& v, const NetworkHomeBoxEnableResponseResult& r);

// The lists are always written, [] when empty.
struct NetworkInterfaceStatusResponseResult {
  std::vector<NetworkInterfaceInfo> interfaces;
};
void to_json(json::Value& v, const NetworkInterfaceStatusResponseResult& r);

struct NetworkPortListResponseResult {
  std::vector<NetworkPortInfo> ports;
};
void to_json(json::Value& v, const NetworkPortListResponseResult& r);

struct NetworkInterfaceGetConfigResponseResult {
  std::vector<NetworkPortInfo> devices;
  std::vector<NetworkInterfaceInfo> interfaces;
};
void to_json(json::Value& v, const NetworkInterfaceGetConfigResponseResult& r);

// ---- replies: "error", "result", "scope", "success", each left out when
// empty; a success carries "result" only, {} when all its keys are left out ----
using NetworkCheckPublicNetResponse = json::FlatReply<NetworkCheckPublicNetResponseResult>;
using NetworkHomeBoxEnableResponse = json::FlatReply<NetworkHomeBoxEnableResponseResult>;
using NetworkInterfaceStatusResponse = json::FlatReply<NetworkInterfaceStatusResponseResult>;
using NetworkPortListResponse = json::FlatReply<NetworkPortListResponseResult>;
using NetworkInterfaceGetConfigResponse = json::FlatReply<NetworkInterfaceGetConfigResponseResult>;
using DeviceListResponse = devices::DeviceListResponse;
// The status reply is netstatus's: the display feeds read the same.
using NetworkStatusResponse = netstatus::NetworkStatusResponse;
// The statistics reply is the traffic library's: the display feeds read the
// same sampler.
using NetworkStatisticsResponse = traffic::NetworkStatisticsResponse;

}  // namespace tl::network
