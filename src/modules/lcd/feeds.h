// The two display feeds: each gathers, in one request, the CPU, memory and
// temperature, the WAN speeds, the network state and the disks, from inputs
// that answer from memory or cheap reads. Nothing is kept between requests.
//
//   lcd::FeedInputs in = ...;  // fakes in tests, service/lcd_backend.cpp on the router
//   Result<lcd::LcdSt7789Response> r = lcd::LcdSt7789(ctx, lcd::DisksAsked(query_disk), in);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/lcd/records.h"
#include "storage/disk_records.h"
#include "sysinfo/runtime_records.h"
#include "traffic/traffic_records.h"

namespace tl::lcd {

// The outbound network state as the network status reports it.
struct NetworkView {
  std::string ipv4addr;
  std::string ipv6addr;
  std::vector<std::string> dns_list;
  std::string network_info;  // "netDetecting", "dnsFailed", "netFailed", "softSourceFailed", "netSuccess"
};

// The foreign-site check's last known result.
struct ForeignView {
  int state = 0;  // 4: the check succeeded
  std::string public_ipv4;
  int64_t devices = 0;  // LAN neighbours it counted
};

// statfs of "/": counts of fragments of `block_size` bytes.
struct RootFsView {
  uint64_t blocks = 0;
  uint64_t available = 0;  // to unprivileged users
  uint64_t block_size = 0;
};

// What the feeds read. None of them may wait on the network.
struct FeedInputs {
  // The combined status, temperature included (0 when it cannot be read).
  std::function<Result<sysinfo::SystemStatusResponseResult>(const Context&)> system_status;
  std::function<Result<NetworkView>(const Context&)> network_status;
  std::function<ForeignView()> foreign_status;
  // The WAN sampler's completed slots, oldest first.
  std::function<Result<std::vector<traffic::NetworkStatisticsReplyItem>>(const Context&)> wan_statistic;
  std::function<Result<std::vector<storage::NasDiskInfo>>(const Context&)> disks;
  // The block-location script's answer for a device path; "" when it fails.
  std::function<std::string(const std::string& path)> phy_candidate;
  std::function<bool(std::string_view process)> app_running;
  std::function<Result<RootFsView>()> root_fs;
};

// The script that names where a disk sits on the front panel.
inline constexpr std::string_view kBlockPhyScript = "/usr/libexec/blockphy.sh";

// The router's own: runs kBlockPhyScript with the path as its one argument
// (no shell); its output without line feeds at either end, "" on failure.
std::string SystemPhyCandidate(const std::string& path);
// statfs("/").
Result<RootFsView> SystemRootFs();

// The "disk" query value: disks are wanted when it is absent or empty
// (QueryValue gives "" for both) or exactly "1".
bool DisksAsked(std::string_view first_value);

Result<LcdSt7789Response> LcdSt7789(const Context& ctx, bool with_disks, const FeedInputs& in);
Result<LcdSimpleResponse> LcdSimple(const Context& ctx, bool with_disks, const FeedInputs& in);

// The disk list of both feeds, system disks first, then by name; the root
// file system stands in when there is no disk.
Result<std::vector<SimpleDiskInfo>> GetDiskForLCD(const Context& ctx, bool with_location, const FeedInputs& in);

}  // namespace tl::lcd
