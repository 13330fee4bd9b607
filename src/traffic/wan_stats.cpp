/*
 * Measures WAN throughput from a device's lifetime byte counters. WanSampler::FetchItems takes one
 * reading and turns the time since the previous reading into a completed, shared slot. WanStats
 * runs one task thread that owns the sampler: Slots hands it a Reply through the one-place
 * pending_ queue, and the task answers requests before timer ticks, under mu_ and cv_. The
 * wanstats layer maps those slots to samples and builds the statistics reply.
 */
#include "traffic/wan_stats.h"

#include <charconv>
#include <utility>

#include "logger/logger.h"

namespace tl::traffic {
namespace {

Error ContextError(const Context& ctx) { return ctx.Err().value_or(Error("context canceled")); }

// The value must be a JSON number whose whole text parses as int64_t: "1.5" stops from_chars at
// the dot, so end falls short and the call fails; a value beyond the 64-bit range sets ec and
// fails too.
Result<int64_t> Counter(const json::Lenient& statistics, std::string_view key) {
  const json::Lenient v = statistics.Get(key);
  const std::string text = v.NumberText();
  int64_t n = 0;
  if (v.kind() == json::Lenient::Kind::kNumber) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size()) return n;
  }
  return Fail("statistics." + std::string(key) + " is not a whole number");
}

}  // namespace

Result<std::string> WanDeviceName(const net::DefaultInterface& iface) {
  if (!iface.deviceName.empty()) return iface.deviceName;
  if (!iface.l3Device.empty()) return iface.l3Device;
  return Fail("no device name");
}

Result<WanCounters> ParseWanCounters(const json::Lenient& status) {
  const json::Lenient statistics = status.Get("statistics");
  Result<int64_t> rx = Counter(statistics, "rx_bytes");
  if (!rx) return Fail(rx.error());
  Result<int64_t> tx = Counter(statistics, "tx_bytes");
  if (!tx) return Fail(tx.error());
  return WanCounters{.rx = *rx, .tx = *tx};
}

// ---- WanSampler ----

Status WanSampler::FetchItems() {
  if (!opts_.device || !opts_.counters) return Fail("no counter reader");
  Result<std::string> device = opts_.device();
  if (!device) return Fail(device.error());
  // The read gets a fresh background context with its own 5 s deadline, so one slow read bounds
  // how long a request waits.
  Result<WanCounters> c = opts_.counters(Context::WithTimeout(Context::Background(), kWanCounterTimeout), *device);
  if (!c) return Fail(c.error());
  const SysTime now = opts_.clock.Now();

  NetworkStatisticsItem& cur = last_item_;
  // A first reading, another device or a counter that went backwards (the
  // device was restarted): the open slot starts again here, so no slot ever
  // mixes two devices or reports a negative rate.
  if (cur.device != *device || c->rx < cur.rx_start || c->tx < cur.tx_start) {
    cur = NetworkStatisticsItem{.start_time = now, .tx_start = c->tx, .rx_start = c->rx, .device = *device};
    return {};
  }
  cur.end_time = now;
  // Averages divide the counter growth since the slot opened by the slot's length in milliseconds.
  const int64_t ms = SlotMillis(cur.start_time, now);
  cur.rx_avg = SlotRate(c->rx - cur.rx_start, ms);
  cur.tx_avg = SlotRate(c->tx - cur.tx_start, ms);
  // Keeps the newest 11 when 12 or more are held, so after the push there are at most
  // kWanStatsSlots: 12 held gives erase 1, push, 12 again.
  if (items_.size() >= kWanStatsSlots) items_.erase(items_.begin(), items_.end() - (kWanStatsSlots - 1));
  items_.push_back(std::make_shared<const NetworkStatisticsItem>(std::move(cur)));
  // cur aliases last_item_, which was just moved from; this rebuilds it as the next open slot
  // starting at this reading.
  last_item_ = NetworkStatisticsItem{.start_time = now, .tx_start = c->tx, .rx_start = c->rx, .device = *device};
  return {};
}

void WanSampler::TakeSample(std::string_view log_prefix) {
  if (Status s = FetchItems(); !s) logger::ServiceLog().Debugln(log_prefix, s.error());
}

// ---- WanStats ----

WanStats::WanStats(WanStatsOptions opts)
    : sampler_(std::move(opts)), task_([this](std::stop_token st) { Run(std::move(st)); }) {}

// The waits in Run take the stop token, so request_stop wakes the task before the join.
WanStats::~WanStats() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
}

bool WanStats::sampling() const { return is_running_.load(); }

void WanStats::Run(std::stop_token stop) {
  const WanStatsOptions& opts = sampler_.options();
  // The timer runs from the start: its first tick finds no request and
  // stops it.
  armed_ = true;
  deadline_ = std::chrono::steady_clock::now() + opts.period;
  std::unique_lock lk(mu_);
  auto ready = [&] { return pending_ != nullptr || ticks_asked_ != ticks_done_; };
  while (!stop.stop_requested()) {
    if (armed_ && opts.timer) {
      // Returns at the deadline, on stop or once a request or manual tick is waiting.
      cv_.wait_until(lk, stop, deadline_, ready);
    } else {
      cv_.wait(lk, stop, ready);
    }
    if (stop.stop_requested()) break;

    // Requests first: a tick due at the same time waits for the reply.
    if (pending_) {
      // Unlocking before the work lets a caller waiting in Slots place the next request meanwhile.
      std::shared_ptr<Reply> reply = std::move(pending_);
      pending_.reset();
      lk.unlock();
      cv_.notify_all();  // the queue has room again
      HandleRequest(*reply);
      lk.lock();
      continue;
    }
    if (ticks_asked_ != ticks_done_) {
      // A manual tick while the timer is disarmed does nothing and reports false to Tick.
      const bool fired = armed_;
      lk.unlock();
      if (fired) HandleTick();
      lk.lock();
      ++ticks_done_;
      last_tick_fired_ = fired;
      cv_.notify_all();
      continue;
    }
    if (opts.timer && armed_ && std::chrono::steady_clock::now() >= deadline_) {
      lk.unlock();
      HandleTick();
      lk.lock();
    }
  }
}

void WanStats::HandleRequest(Reply& reply) {
  const WanStatsOptions& opts = sampler_.options();
  if (is_running_.load()) {
    last_running_time_ = opts.clock.Now();
  } else {
    // Idle until now: the period restarts here (a tick that was due is
    // dropped), and the reply waits for one sample.
    armed_ = true;
    deadline_ = std::chrono::steady_clock::now() + opts.period;
    last_running_time_ = opts.clock.Now();
    is_running_.store(true);
    sampler_.TakeSample("fetchItems in fetchStatCh err=");
  }
  {
    std::lock_guard rl(reply.mu);
    // Written under the reply's own mutex, which the waiting Slots caller checks through its
    // predicate.
    reply.slots = sampler_.Items();
  }
  reply.cv.notify_all();
}

void WanStats::HandleTick() {
  const WanStatsOptions& opts = sampler_.options();
  armed_ = false;
  // With a 50 s idle limit, a last request at 0 s and a tick at 55 s gives 0 + 50 < 55, so
  // sampling stops.
  if (!last_running_time_ || *last_running_time_ + opts.idle_limit < opts.clock.Now()) {
    // Nobody asked within the idle limit: no tick until the next request.
    is_running_.store(false);
    return;
  }
  sampler_.TakeSample("fetchItems in timer err=");
  // From the end of this sampling, also after a failure: samples are a
  // period plus the sampling's time apart.
  armed_ = true;
  deadline_ = std::chrono::steady_clock::now() + opts.period;
}

Result<std::vector<SlotRef>> WanStats::Slots(const Context& ctx) {
  if (ctx.Done()) return Fail(ContextError(ctx));
  auto reply = std::make_shared<Reply>();
  {
    std::unique_lock lk(mu_);
    // The Reply is shared, so the task can still fill it after this caller's ctx ends and it
    // returns.
    if (!ctx.Wait(cv_, lk, [&] { return pending_ == nullptr; })) return Fail(ContextError(ctx));
    pending_ = reply;
  }
  cv_.notify_all();
  std::unique_lock rl(reply->mu);
  if (!ctx.Wait(reply->cv, rl, [&] { return reply->slots.has_value(); })) return Fail(ContextError(ctx));
  return std::move(*reply->slots);
}

bool WanStats::Tick() {
  std::unique_lock lk(mu_);
  const uint64_t mine = ++ticks_asked_;
  cv_.notify_all();
  // Waits without any deadline, until the task has counted this tick as done.
  cv_.wait(lk, [&] { return ticks_done_ >= mine; });
  return last_tick_fired_;
}

// ---- the statistics use case ----

namespace wanstats {

Result<std::vector<Sample>> wanStatsSampler::Samples(const Context& ctx) {
  Result<std::vector<SlotRef>> slots = stats_.Slots(ctx);
  if (!slots) return Fail(slots.error());
  std::vector<Sample> out;
  out.reserve(slots->size());
  for (const SlotRef& s : *slots) {
    out.push_back(Sample{.start_time = s->start_time,
                         .end_time = s->end_time,
                         .upload_speed = s->tx_avg,
                         .download_speed = s->rx_avg});
  }
  return out;
}

Result<NetworkStatisticsResponse> Service::GetNetworkStatistic(const Context& ctx) {
  Result<std::vector<Sample>> samples = sampler_->Samples(ctx);
  if (!samples) return Fail(samples.error());
  return speedstats::BuildHistoryResponse(*samples, slots_);
}

}  // namespace wanstats

Result<NetworkStatisticsResponse> NetworkStatistic(const Context& ctx, WanStats& stats) {
  // A new Service per call, over a port that reads this WanStats.
  return wanstats::Service(std::make_shared<wanstats::wanStatsSampler>(stats), kWanStatsSlots)
      .GetNetworkStatistic(ctx);
}

}  // namespace tl::traffic
