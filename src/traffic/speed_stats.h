// Reply builders of the first-generation speed routes: the newest speed of
// every LAN host, and one host's throughput history.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "traffic/lan_stats.h"
#include "traffic/traffic_records.h"

namespace tl::traffic::speedstats {

struct Sample {
  SysTime start_time{};
  SysTime end_time{};
  int64_t upload_speed = 0;    // bytes per second
  int64_t download_speed = 0;
};

struct Host {
  std::string ip;
  std::vector<Sample> samples;
};

// A rate as the speed replies write it: "<decimal byte count>/s" ("0 B/s"
// for 0 and below).
std::string SpeedText(int64_t bytes_per_second);

// Per host its slots as samples (upload = txAvg, download = rxAvg), in the
// order the sampler handed them out.
std::vector<Host> FromLanHosts(const std::vector<LanHostRet>& hosts);

// One entry per host that has a sample, from its first sample, in the given
// order; speeds also written as "<decimal byte count>/s". With no entry the
// result is null. The envelope stays empty.
DeviceSpeedStatsResponse BuildAllDeviceResponse(const std::vector<Host>& hosts);

// One item per sample, in order, times as whole Unix seconds; "items" is []
// without samples. The envelope stays empty.
NetworkStatisticsResponse BuildHistoryResponse(const std::vector<Sample>& samples, int64_t slots);

}  // namespace tl::traffic::speedstats
