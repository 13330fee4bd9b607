/*
 * Serialises LAN neighbours and builds their list from the ARP text that the reader returns. List
 * asks the reader for the LAN device, then reads that device's ARP rows and parses them, passing
 * either read's error through unchanged.
 */
#include "devices/network_device_list.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "json/record.h"
#include "net/address.h"

namespace tl::devices {

void to_json(json::Value& v, const DeviceInfo& d) {
  json::ObjectWriter(v)
      .OmitEmpty("ipv4addr", d.ipv4addr)
      .OmitEmpty("ipv6addr", d.ipv6addr)
      .OmitEmpty("mac", d.mac)
      .OmitEmpty("name", d.name)
      .OmitEmpty("type", d.type);
}

void to_json(json::Value& v, const DeviceListResponse& r) {
  json::Value result;
  json::ObjectWriter(result).Field("devices", r.devices);
  json::ObjectWriter(v).Field("result", result);
}

namespace devicelist {

std::vector<DeviceInfo> ParseARPDeviceList(std::string_view text) {
  std::vector<DeviceInfo> out;
  size_t start = 0;
  // The <= lets a last line without a newline be parsed; after a final newline, start equals the
  // size and the empty remainder ends the loop.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    auto f = SplitFields(line);
    // A row counts only with exactly six fields and flags 0x2, so incomplete entries (flags 0x0)
    // are skipped.
    if (f.size() == 6 && f[2] == "0x2") {
      std::string mac = net::UpperCaseMAC(TrimSpace(f[3]));
      out.push_back(DeviceInfo{.ipv4addr = std::string(f[0]), .mac = std::move(mac)});
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

Result<std::vector<DeviceInfo>> Service::List(const Context& ctx) {
  auto device = reader_->ReadLANInterfaceName(ctx);
  if (!device) return Fail(device.error());
  auto text = reader_->ReadARPForInterface(ctx, *device);
  if (!text) return Fail(text.error());
  return ParseARPDeviceList(*text);
}

}  // namespace devicelist

}  // namespace tl::devices
