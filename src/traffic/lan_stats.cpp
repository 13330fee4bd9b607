/*
 * Turns the kernel connection table into per-LAN-host throughput slots, sampled on demand by a
 * background task. LanStats::Run waits for a request or its timer, then calls TakeSample, which
 * runs FetchItems. FetchItems refreshes the prefixes, walks every flow (netlink, or /proc after a
 * failure) and credits each LAN endpoint through HostFor, then prunes and has ProcessHost close
 * one slot per host. Replies come from RespHosts on the task's own thread, so the sampler state
 * takes no lock.
 */
#include "traffic/lan_stats.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "logger/logger.h"

namespace tl::traffic {
namespace {

// Caps a kernel counter at the int64 maximum instead of letting the cast wrap it negative: 2^63
// becomes 9223372036854775807, while 2^63 - 1 passes unchanged.
int64_t ClampCount(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                         : static_cast<int64_t>(v);
}

// Sums of lifetime counters; saturating, so absurd counters cannot overflow.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  // Overflow can only happen when a and b share a sign, so b's sign tells which end to stick at.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

}  // namespace

// ---- LanSampler ----

LanSampler::LanSampler(LanStatsOptions opts) : opts_(std::move(opts)) {}

SysTime LanSampler::CurrentTime() const { return opts_.clock.Now(); }

int64_t LanSampler::MaxHosts() const { return opts_.max_hosts < 1 ? kLanStatsMaxHosts : opts_.max_hosts; }

std::chrono::nanoseconds LanSampler::HostIdleTTL() const {
  return opts_.host_idle_ttl.count() < 1 ? std::chrono::nanoseconds(kLanStatsHostIdleTTL) : opts_.host_idle_ttl;
}

// Success clears the stored error and advances last_fetch_at_ and both sample counts. Failure
// leaves the time and count of the last good sample in place, so a reply can pair an older good
// sample with the newer error.
void LanSampler::TakeSample(std::string_view log_prefix) {
  Status s = FetchItems();
  if (s) {
    last_fetch_err_.reset();
    last_fetch_at_ = CurrentTime();
    ++sample_count_;
    counters_.samples.fetch_add(1);
    return;
  }
  last_fetch_err_ = s.error();
  counters_.failures.fetch_add(1);
  logger::ServiceLog().Debugln(log_prefix, s.error());
}

Status LanSampler::FetchItems() {
  const auto started = std::chrono::steady_clock::now();
  int64_t flows = 0;
  // Runs on every exit, including a failed walk, so diagnostics show this attempt's flow count
  // (skipped flows included), host count and elapsed time.
  auto finish = [&](Status s) {
    counters_.flow_count.store(flows);
    counters_.host_count.store(static_cast<int64_t>(hosts_.size()));
    counters_.sample_nanos.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
    return s;
  };

  RefreshLANPrefixes();
  // The walk's sums start from zero every time: a walk that failed part-way
  // must not leave sums the next walk adds to (that would read as a burst of
  // traffic and inflate the device totals quotas act on).
  for (auto& [key, host] : hosts_) {
    host.connection_count = 0;
    host.tx_total = 0;
    host.rx_total = 0;
  }
  const SysTime walk_at = CurrentTime();
  Status walked = WalkTrafficFlows([&](const ConntrackFlow& f) {
    ++flows;
    const net::IPAddress src = f.src.IP(), dst = f.dst.IP();
    if (src.IsUnspecified() || src.IsMulticast() || dst.IsUnspecified() || dst.IsMulticast()) return;
    RecordFlowAt(src, dst, f.orig_bytes, f.reply_bytes, walk_at);
  });
  // A failed walk closes no slot: each host's open slot keeps its start and baseline, so the next
  // good sample's slot spans both intervals.
  if (!walked) return finish(walked);

  const SysTime now = CurrentTime();
  // Pruning first means expired hosts get no closing slot; hosts met in this walk carry walk_at as
  // last_seen and survive.
  PruneHosts(now);
  for (auto& [key, host] : hosts_) {
    // The sums are moved out and zeroed, so they hold nothing between samples. A host missed by
    // this walk hands ProcessHost 0, which is below a positive baseline and yields a zero rate,
    // not a negative one.
    int64_t tx = std::exchange(host.tx_total, 0);
    int64_t rx = std::exchange(host.rx_total, 0);
    ProcessHost(host, now, tx, rx);
  }
  return finish(Ok());
}

void LanSampler::RefreshLANPrefixes() {
  if (!opts_.prefix_reader) return;
  const SysTime now = CurrentTime();
  if (last_prefix_read_ != SysTime{} && now - last_prefix_read_ < opts_.prefix_refresh) return;
  // Noted before the read, so a failing reader is asked again only after the
  // refresh period.
  last_prefix_read_ = now;
  auto read = opts_.prefix_reader(Context::Background());
  if (!read) {
    logger::ServiceLog().Debugln("read LAN prefixes failed, err=", read.error());
    return;
  }
  // A failed or empty read keeps the previous list; before any good read that list is empty,
  // IsLanIP rejects every address and no host is made.
  if (read->empty()) {
    logger::ServiceLog().Debugln("read LAN prefixes returned no usable network");
    return;
  }
  lan_prefixes_ = std::move(*read);
}

Status LanSampler::WalkTrafficFlows(const FlowVisitor& fn) {
  const SysTime now = CurrentTime();
  // Netlink is tried whenever the last walk used it; on the /proc fall-back it is retried only
  // once netlink_retry has passed since the last attempt, and in between the walk goes straight to
  // /proc.
  const bool try_netlink = !proc_fallback_ || last_netlink_attempt_ == SysTime{} ||
                           now - last_netlink_attempt_ >= opts_.netlink_retry;
  if (try_netlink) {
    last_netlink_attempt_ = now;
    if (!conn_) {
      auto dialed = opts_.dial ? opts_.dial() : Result<std::unique_ptr<ConntrackConn>>(
                                                    Fail("conntrack netlink client is unavailable"));
      if (dialed) {
        conn_ = std::move(*dialed);
      } else {
        logger::ServiceLog().Debugln("dial to conntrack failed, err=", dialed.error());
      }
    }
    if (conn_) {
      auto flows = conn_->Dump();
      if (flows) {
        for (const ConntrackFlow& f : *flows) fn(f);
        conn_->Settle();
        proc_fallback_ = false;
        counters_.fallback.store(false);
        return Ok();
      }
    }
    // A failed dial or dump drops the connection so the next attempt dials afresh, and this same
    // walk goes on through /proc, whose status becomes the sample's.
    conn_.reset();
    proc_fallback_ = true;
    counters_.fallback.store(true);
  }
  return WalkProcConntrackFlows(opts_.proc_path, fn);
}

void LanSampler::RecordFlow(const net::IPAddress& src, const net::IPAddress& dst, uint64_t orig_bytes,
                            uint64_t reply_bytes) {
  RecordFlowAt(src, dst, orig_bytes, reply_bytes, CurrentTime());
}

void LanSampler::RecordFlowAt(const net::IPAddress& src, const net::IPAddress& dst, uint64_t orig_bytes,
                              uint64_t reply_bytes, SysTime now) {
  // The source is credited with the original direction as sent and the reply as received, the
  // destination the other way round. Example: a LAN host talking to a remote server with orig
  // 1,000 and reply 5,000 gets tx 1,000 and rx 5,000. A flow between two LAN hosts credits both.
  const int64_t orig = ClampCount(orig_bytes), reply = ClampCount(reply_bytes);
  if (IsLanIP(src)) AddSpeeds(src, orig, reply, now);
  if (IsLanIP(dst)) AddSpeeds(dst, reply, orig, now);
}

bool LanSampler::IsLanIP(const net::IPAddress& ip) const {
  if (ip.IsUnspecified() || ip.IsMulticast()) return false;
  auto inside = [&](const net::IPAddress& a) {
    return std::any_of(lan_prefixes_.begin(), lan_prefixes_.end(),
                       [&](const devices::IPPrefix& p) { return p.Contains(a); });
  };
  return ip.IsIPv4Mapped() ? inside(ip.Unmap()) : inside(ip);
}

size_t LanSampler::AddressKeyHash::operator()(const AddressKey& k) const {
  uint64_t lo, hi;
  std::memcpy(&lo, k.bytes.data(), sizeof lo);
  std::memcpy(&hi, k.bytes.data() + sizeof lo, sizeof hi);
  // Multiplicative mixing of both halves; an IPv4 address lives in lo.
  uint64_t h = (lo ^ (hi * 0x9e3779b97f4a7c15ULL) ^ static_cast<uint64_t>(k.family)) * 0xff51afd7ed558ccdULL;
  return static_cast<size_t>(h ^ (h >> 32));
}

void LanSampler::AddSpeeds(const net::IPAddress& ip, int64_t sent, int64_t received, SysTime now) {
  LanStatHost& h = HostFor(ip, now);
  h.tx_total = SatAdd(h.tx_total, sent);
  h.rx_total = SatAdd(h.rx_total, received);
  h.last_seen = now;
  // Only ever lowers the bound, which keeps it at or below every last_seen; PruneHosts resets it
  // to the exact minimum when it scans.
  oldest_seen_bound_ = std::min(oldest_seen_bound_, now);
  ++h.connection_count;
}

// Fast path: the byte index. Slow path: format the text, find or make the host in hosts_, then
// index it. Making a host may prune or evict, which empties by_address_; later flows of the walk
// refill it through the text lookup.
LanStatHost& LanSampler::HostFor(const net::IPAddress& ip, SysTime now) {
  const net::IPAddress a = ip.IsIPv4Mapped() ? ip.Unmap() : ip;
  // A LAN address has no zone (no prefix holds one), so family and bytes
  // are the whole address.
  const AddressKey key{a.bytes, a.family};
  if (auto it = by_address_.find(key); it != by_address_.end()) return *it->second;
  std::string text = a.String();
  auto it = hosts_.find(text);
  if (it == hosts_.end()) {
    PruneHosts(now);
    if (static_cast<int64_t>(hosts_.size()) >= MaxHosts()) EvictOldestHost();
    LanStatHost h;
    h.ip = text;
    it = hosts_.emplace(std::move(text), std::move(h)).first;
  }
  // Indexed only after any pruning above, so the pointer is to a live node; unordered_map nodes
  // keep their address across rehashing.
  by_address_.emplace(key, &it->second);
  return it->second;
}

void LanSampler::EraseHost(std::unordered_map<std::string, LanStatHost>::iterator it) {
  hosts_.erase(it);
  by_address_.clear();
}

void LanSampler::PruneHosts(SysTime now) {
  const auto ttl = HostIdleTTL();
  // The scan runs only when the bound says some host may have expired. Example: TTL 600 s, a host
  // seen 601 s ago is erased, one seen exactly 600 s ago stays. A host whose last_seen is still
  // zero is kept and pulls the bound to zero.
  if (!hosts_.empty() && oldest_seen_bound_ < now - ttl) {
    SysTime oldest = SysTime::max();
    for (auto it = hosts_.begin(); it != hosts_.end();) {
      const SysTime seen = it->second.last_seen;
      if (seen != SysTime{} && now - seen > ttl) {
        by_address_.clear();
        it = hosts_.erase(it);
        continue;
      }
      oldest = std::min(oldest, seen);
      ++it;
    }
    oldest_seen_bound_ = oldest;
  }
  while (static_cast<int64_t>(hosts_.size()) > MaxHosts()) EvictOldestHost();
}

// Picks the smallest last_seen, ties going to the smaller text key so the choice doesn't hang on
// hash order; on an empty map nothing is evicted.
void LanSampler::EvictOldestHost() {
  auto victim = hosts_.end();
  for (auto it = hosts_.begin(); it != hosts_.end(); ++it) {
    if (victim == hosts_.end() || it->second.last_seen < victim->second.last_seen ||
        (it->second.last_seen == victim->second.last_seen && it->first < victim->first)) {
      victim = it;
    }
  }
  if (victim == hosts_.end()) return;
  EraseHost(victim);
  counters_.evictions.fetch_add(1);
}

void LanSampler::ProcessHost(LanStatHost& host, SysTime now, int64_t tx, int64_t rx) {
  // A host's first sample only opens a slot: with no earlier baseline there is no growth to
  // measure yet.
  if (!host.last_item) {
    host.items.clear();
    host.items.reserve(kLanStatsSlots + 1);
  } else {
    NetworkStatisticsItem& cur = *host.last_item;
    cur.end_time = now;
    const int64_t ms = SlotMillis(cur.start_time, now);
    // The sum falls when flows leave the table and their counters drop out of it; the slot then
    // gets rate 0 and adds nothing. Example: tx_start 10,000 and tx 15,000 over ms 4,999 give
    // SlotRate(5,000, 4,999) = 1,000 B/s and add 5,000 to tx_bytes.
    if (tx < cur.tx_start) {
      cur.tx_avg = 0;
    } else {
      cur.tx_avg = SlotRate(tx - cur.tx_start, ms);
      host.tx_bytes = SatAdd(host.tx_bytes, tx - cur.tx_start);
    }
    if (rx < cur.rx_start) {
      cur.rx_avg = 0;
    } else {
      cur.rx_avg = SlotRate(rx - cur.rx_start, ms);
      host.rx_bytes = SatAdd(host.rx_bytes, rx - cur.rx_start);
    }
    if (host.items.size() >= kLanStatsSlots) {
      // Trims to kLanStatsSlots - 1 before the push, so the list ends at 12: with 12 stored the
      // oldest goes, 11 stay, the push makes 12.
      host.items.erase(host.items.begin(), host.items.end() - (kLanStatsSlots - 1));
    }
    // Moved into a shared const record so replies share slots by pointer; last_item is overwritten
    // below, so the moved-from value is never read.
    host.items.push_back(std::make_shared<const NetworkStatisticsItem>(std::move(cur)));
  }
  NetworkStatisticsItem next;
  next.start_time = now;
  next.tx_start = tx;
  next.rx_start = rx;
  host.last_item = std::move(next);
  host.sampled_at = now;
}

// Copies SlotRef pointers, not slots. A host_ip must match the stored text exactly, and an unknown
// one gives no hosts; without host_ip the hosts come in hash-map order.
LanStatsSnapshot LanSampler::RespHosts(std::string_view host_ip, bool speed_only) const {
  LanStatsSnapshot snap;
  snap.sampled_at = last_fetch_at_;
  snap.err = last_fetch_err_;
  snap.samples = sample_count_;
  auto add = [&](const LanStatHost& h) {
    LanHostRet r;
    r.ip = h.ip;
    if (!speed_only) {
      r.items = h.items;
    } else if (!h.items.empty()) {
      r.items.push_back(h.items.back());
    }
    r.tx_bytes = h.tx_bytes;
    r.rx_bytes = h.rx_bytes;
    r.connection_count = h.connection_count;
    r.sampled_at = h.sampled_at;
    snap.hosts.push_back(std::move(r));
  };
  if (!host_ip.empty()) {
    if (auto it = hosts_.find(std::string(host_ip)); it != hosts_.end()) add(it->second);
  } else {
    snap.hosts.reserve(hosts_.size());
    for (const auto& [key, host] : hosts_) add(host);
  }
  return snap;
}

void LanSampler::CloseConn() { conn_.reset(); }

// ---- LanStats ----

LanStats::LanStats(LanStatsOptions opts)
    : sampler_(std::move(opts)), task_([this](std::stop_token st) { Run(std::move(st)); }) {}

LanStats::~LanStats() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
}

SysTime LanStats::WallNow() const { return sampler_.options().wall.Now(); }

void LanStats::Run(std::stop_token stop) {
  using Steady = std::chrono::steady_clock;
  const LanStatsOptions& opts = sampler_.options();
  // Unless a request arrives first, this deadline takes the idle branch (last_running_time_ is
  // still zero) and leaves the task waiting untimed for a request.
  std::optional<Steady::time_point> timer = Steady::now() + opts.tick;
  std::unique_lock lk(mu_);
  auto has_request = [&] { return pending_.has_value(); };
  while (!stop.stop_requested()) {
    if (timer) {
      cv_.wait_until(lk, stop, *timer, has_request);
    } else {
      cv_.wait(lk, stop, has_request);
    }
    if (stop.stop_requested()) break;

    if (pending_) {
      // The request is taken and the queue emptied before sampling, with mu_ released, so the next
      // requester can enqueue meanwhile; cv_ serves requesters and the task alike, hence
      // notify_all.
      Request req = std::move(*pending_);
      pending_.reset();
      lk.unlock();
      cv_.notify_all();  // the queue has room again
      // While sampling runs, a request only renews last_running_time_ and is answered from the
      // latest sample.
      if (is_running_) {
        last_running_time_ = WallNow();
      } else {
        // Quiet until now: restart the period from here and answer with a
        // fresh sample rather than with whatever an old one left.
        timer = Steady::now() + opts.tick;
        last_running_time_ = WallNow();
        is_running_ = true;
        sampler_.counters().sampling.store(true);
        sampler_.TakeSample("fetchItems in fetchStatCh err=");
      }
      LanStatsSnapshot snap = sampler_.RespHosts(req.host_ip, req.speed_only);
      {
        std::lock_guard rl(req.reply->mu);
        req.reply->value = std::move(snap);
      }
      req.reply->cv.notify_all();
      lk.lock();
      continue;
    }

    if (timer && Steady::now() >= *timer) {
      timer.reset();
      lk.unlock();
      // The idle test uses the wall clock. Example: idle_after 30 s and the last request at T: a
      // tick at T+31 s stops sampling, one at exactly T+30 s still samples.
      if (last_running_time_ + opts.idle_after < WallNow()) {
        is_running_ = false;
        sampler_.counters().sampling.store(false);
        sampler_.CloseConn();
      } else {
        sampler_.TakeSample("fetchItems in timer err=");
        timer = Steady::now() + opts.tick;  // the period is the tick plus the sample's time
      }
      lk.lock();
    }
  }
}

LanStatsSnapshot LanStats::ReqSnapshotContext(const Context& ctx, std::string_view host_ip, bool speed_only) {
  auto ended = [&] {
    LanStatsSnapshot s;
    s.err = ctx.Err().value_or(Error("context canceled"));
    return s;
  };
  if (ctx.Done()) return ended();
  auto reply = std::make_shared<Reply>();
  {
    std::unique_lock lk(mu_);
    // Waits for the single-slot queue to empty; a context that ends first leaves nothing enqueued.
    if (!ctx.Wait(cv_, lk, [&] { return !pending_.has_value(); })) return ended();
    pending_ = Request{std::string(host_ip), speed_only, reply};
  }
  cv_.notify_all();
  std::unique_lock rl(reply->mu);
  if (!ctx.Wait(reply->cv, rl, [&] { return reply->value.has_value(); })) return ended();
  return std::move(*reply->value);
}

DeviceSamplerRuntimeDiagnostics LanStats::Diagnostics() const {
  const LanStatsCounters& c = sampler_.counters();
  DeviceSamplerRuntimeDiagnostics d;
  d.sampling = c.sampling.load();
  d.proc_fallback = c.fallback.load();
  d.host_count = c.host_count.load();
  d.flow_count = c.flow_count.load();
  d.last_sample_ms = c.sample_nanos.load() / 1'000'000;
  d.sample_count = c.samples.load();
  d.failure_count = c.failures.load();
  d.eviction_count = c.evictions.load();
  return d;
}

DeviceSamplerRuntimeDiagnostics LanStatsDiagnostics(const LanStats* stats) {
  return stats ? stats->Diagnostics() : DeviceSamplerRuntimeDiagnostics{};
}

}  // namespace tl::traffic
