// Records of the per-device traffic report and its runtime diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_inventory_records.h"
#include "json/envelope.h"
#include "json/json.h"

namespace tl::traffic {

// Tracked addresses and device states, each.
inline constexpr int64_t kDeviceTrafficStateLimit = 2048;

// Every key but "sampledAt" always written.
struct DeviceTrafficItem {
  std::string device_id;
  int64_t upload_speed = 0;  // bytes per second
  int64_t download_speed = 0;
  int64_t upload_bytes = 0;
  int64_t download_bytes = 0;
  int64_t connection_count = 0;
  std::string state;       // the report's health state
  std::string sampled_at;  // left out when empty
};

struct DeviceTrafficResult {
  std::vector<DeviceTrafficItem> items;  // always written
  devices::DeviceInventoryHealth health;
};

// The envelope's keys, then "result" when present.
using DeviceTrafficResponse = json::ResultReply<DeviceTrafficResult>;

struct DeviceTrafficRuntimeDiagnostics {
  int64_t address_states = 0;
  int64_t total_states = 0;
  int64_t address_limit = kDeviceTrafficStateLimit;
  int64_t total_limit = kDeviceTrafficStateLimit;
};

void to_json(json::Value& v, const DeviceTrafficItem& r);
void to_json(json::Value& v, const DeviceTrafficResult& r);
void to_json(json::Value& v, const DeviceTrafficRuntimeDiagnostics& r);


}  // namespace tl::traffic
