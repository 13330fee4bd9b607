// The WAN throughput sampler: how fast the outbound network device sends and
// receives, from its byte counters, over the last minute. It samples only
// while somebody asks: a request while idle samples at once and starts a
// sample every period (5 s); the first tick that finds the last request older
// than the idle limit (50 s) stops sampling. Each successful sample completes
// the open slot (the time since the previous successful sample) and opens the
// next; the last 12 completed slots are kept and stay while idle, so the first
// answer after a pause already holds one slot spanning the pause.
//
//   auto st = NewWanStats();                              // the process's one
//   Result<NetworkStatisticsResponse> r = NetworkStatistic(ctx, *st);
//   // {"result":{"items":[],"slots":12}} on the first request
//
// One task owns all sampling state (WanSampler); requests reach it through a
// request queue of capacity 1 and each gets its own reply, after at most one
// sampling (bounded by the 5 s deadline of the counter read). Completed slots
// are immutable and shared by every reply that holds them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "json/lenient.h"
#include "net/interfaces.h"
#include "traffic/speed_stats.h"
#include "traffic/throughput_slot.h"
#include "traffic/traffic_records.h"

namespace tl::traffic {

inline constexpr size_t kWanStatsSlots = 12;
inline constexpr std::chrono::seconds kWanStatsPeriod{5};
inline constexpr std::chrono::seconds kWanStatsIdleLimit{50};
// The deadline of one counter read.
inline constexpr std::chrono::seconds kWanCounterTimeout{5};

// A device's lifetime byte counters.
struct WanCounters {
  int64_t rx = 0;
  int64_t tx = 0;
};

struct WanStatsOptions {
  Clock clock;  // slot times and the idle test
  std::chrono::nanoseconds period = kWanStatsPeriod;
  std::chrono::nanoseconds idle_limit = kWanStatsIdleLimit;
  // Off: no real timer; the timer is only armed and stopped, and a test
  // fires it with WanStats::Tick().
  bool timer = true;
  // The outbound device's name; an error skips the sampling.
  std::function<Result<std::string>()> device;
  // The device's counters; an error skips the sampling.
  std::function<Result<WanCounters>(const Context&, const std::string& device)> counters;
};

// The sampling state and one sampling's work. Not thread-safe: the
// sampler's task is its only user (tests drive it directly).
class WanSampler {
 public:
  explicit WanSampler(WanStatsOptions opts) : opts_(std::move(opts)) {}
  WanSampler(const WanSampler&) = delete;
  WanSampler& operator=(const WanSampler&) = delete;

  // Samples once: a new device, a first reading or a counter that went
  // backwards restarts the open slot; otherwise the open slot is completed
  // and a new one opened. A failed device lookup or counter read changes
  // nothing.
  Status FetchItems();
  // Samples once and logs a failure at debug level after log_prefix.
  void TakeSample(std::string_view log_prefix);
  // A new list of the completed slots, oldest first (the slots are shared).
  std::vector<SlotRef> Items() const { return items_; }
  const NetworkStatisticsItem& last_item() const { return last_item_; }
  const WanStatsOptions& options() const { return opts_; }

 private:
  WanStatsOptions opts_;
  NetworkStatisticsItem last_item_;  // the open slot; no device until the first reading
  std::vector<SlotRef> items_;       // completed, oldest first, at most kWanStatsSlots
};

// The sampler: the task that owns a WanSampler, started by the constructor
// and stopped by the destructor (the process's one lives as long as the
// process).
class WanStats {
 public:
  explicit WanStats(WanStatsOptions opts);
  ~WanStats();
  WanStats(const WanStats&) = delete;
  WanStats& operator=(const WanStats&) = delete;

  // The completed slots, oldest first. Waits while the request queue is
  // full, then for the reply; both steps watch ctx, whose end is the only
  // failure (a request already handed over has its reply left unread).
  Result<std::vector<SlotRef>> Slots(const Context& ctx);

  // With the timer off: fires the timer as if its period had passed and
  // returns once the task has handled the tick; false (nothing done) when
  // the timer is stopped.
  bool Tick();
  // Whether sampling is active (for diagnostics and tests).
  bool sampling() const;

 private:
  struct Reply {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<std::vector<SlotRef>> slots;
  };

  void Run(std::stop_token stop);
  // The request while idle starts sampling; every request moves the idle
  // limit's start.
  void HandleRequest(Reply& reply);
  void HandleTick();

  WanSampler sampler_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  // The request queue of capacity 1.
  std::shared_ptr<Reply> pending_;
  // Manual ticks asked for and handled (timer off), and the last one's
  // outcome.
  uint64_t ticks_asked_ = 0;
  uint64_t ticks_done_ = 0;
  bool last_tick_fired_ = false;
  // Task state (is_running_ also read by sampling()).
  std::atomic<bool> is_running_{false};
  bool armed_ = false;  // the timer runs
  std::chrono::steady_clock::time_point deadline_{};
  std::optional<SysTime> last_running_time_;  // none before the first request
  std::jthread task_;  // last: starts after everything above exists
};

// The device to sample on the outbound interface: its device, else its
// layer-3 device; "no device name" when both are empty.
Result<std::string> WanDeviceName(const net::DefaultInterface& iface);
// The counters of a "network.device status" reply: statistics.rx_bytes and
// statistics.tx_bytes, each a whole number in the signed 64-bit range; a
// missing or other value fails.
Result<WanCounters> ParseWanCounters(const json::Lenient& status);

// The process's options: the system clock, the outbound device of the
// interface dump and "network.device status" over ubus.
WanStatsOptions SystemWanStatsOptions();
// Builds the sampler and starts its task.
std::shared_ptr<WanStats> NewWanStats();

// The statistics use case over a sampler port.
namespace wanstats {

using Sample = speedstats::Sample;

class Sampler {
 public:
  virtual ~Sampler() = default;
  virtual Result<std::vector<Sample>> Samples(const Context& ctx) = 0;
};

// The sampler port over the process's WanStats: each completed slot as a
// sample (upload = txAvg, download = rxAvg).
class wanStatsSampler final : public Sampler {
 public:
  explicit wanStatsSampler(WanStats& stats) : stats_(stats) {}
  Result<std::vector<Sample>> Samples(const Context& ctx) override;

 private:
  WanStats& stats_;
};

class Service {
 public:
  Service(std::shared_ptr<Sampler> sampler, int64_t slots) : sampler_(std::move(sampler)), slots_(slots) {}
  // The samples as the reply: one item per sample, oldest first, and
  // "slots"; the sampler's error as it is.
  Result<NetworkStatisticsResponse> GetNetworkStatistic(const Context& ctx);

 private:
  std::shared_ptr<Sampler> sampler_;
  int64_t slots_;
};

}  // namespace wanstats

// The statistics reply over the given sampler, with kWanStatsSlots slots (the
// network page and the display feeds).
Result<NetworkStatisticsResponse> NetworkStatistic(const Context& ctx, WanStats& stats);

}  // namespace tl::traffic
