// The network status reply: the outbound interface with its addresses, DNS
// and uptime, and the online state. Read by the network area, the display
// feeds and the file-service status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/envelope.h"
#include "json/json.h"

namespace tl::netstatus {

struct NetworkStatusResponseResult {
  std::string default_interface;  // "defaultInterface"; "wan" when none is found
  std::vector<std::string> dns_list;  // "dnsList": always written, null when empty
  std::string dns_proto;          // "dnsProto": "auto" or "manual"
  std::string gateway;
  std::string ipv4addr;
  int32_t ipv4mask = 0;           // the prefix length; left out when 0
  std::string ipv6addr;
  std::string network_info;       // "networkInfo": the online state's text
  std::string proto;
  std::string uptime;             // SecondsToHuman, trailing blank kept
  int64_t uptime_stamp = 0;       // "uptimeStamp": seconds; left out when 0
};
void to_json(json::Value& v, const NetworkStatusResponseResult& r);

// {"result":{...}} on success.
using NetworkStatusResponse = json::FlatReply<NetworkStatusResponseResult>;

}  // namespace tl::netstatus
