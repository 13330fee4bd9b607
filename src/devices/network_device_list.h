// The LAN neighbour list: the hosts the router holds complete ARP entries for
// on its LAN device, in ARP-table order. It fails (rather than listing
// nothing) when the LAN is down or has no entry at all.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/json.h"

namespace tl::devices {

// One LAN neighbour. JSON keys "ipv4addr", "ipv6addr", "mac", "name", "type",
// each left out when empty; only the IPv4 address and MAC are filled here.
struct DeviceInfo {
  std::string ipv4addr;
  std::string ipv6addr;
  std::string mac;  // upper case
  std::string name;
  std::string type;
  bool operator==(const DeviceInfo&) const = default;
};
void to_json(json::Value& v, const DeviceInfo& d);

// {"result": {"devices": [...]}}; "devices" is always written.
struct DeviceListResponse {
  std::vector<DeviceInfo> devices;
};
void to_json(json::Value& v, const DeviceListResponse& r);

namespace devicelist {

// On the error of an ARP read that found no row for the device (its text is
// "exit status 1"): the table was read and the LAN simply has no neighbour
// yet. A table that cannot be read fails with the read error and without
// this detail, so a broken read never passes for an empty LAN.
struct NoARPEntryDetail : ErrorDetail {};

// What the list reads from the system; the seam for tests.
class Reader {
 public:
  virtual ~Reader() = default;
  // The rows of the ARP table whose device column is exactly device, as
  // text; fails with NoARPEntryDetail when there is none.
  virtual Result<std::string> ReadARPForInterface(const Context& ctx, const std::string& device) = 0;
  // The kernel device of the "lan" network, when that network is up.
  virtual Result<std::string> ReadLANInterfaceName(const Context& ctx) = 0;
};

// The router's own: network.sh through `sh`, and the ARP table read directly.
class defaultNetworkDeviceListReader final : public Reader {
 public:
  explicit defaultNetworkDeviceListReader(std::string arp_path = "/proc/net/arp") : arp_path_(std::move(arp_path)) {}
  Result<std::string> ReadARPForInterface(const Context& ctx, const std::string& device) override;
  Result<std::string> ReadLANInterfaceName(const Context& ctx) override;

 private:
  std::string arp_path_;
};

// Complete entries only (flags exactly "0x2"): IPv4 from the first field, the
// MAC from the fourth, trimmed and upper-cased.
std::vector<DeviceInfo> ParseARPDeviceList(std::string_view text);

class Service {
 public:
  explicit Service(std::shared_ptr<Reader> reader) : reader_(std::move(reader)) {}
  // LAN device, then its ARP lines, then the parse; each failure as it is.
  Result<std::vector<DeviceInfo>> List(const Context& ctx);

 private:
  std::shared_ptr<Reader> reader_;
};

}  // namespace devicelist

// The router's list: a Service over the default reader (tests build a
// Service over their own reader).
Result<DeviceListResponse> NetworkDeviceList(const Context& ctx);

}  // namespace tl::devices
