/*
 * Builds the per-device traffic report by joining an inventory snapshot with a LAN traffic sample.
 * Snapshot indexes the sample's hosts by canonical address. For each device it sums connection
 * counts and newest-slot speeds over the device's current addresses, while UpdateAddressOwner
 * turns growth in each address's cumulative counters into the device's byte totals. Address and
 * device records live in two maps guarded by mu_, and each map has a min-queue of expiry entries.
 * Every touch pushes an entry with a new generation, so pruning, limiting and rebuilding skip
 * entries whose generation is outdated.
 */
#include "traffic/device_traffic.h"

#include <algorithm>

#include "core/timefmt.h"
#include "json/record.h"
#include "net/address.h"

namespace tl::traffic {


namespace {

constexpr const char* kModuleUnavailable = "device traffic module is unavailable";

// The first row that holds wins.
devices::DeviceInventoryHealth DeviceTrafficHealth(const std::optional<Error>& sample_err, int64_t samples,
                                                   SysTime sampled_at, SysTime now) {
  if (sample_err) return {"partial", {"conntrack_unavailable"}};
  if (samples < 2 || sampled_at == SysTime{}) return {"warming_up", {}};
  // The check is inclusive: a sample exactly 10 seconds old is still ready, and one 11 seconds old
  // is stale.
  if (now - sampled_at <= kDeviceTrafficFreshFor) return {"ready", {}};
  return {"stale", {"sample_stale"}};
}

// Pops entries older than cutoff, deleting the keys they still stand for.
template <class Rec>
void PruneExpiry(DeviceTrafficStateHeap& heap, std::unordered_map<std::string, Rec>& map, SysTime cutoff) {
  // The queue is ordered by last_seen, so the walk stops at the first entry that is not strictly
  // older than the cutoff.
  while (!heap.Empty() && heap.Front().last_seen < cutoff) {
    DeviceTrafficStateRef ref = heap.Pop();
    auto it = map.find(ref.key);
    // A mismatched generation means the key was touched again later, so the entry is dropped
    // without erasing the newer record.
    if (it != map.end() && it->second.generation == ref.generation) map.erase(it);
  }
}

// Pops the least recently seen entries until the map holds at most 2048 records. Popping a stale
// entry frees nothing, so the loop continues; it stops early only if the queue empties.
template <class Rec>
void EnforceLimit(DeviceTrafficStateHeap& heap, std::unordered_map<std::string, Rec>& map) {
  while (static_cast<int64_t>(map.size()) > kDeviceTrafficStateLimit && !heap.Empty()) {
    DeviceTrafficStateRef ref = heap.Pop();
    auto it = map.find(ref.key);
    if (it != map.end() && it->second.generation == ref.generation) map.erase(it);
  }
}

// Drops the stale entries: one per live record.
template <class Rec>
void RebuildExpiry(DeviceTrafficStateHeap& heap, const std::unordered_map<std::string, Rec>& map) {
  // Each touch pushes another entry, so the queue outgrows the map. Once it passes 8192 entries,
  // it is rewritten with one current entry per record.
  if (heap.Len() <= kDeviceTrafficQueueRebuild) return;
  std::vector<DeviceTrafficStateRef> refs;
  refs.reserve(map.size());
  for (const auto& [key, rec] : map) refs.push_back({key, rec.last_seen, rec.generation});
  heap.Rebuild(std::move(refs));
}

}  // namespace

// ---- sampler adapter ----

LanStatsSnapshot LanStatsDeviceTrafficSampler::Sample(const Context& ctx) {
  LanStatsSnapshot none;
  if (!stats_) {
    none.err = Error("LAN traffic sampler is unavailable");
    return none;
  }
  if (auto err = ctx.Err()) {
    none.err = *err;
    return none;
  }
  return stats_->ReqSnapshotContext(ctx, "", true);
}

// Returning an empty string for the zero time makes the item's sampledAt key drop out of the JSON.
std::string FormatTrafficSampleTime(SysTime t) { return t == SysTime{} ? std::string() : FormatUTCSeconds(t); }

// ---- expiry queue ----

bool DeviceTrafficStateHeap::Less(const DeviceTrafficStateRef& a, const DeviceTrafficStateRef& b) {
  if (a.last_seen != b.last_seen) return a.last_seen < b.last_seen;
  // Equal times fall back to the key, so the order stays fixed even when many records were touched
  // at the same instant.
  return a.key < b.key;
}

namespace {
// std's heap functions keep the greatest first; reversed, the least.
bool After(const DeviceTrafficStateRef& a, const DeviceTrafficStateRef& b) { return DeviceTrafficStateHeap::Less(b, a); }
}  // namespace

void DeviceTrafficStateHeap::Push(DeviceTrafficStateRef ref) {
  refs_.push_back(std::move(ref));
  std::push_heap(refs_.begin(), refs_.end(), After);
}

// Callers check Empty first. pop_heap moves the least entry to the back, where it is removed.
DeviceTrafficStateRef DeviceTrafficStateHeap::Pop() {
  std::pop_heap(refs_.begin(), refs_.end(), After);
  DeviceTrafficStateRef ref = std::move(refs_.back());
  refs_.pop_back();
  return ref;
}

void DeviceTrafficStateHeap::Rebuild(std::vector<DeviceTrafficStateRef> refs) {
  refs_ = std::move(refs);
  std::make_heap(refs_.begin(), refs_.end(), After);
}

// ---- module ----

DeviceTrafficModule::DeviceTrafficModule(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                                         std::shared_ptr<DeviceTrafficSampler> sampler, Clock clock)
    : inventory_(std::move(inventory)), sampler_(std::move(sampler)), clock_(std::move(clock)) {}

SysTime DeviceTrafficModule::CurrentTime() const { return clock_.Now(); }

Result<DeviceTrafficResponse> DeviceTrafficModule::Snapshot(const Context& ctx) {
  if (!inventory_ || !sampler_) return Fail(kModuleUnavailable);
  auto inventory = inventory_->Snapshot(ctx);
  if (!inventory) return Fail(inventory.error());
  const LanStatsSnapshot sample = sampler_->Sample(ctx);
  // This check comes after both outside calls and before the lock, so an ended context leaves
  // every map and queue untouched.
  if (auto err = ctx.Err()) return Fail(*err);

  std::lock_guard lock(mu_);
  const SysTime now = CurrentTime();
  PruneState(now);

  std::unordered_map<std::string, const LanHostRet*> by_address;
  by_address.reserve(sample.hosts.size());
  for (const LanHostRet& h : sample.hosts) {
    std::string key = net::CanonicalInventoryAddress(h.ip);
    // Hosts without a usable address are left out, and when two hosts share a key the later one
    // wins. The pointers stay valid for as long as sample lives, which is this whole call.
    if (!key.empty()) by_address[std::move(key)] = &h;
  }
  // The health is computed once, so every item carries the same state; any sample error makes all
  // items "partial", even when hosts were returned.
  const devices::DeviceInventoryHealth health = DeviceTrafficHealth(sample.err, sample.samples, sample.sampled_at, now);
  const std::string sampled_at = FormatTrafficSampleTime(sample.sampled_at);

  DeviceTrafficResult result;
  result.health = health;
  // Without an inventory result, the report has no items but still carries its health.
  if (*inventory && (*inventory)->result) {
    const auto& devices = (*inventory)->result->devices;
    result.items.reserve(devices.size());
    for (const devices::DeviceInventoryItem& device : devices) {
      // operator[] creates zero totals for a device seen for the first time. Touching the record
      // on every report keeps a listed device's totals alive.
      DeviceTrafficTotals& totals = totals_[device.device_id];
      TouchTotal(device.device_id, totals, now);
      DeviceTrafficItem item;
      item.device_id = device.device_id;
      for (const devices::DeviceInventoryAddress& addr : device.addresses.current) {
        const std::string key = net::CanonicalInventoryAddress(addr.address);
        if (key.empty()) continue;
        auto found = by_address.find(key);
        const LanHostRet* host = found == by_address.end() ? nullptr : found->second;
        // This is called even when there is no host, so an address missing from the sample still
        // keeps or claims its owner.
        UpdateAddressOwner(key, device.device_id, host, totals, now);
        if (!host) continue;
        item.connection_count += host->connection_count;
        // Speeds come only from the newest slot and are summed over the device's addresses; a host
        // without slots adds only its connections.
        if (!host->items.empty()) {
          item.upload_speed += host->items.back()->tx_avg;
          item.download_speed += host->items.back()->rx_avg;
        }
      }
      item.upload_bytes = totals.upload_bytes;
      item.download_bytes = totals.download_bytes;
      item.state = health.state;
      item.sampled_at = sampled_at;
      result.items.push_back(std::move(item));
    }
  }
  // New records may have pushed a map past 2048 entries. The least recently seen go first, and
  // items already built keep their figures.
  EnforceStateLimits();
  std::sort(result.items.begin(), result.items.end(),
            [](const DeviceTrafficItem& a, const DeviceTrafficItem& b) { return a.device_id < b.device_id; });

  DeviceTrafficResponse resp;
  resp.result = std::move(result);
  return resp;
}

// Example: a first look with tx 1000 stores 1000 and adds nothing. A later tx of 1500 adds 500, a
// fall to 200 adds nothing and stores 200, and a following 260 adds 60.
void DeviceTrafficModule::UpdateAddressOwner(const std::string& key, const std::string& device_id,
                                             const LanHostRet* host, DeviceTrafficTotals& totals, SysTime now) {
  auto it = addresses_.find(key);
  if (it == addresses_.end() || it->second.owner != device_id) {
    // First look, or the first look since the address changed hands: the
    // counters so far belong to nobody here, they only set the baseline.
    DeviceTrafficAddressState state;
    state.owner = device_id;
    state.upload_bytes = host ? host->tx_bytes : 0;
    state.download_bytes = host ? host->rx_bytes : 0;
    // The assignment replaces the former owner's state, and the new generation set by TouchAddress
    // makes that owner's queue entries stale.
    DeviceTrafficAddressState& slot = addresses_[key] = std::move(state);
    TouchAddress(key, slot, now);
    return;
  }
  DeviceTrafficAddressState& state = it->second;
  TouchAddress(key, state, now);
  if (!host) return;
  // Each direction is checked on its own, so a falling counter in one direction does not stop
  // growth in the other from counting.
  if (host->tx_bytes >= state.upload_bytes) totals.upload_bytes += host->tx_bytes - state.upload_bytes;
  if (host->rx_bytes >= state.download_bytes) totals.download_bytes += host->rx_bytes - state.download_bytes;
  // Also after a fall (the sampler re-created the host): count on from here.
  state.upload_bytes = host->tx_bytes;
  state.download_bytes = host->rx_bytes;
}

void DeviceTrafficModule::TouchAddress(const std::string& key, DeviceTrafficAddressState& state, SysTime now) {
  ++generation_;
  state.last_seen = now;
  state.generation = generation_;
  address_expiry_.Push({key, now, generation_});
}

void DeviceTrafficModule::TouchTotal(const std::string& key, DeviceTrafficTotals& totals, SysTime now) {
  ++generation_;
  totals.last_seen = now;
  totals.generation = generation_;
  total_expiry_.Push({key, now, generation_});
}

void DeviceTrafficModule::PruneState(SysTime now) {
  // Records last seen more than 10 minutes before now are removed.
  const SysTime cutoff = now - kDeviceTrafficStateTTL;
  PruneExpiry(address_expiry_, addresses_, cutoff);
  PruneExpiry(total_expiry_, totals_, cutoff);
  EnforceStateLimits();
}

void DeviceTrafficModule::EnforceStateLimits() {
  EnforceLimit(address_expiry_, addresses_);
  EnforceLimit(total_expiry_, totals_);
  RebuildExpiry(address_expiry_, addresses_);
  RebuildExpiry(total_expiry_, totals_);
}

DeviceTrafficRuntimeDiagnostics DeviceTrafficModule::Diagnostics() {
  std::lock_guard lock(mu_);
  DeviceTrafficRuntimeDiagnostics d;
  d.address_states = static_cast<int64_t>(addresses_.size());
  d.total_states = static_cast<int64_t>(totals_.size());
  return d;
}

std::pair<size_t, size_t> DeviceTrafficModule::ExpiryQueueLengths() {
  std::lock_guard lock(mu_);
  return {address_expiry_.Len(), total_expiry_.Len()};
}

Result<DeviceTrafficResponse> DeviceTrafficSnapshot(DeviceTrafficModule* m, const Context& ctx) {
  if (!m) return Fail(kModuleUnavailable);
  return m->Snapshot(ctx);
}

DeviceTrafficRuntimeDiagnostics DeviceTrafficDiagnostics(DeviceTrafficModule* m) {
  return m ? m->Diagnostics() : DeviceTrafficRuntimeDiagnostics{};
}

std::shared_ptr<DeviceTrafficModule> NewDeviceTrafficModule(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                                                            std::shared_ptr<LanStats> stats) {
  // The default Clock is used. A null stats makes every sample fail, so each report comes back
  // "partial" with "conntrack_unavailable".
  return std::make_shared<DeviceTrafficModule>(std::move(inventory),
                                               std::make_shared<LanStatsDeviceTrafficSampler>(std::move(stats)));
}

}  // namespace tl::traffic
