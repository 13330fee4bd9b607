// Reply records of the traffic side: the LAN sampler's diagnostics, the speed
// and throughput-history replies, and the per-device traffic report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/envelope.h"
#include "json/json.h"

namespace tl::traffic {

// Keys in this order, none left out.
struct DeviceSamplerRuntimeDiagnostics {
  bool sampling = false;
  bool proc_fallback = false;
  int64_t host_count = 0;
  int64_t flow_count = 0;
  int64_t last_sample_ms = 0;
  int64_t sample_count = 0;
  int64_t failure_count = 0;
  int64_t eviction_count = 0;
};

// Every key left out when zero or empty.
struct DeviceSpeedStat {
  int64_t download_speed = 0;  // bytes per second
  std::string download_speed_str;
  std::string ip;
  int64_t upload_speed = 0;
  std::string upload_speed_str;
};

// The envelope's keys, then "result" always (null when absent).
using DeviceSpeedStatsResponse = json::AlwaysResultReply<std::optional<std::vector<DeviceSpeedStat>>>;

// The reply form of one throughput slot (the sampler's own slot is
// NetworkStatisticsItem); each key left out when zero.
struct NetworkStatisticsReplyItem {
  int64_t download_speed = 0;  // bytes per second
  int64_t end_time = 0;        // Unix seconds
  int64_t start_time = 0;
  int64_t upload_speed = 0;
};

struct NetworkStatisticsResponseResult {
  std::vector<NetworkStatisticsReplyItem> items;  // always written
  int64_t slots = 0;                         // left out when zero
};

// The flat envelope: each key left out when empty.
using NetworkStatisticsResponse = json::FlatReply<NetworkStatisticsResponseResult>;

void to_json(json::Value& v, const DeviceSamplerRuntimeDiagnostics& r);
void to_json(json::Value& v, const DeviceSpeedStat& r);
void to_json(json::Value& v, const NetworkStatisticsReplyItem& r);
void to_json(json::Value& v, const NetworkStatisticsResponseResult& r);

}  // namespace tl::traffic
