// Per-device traffic: the LAN sampler's per-address figures summed over the
// addresses each inventory device currently holds. Per address the module
// remembers its owner and the sampler's cumulative counters at the last look,
// and adds only their growth to the owner, so an address that moves to
// another device, or a sampler that forgot and re-created a host, adds
// nothing. State lives in memory: a device's totals restart at 0 whenever its
// record is created again (process start, 10 minutes unseen, eviction).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devices/device_inventory.h"
#include "json/json.h"
#include "traffic/device_traffic_records.h"
#include "traffic/lan_stats.h"

namespace tl::traffic {

inline constexpr size_t kDeviceTrafficQueueRebuild = 8192;
inline constexpr std::chrono::minutes kDeviceTrafficStateTTL{10};
inline constexpr std::chrono::seconds kDeviceTrafficFreshFor{10};

// Where the per-address figures come from; the meaning of
// LanStats::ReqSnapshotContext.
class DeviceTrafficSampler {
 public:
  virtual ~DeviceTrafficSampler() = default;
  virtual LanStatsSnapshot Sample(const Context& ctx) = 0;
};

// All hosts with only their newest finished slot. A missing sampler gives no
// hosts and the error "LAN traffic sampler is unavailable".
class LanStatsDeviceTrafficSampler final : public DeviceTrafficSampler {
 public:
  explicit LanStatsDeviceTrafficSampler(std::shared_ptr<LanStats> stats) : stats_(std::move(stats)) {}
  LanStatsSnapshot Sample(const Context& ctx) override;

 private:
  std::shared_ptr<LanStats> stats_;
};

// "2026-03-01T08:15:30Z"; "" for the zero time.
std::string FormatTrafficSampleTime(SysTime t);

// One address: its owner and the sampler's counters at the last look.
struct DeviceTrafficAddressState {
  std::string owner;
  int64_t upload_bytes = 0;
  int64_t download_bytes = 0;
  SysTime last_seen{};
  uint64_t generation = 0;
};

// One device's bytes since its record was created.
struct DeviceTrafficTotals {
  int64_t upload_bytes = 0;
  int64_t download_bytes = 0;
  SysTime last_seen{};
  uint64_t generation = 0;
};

// An expiry entry; current while the map holds the key with this generation,
// stale (skipped when it reaches the front) otherwise.
struct DeviceTrafficStateRef {
  std::string key;
  SysTime last_seen{};
  uint64_t generation = 0;
};

// Min-queue of expiry entries: earlier last_seen first, then the smaller key
// byte-wise.
class DeviceTrafficStateHeap {
 public:
  size_t Len() const { return refs_.size(); }
  bool Empty() const { return refs_.empty(); }
  const DeviceTrafficStateRef& Front() const { return refs_.front(); }
  void Push(DeviceTrafficStateRef ref);
  DeviceTrafficStateRef Pop();
  // Replaces the entries by refs, arranged into a queue.
  void Rebuild(std::vector<DeviceTrafficStateRef> refs);
  static bool Less(const DeviceTrafficStateRef& a, const DeviceTrafficStateRef& b);

 private:
  std::vector<DeviceTrafficStateRef> refs_;
};

class DeviceTrafficModule {
 public:
  DeviceTrafficModule(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                      std::shared_ptr<DeviceTrafficSampler> sampler, Clock clock = {});
  DeviceTrafficModule(const DeviceTrafficModule&) = delete;
  DeviceTrafficModule& operator=(const DeviceTrafficModule&) = delete;

  // One report. The inventory and the sample are taken without the module's
  // lock; an inventory error (unchanged) or an ended context leaves the state
  // untouched. A sample error is no failure: every item is "partial".
  Result<DeviceTrafficResponse> Snapshot(const Context& ctx);
  DeviceTrafficRuntimeDiagnostics Diagnostics();
  // Lengths of the two expiry queues, stale entries included.
  std::pair<size_t, size_t> ExpiryQueueLengths();

 private:
  SysTime CurrentTime() const;
  void UpdateAddressOwner(const std::string& key, const std::string& device_id, const LanHostRet* host,
                          DeviceTrafficTotals& totals, SysTime now);
  void TouchAddress(const std::string& key, DeviceTrafficAddressState& state, SysTime now);
  void TouchTotal(const std::string& key, DeviceTrafficTotals& totals, SysTime now);
  void PruneState(SysTime now);
  void EnforceStateLimits();

  const std::shared_ptr<devices::DeviceInventorySnapshotter> inventory_;
  const std::shared_ptr<DeviceTrafficSampler> sampler_;
  const Clock clock_;

  std::mutex mu_;  // everything below; no other lock is taken while it is held
  std::unordered_map<std::string, DeviceTrafficAddressState> addresses_;
  std::unordered_map<std::string, DeviceTrafficTotals> totals_;
  DeviceTrafficStateHeap address_expiry_;
  DeviceTrafficStateHeap total_expiry_;
  uint64_t generation_ = 0;
};

// For a module that may be missing: "device traffic module is unavailable".
Result<DeviceTrafficResponse> DeviceTrafficSnapshot(DeviceTrafficModule* m, const Context& ctx);
// Counts 0 and both limits for a missing module.
DeviceTrafficRuntimeDiagnostics DeviceTrafficDiagnostics(DeviceTrafficModule* m);

// Over the process's inventory and LAN sampler, with the system clock.
std::shared_ptr<DeviceTrafficModule> NewDeviceTrafficModule(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                                                            std::shared_ptr<LanStats> stats);

}  // namespace tl::traffic
