/*
 * Turns the LAN sampler's host replies into the speed routes' records: FromLanHosts copies each
 * slot as a sample, BuildAllDeviceResponse takes one speed per host, and BuildHistoryResponse
 * writes one host's samples with times in Unix seconds.
 */
#include "traffic/speed_stats.h"

#include <algorithm>

#include "net/format.h"

namespace tl::traffic::speedstats {
namespace {


// Floors, so a time half a second before the epoch gives -1, not 0.
int64_t UnixSeconds(SysTime t) { return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count(); }

}  // namespace

std::string SpeedText(int64_t speed) {
  // Negative speeds are raised to 0 before the unsigned cast, which would otherwise turn them
  // huge.
  return net::ByteCountDecimal(static_cast<uint64_t>(std::max<int64_t>(speed, 0))) + "/s";
}

std::vector<Host> FromLanHosts(const std::vector<LanHostRet>& hosts) {
  std::vector<Host> out;
  out.reserve(hosts.size());
  for (const LanHostRet& h : hosts) {
    Host host{h.ip, {}};
    host.samples.reserve(h.items.size());
    for (const SlotRef& slot : h.items) {
      host.samples.push_back({slot->start_time, slot->end_time, slot->tx_avg, slot->rx_avg});
    }
    out.push_back(std::move(host));
  }
  return out;
}

DeviceSpeedStatsResponse BuildAllDeviceResponse(const std::vector<Host>& hosts) {
  DeviceSpeedStatsResponse resp;
  for (const Host& h : hosts) {
    if (h.samples.empty()) continue;
    // With a speed_only reply from the sampler a host holds at most its newest slot, so front is
    // that one.
    const Sample& s = h.samples.front();
    if (!resp.result) resp.result.emplace();
    resp.result->push_back({
        .download_speed = s.download_speed,
        .download_speed_str = SpeedText(s.download_speed),
        .ip = h.ip,
        .upload_speed = s.upload_speed,
        .upload_speed_str = SpeedText(s.upload_speed),
    });
  }
  return resp;
}

NetworkStatisticsResponse BuildHistoryResponse(const std::vector<Sample>& samples, int64_t slots) {
  NetworkStatisticsResponseResult result;
  result.slots = slots;
  result.items.reserve(samples.size());
  for (const Sample& s : samples) {
    result.items.push_back({
        .download_speed = s.download_speed,
        .end_time = UnixSeconds(s.end_time),
        .start_time = UnixSeconds(s.start_time),
        .upload_speed = s.upload_speed,
    });
  }
  NetworkStatisticsResponse resp;
  resp.result = std::move(result);
  return resp;
}

}  // namespace tl::traffic::speedstats
