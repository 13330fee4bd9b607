// The router's interfaces as the ubus network service reports them, the
// default-route (outbound) interfaces and the LAN status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/json.h"

namespace tl::net {

struct ubusNetworkInterfaceRoute {
  std::string nexthop;
  std::string target;
  int64_t mask = 0;
  std::string source;
};
struct ubusNetworkInterfaceAddress {
  std::string address;
  int64_t mask = 0;
};
struct ubusIPV6PrefixAssignment {
  std::string address;
  int64_t mask = 0;
  std::optional<ubusNetworkInterfaceAddress> localAddress;  // "local-address"
};
struct ubusNetworkInterface {
  std::string interface;
  std::vector<ubusNetworkInterfaceRoute> route;
  std::string device;
  std::string proto;
  std::string l3Device;                                  // "l3_device"
  std::vector<ubusNetworkInterfaceAddress> ipv4Address;  // "ipv4-address"
  std::vector<std::string> dnsServer;                    // "dns-server"
  std::vector<ubusNetworkInterfaceAddress> ipv6Address;  // "ipv6-address"
  std::vector<ubusIPV6PrefixAssignment> ipv6PrefixAssignment;  // "ipv6-prefix-assignment"
  int64_t uptime = 0;
  std::optional<int64_t> ip4table;
  std::optional<int64_t> ip6table;
  std::string data;  // free-form object, kept as its JSON text
};
struct ubusNetworkInterfaceDump {
  std::vector<ubusNetworkInterface> interface;
};

struct DefaultInterface {
  std::string interfaceName;
  std::string deviceName;
  std::string ip;
  std::vector<std::string> dns;
  int64_t mask = 0;
  std::string gateway;
  std::string proto;
  std::string l3Device;
  int64_t upTime = 0;
};
struct DefaultInterfaces {
  DefaultInterface ipv4;
  DefaultInterface ipv6;
};

struct ubusLanStatus {
  ubusNetworkInterface network;
  bool isDefaultGateway = false;
  std::string lanAddr;
  std::string nexthop;
};

// Both families' default-route interfaces (each empty when none);
// "获取当前联网接口失败" when the dump cannot be read.
Result<DefaultInterfaces> outboundInterfaces();
// The first default route with an address of its family, else
// {interfaceName "wan", deviceName "eth0"}.
Result<DefaultInterface> outboundInterface();
Result<ubusLanStatus> ubusGetLanStatus(const Context& ctx);
// The reply text of `ubus call network.interface.lan status`, once per
// request that carries a memo (core/request_memo.h).
Result<std::string> ubusLanStatusText(const Context& ctx);

// The same walks over a dump already read (for callers holding one).
DefaultInterfaces OutboundInterfacesOf(const ubusNetworkInterfaceDump& dump);
DefaultInterface OutboundInterfaceOf(const ubusNetworkInterfaceDump& dump);

// Readers of ubus's replies (its own keys: "l3_device", "ipv4-address" ...).
Status FromJSON(const json::Value& v, ubusNetworkInterfaceRoute& r);
Status FromJSON(const json::Value& v, ubusNetworkInterfaceAddress& r);
Status FromJSON(const json::Value& v, ubusIPV6PrefixAssignment& r);
Status FromJSON(const json::Value& v, ubusNetworkInterface& r);
Status FromJSON(const json::Value& v, ubusNetworkInterfaceDump& r);

}  // namespace tl::net
