// The LAN traffic sampler: per LAN address, how fast the host sends and
// receives, from the byte counters of the kernel's connection table. It
// samples only while somebody asks: the first request after a quiet period
// samples at once and starts a sample every tick; the first tick that finds
// the last request older than the idle period stops sampling and closes the
// netlink connection. Each sample sums, per LAN address, the lifetime byte
// counters of every flow the address takes part in; the growth of that sum
// between two samples over the time between them is the host's rate for the
// slot. The last 12 finished slots of a host are kept.
//
// One task owns the sampling state (LanSampler); other threads reach it only
// through ReqSnapshotContext and read the diagnostic counters, which are
// atomics.
#pragma once

#include <array>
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
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "devices/lan_prefixes.h"
#include "traffic/conntrack.h"
#include "traffic/throughput_slot.h"
#include "traffic/traffic_records.h"

namespace tl::traffic {

using LanPrefixReader = std::function<Result<std::vector<devices::IPPrefix>>(const Context&)>;

inline constexpr int64_t kLanStatsMaxHosts = 2048;
inline constexpr std::chrono::seconds kLanStatsHostIdleTTL{600};
inline constexpr size_t kLanStatsSlots = 12;


// One LAN address.
struct LanStatHost {
  std::string ip;  // dotted IPv4 or compressed IPv6; also its key
  int64_t rx_total = 0;  // sums of the walk in progress
  int64_t tx_total = 0;
  std::optional<NetworkStatisticsItem> last_item;  // slot in progress
  std::vector<SlotRef> items;                      // finished, oldest first
  SysTime last_seen{};
  int64_t tx_bytes = 0;  // sum of the non-negative slot deltas
  int64_t rx_bytes = 0;
  int64_t connection_count = 0;  // flows in the last walk
  SysTime sampled_at{};
};

// One host in a reply; a new record per reply.
struct LanHostRet {
  std::string ip;
  std::vector<SlotRef> items;
  int64_t tx_bytes = 0;
  int64_t rx_bytes = 0;
  int64_t connection_count = 0;
  SysTime sampled_at{};
};

// A reply: the hosts, and the outcome of the last sample (err is that
// sample's error, not a failure of the request).
struct LanStatsSnapshot {
  std::vector<LanHostRet> hosts;
  SysTime sampled_at{};
  std::optional<Error> err;
  int64_t samples = 0;
};

struct LanStatsOptions {
  Clock clock;  // the sampler's clock
  Clock wall;   // the request time and the idle test
  std::chrono::nanoseconds tick = std::chrono::seconds(3);
  std::chrono::nanoseconds idle_after = std::chrono::seconds(30);
  std::chrono::nanoseconds netlink_retry = std::chrono::seconds(60);
  std::chrono::nanoseconds prefix_refresh = std::chrono::seconds(60);
  int64_t max_hosts = kLanStatsMaxHosts;  // below 1: 2048
  std::chrono::nanoseconds host_idle_ttl = kLanStatsHostIdleTTL;  // below 1: 600 s
  LanPrefixReader prefix_reader;  // none: the prefixes are never read
  ConntrackDialer dial;           // none: netlink is unavailable
  std::string proc_path = std::string(kProcConntrackPath);
};

// The counters diagnostics read from any thread.
struct LanStatsCounters {
  std::atomic<bool> sampling{false};
  std::atomic<bool> fallback{false};
  std::atomic<int64_t> host_count{0};
  std::atomic<int64_t> flow_count{0};
  std::atomic<int64_t> sample_nanos{0};
  std::atomic<int64_t> failures{0};
  std::atomic<int64_t> evictions{0};
  std::atomic<int64_t> samples{0};
};

// The sampling state and one sample's work. Not thread-safe: the sampler's
// task is its only user (tests drive it directly).
class LanSampler {
 public:
  explicit LanSampler(LanStatsOptions opts);
  LanSampler(const LanSampler&) = delete;
  LanSampler& operator=(const LanSampler&) = delete;

  // Runs one sample and records its outcome (lastFetchErr, lastFetchAt,
  // the sample count and counters); a failure is logged with log_prefix.
  void TakeSample(std::string_view log_prefix);
  // One sample: refresh the prefixes, walk the flows, close a slot per host.
  Status FetchItems();
  // The reply to a request: one host (none when unknown) or every host; with
  // speed_only only the newest finished slot of each.
  LanStatsSnapshot RespHosts(std::string_view host_ip, bool speed_only) const;
  // Closes and forgets the netlink connection.
  void CloseConn();

  void RecordFlow(const net::IPAddress& src, const net::IPAddress& dst, uint64_t orig_bytes, uint64_t reply_bytes);
  bool IsLanIP(const net::IPAddress& ip) const;
  void ProcessHost(LanStatHost& host, SysTime now, int64_t tx, int64_t rx);
  void PruneHosts(SysTime now);

  const std::unordered_map<std::string, LanStatHost>& hosts() const { return hosts_; }
  const std::vector<devices::IPPrefix>& lan_prefixes() const { return lan_prefixes_; }
  bool conn_open() const { return conn_ != nullptr; }
  bool proc_fallback() const { return proc_fallback_; }
  const std::optional<Error>& last_fetch_err() const { return last_fetch_err_; }
  LanStatsCounters& counters() { return counters_; }
  const LanStatsCounters& counters() const { return counters_; }
  SysTime CurrentTime() const;
  const LanStatsOptions& options() const { return opts_; }

 private:
  void RefreshLANPrefixes();
  Status WalkTrafficFlows(const FlowVisitor& fn);
  // Adds a flow's bytes to the host of a LAN address (IPv4-mapped ones as
  // IPv4), making the host when it is new.
  void AddSpeeds(const net::IPAddress& ip, int64_t sent, int64_t received, SysTime now);
  // RecordFlow with the walk's time, read once per walk.
  void RecordFlowAt(const net::IPAddress& src, const net::IPAddress& dst, uint64_t orig_bytes, uint64_t reply_bytes,
                    SysTime now);
  LanStatHost& HostFor(const net::IPAddress& ip, SysTime now);
  void EraseHost(std::unordered_map<std::string, LanStatHost>::iterator it);
  void EvictOldestHost();
  int64_t MaxHosts() const;
  std::chrono::nanoseconds HostIdleTTL() const;

  LanStatsOptions opts_;
  std::unordered_map<std::string, LanStatHost> hosts_;
  // The hosts by the bytes of their address, so a flow finds its host
  // without formatting the address as text: a sample meets every LAN host
  // once per flow, tens of thousands of times. Entries point into hosts_
  // (its nodes stay put); the index is emptied whenever a host is removed.
  struct AddressKey {
    std::array<uint8_t, 16> bytes;
    int family;
    bool operator==(const AddressKey&) const = default;
  };
  struct AddressKeyHash {
    size_t operator()(const AddressKey& k) const;
  };
  std::unordered_map<AddressKey, LanStatHost*, AddressKeyHash> by_address_;
  // No host's lastSeen is earlier than this; lets PruneHosts skip the scan
  // while nothing can have expired.
  SysTime oldest_seen_bound_{SysTime::max()};
  std::vector<devices::IPPrefix> lan_prefixes_;
  SysTime last_prefix_read_{};
  std::unique_ptr<ConntrackConn> conn_;
  bool proc_fallback_ = false;
  SysTime last_netlink_attempt_{};
  SysTime last_fetch_at_{};
  std::optional<Error> last_fetch_err_;
  int64_t sample_count_ = 0;
  LanStatsCounters counters_;
};

// The sampler: the task that owns a LanSampler, started by the constructor
// (one task per sampler) and stopped by the destructor.
class LanStats {
 public:
  explicit LanStats(LanStatsOptions opts);
  ~LanStats();
  LanStats(const LanStats&) = delete;
  LanStats& operator=(const LanStats&) = delete;

  // Hands a request to the task and waits for its reply; both steps watch
  // ctx. When ctx ends first: no hosts, a zero time, ctx's error and 0. A
  // request not yet handed over is dropped; one already handed over has its
  // reply left unread.
  LanStatsSnapshot ReqSnapshotContext(const Context& ctx, std::string_view host_ip, bool speed_only);
  // Read from the atomics, without a lock.
  DeviceSamplerRuntimeDiagnostics Diagnostics() const;

 private:
  struct Reply {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<LanStatsSnapshot> value;
  };
  struct Request {
    std::string host_ip;
    bool speed_only = false;
    std::shared_ptr<Reply> reply;
  };

  void Run(std::stop_token stop);
  SysTime WallNow() const;

  LanSampler sampler_;
  // The request queue of capacity 1.
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<Request> pending_;
  // Task state.
  bool is_running_ = false;
  SysTime last_running_time_{};
  std::jthread task_;  // last: starts after everything above exists
};

// The zero record for a missing sampler.
DeviceSamplerRuntimeDiagnostics LanStatsDiagnostics(const LanStats* stats);

// The process's sampler options: system clock, the LAN prefixes of the "lan"
// interface, netlink with the /proc fall-back.
LanStatsOptions SystemLanStatsOptions();
// Builds the sampler and starts its task.
std::shared_ptr<LanStats> NewLanStats();

}  // namespace tl::traffic
