// The device inventory: one full refresh over 2,000 leases and 2,000
// neighbours (merge, vendor, classification, profiles, ordering, history)
// against a bare merge of the same observations into a map; lease parsing
// against splitting the same text into lines; and Snapshot calls served from
// the cache against a mutex-guarded shared pointer copy. Read each pair as a
// ratio. At 500, 2,000 and 8,000 entries: encoding the device history (µs
// per entry stays flat when the encode is linear) and a refresh with no
// history write due (nothing is encoded) against one with a write due every
// time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "devices/device_inventory.h"
#include "core/read_file.h"
#include "json/record.h"

namespace {

namespace fs = std::filesystem;
using namespace tl::devices;

constexpr int kDevices = 2000;

std::string Mac(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "3c:22:fb:%02x:%02x:%02x", (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
  return buf;
}
std::string IPv4(int i) { return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2); }

class FixedSource : public DeviceInventorySource {
 public:
  DeviceInventorySourceSnapshot snap;
  DeviceInventorySourceSnapshot Read(const tl::Context&) override { return snap; }
};

std::shared_ptr<FixedSource> Devices(int n) {
  auto src = std::make_shared<FixedSource>();
  for (int i = 0; i < n; ++i) {
    src->snap.dhcpv4.push_back({.mac = Mac(i), .ipv4 = IPv4(i), .hostname = "host-" + std::to_string(i)});
    src->snap.arp.push_back({.mac = Mac(i), .ipv4 = IPv4(i), .online = i % 2 == 0});
  }
  return src;
}
std::shared_ptr<FixedSource> TwoThousand() { return Devices(kDevices); }

struct Bench {
  fs::path dir;
  std::unique_ptr<DeviceInventoryModule> inv;
  // `clock` is read for "now" (fixed when not given); `limit` is the device
  // bound.
  explicit Bench(std::shared_ptr<FixedSource> src, const tl::SysTime* clock = nullptr, int64_t limit = 2048) {
    dir = fs::temp_directory_path() / ("tl-bench-inv-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    DeviceInventoryOptions o;
    o.source = std::move(src);
    o.classifier = std::make_shared<DeviceClassifier>();
    o.profiles = std::make_shared<DeviceClassificationOverrideStore>((dir / "profiles.json").string(), "", 2048,
                                                                     tl::WriteFileAtomic);
    o.vendor = [](std::string_view mac) { return mac.starts_with("3C:22:FB") ? "Apple" : ""; };
    o.history_path = (dir / "history.json").string();
    o.manual_path = (dir / "manual.json").string();
    o.boot_id = "bench";
    o.clock = tl::Clock([clock] { return clock ? *clock : tl::SysTime(std::chrono::seconds(1767225600)); }, nullptr);
    o.limit = limit;
    o.persist_history = [](const std::string&, std::string_view) -> tl::Status { return tl::Ok(); };
    inv = std::make_unique<DeviceInventoryModule>(std::move(o));
  }
  ~Bench() { fs::remove_all(dir); }
};

void BM_Refresh2000(benchmark::State& st) {
  Bench b(TwoThousand());
  for (auto _ : st) {
    b.inv->Invalidate();
    auto list = b.inv->Snapshot(tl::Context::Background());
    benchmark::DoNotOptimize(list);
  }
  st.SetItemsProcessed(st.iterations() * kDevices);
}
BENCHMARK(BM_Refresh2000)->Unit(benchmark::kMillisecond);

// Baseline: the same observations folded into a map by MAC, nothing else.
void BM_Refresh2000_BareMergeBaseline(benchmark::State& st) {
  auto src = TwoThousand();
  for (auto _ : st) {
    std::map<std::string, std::pair<std::string, bool>> m;
    for (const auto* list : {&src->snap.dhcpv4, &src->snap.arp})
      for (const auto& o : *list) {
        auto& e = m[o.mac];
        e.first = o.ipv4;
        e.second = e.second || o.online;
      }
    benchmark::DoNotOptimize(m);
  }
  st.SetItemsProcessed(st.iterations() * kDevices);
}
BENCHMARK(BM_Refresh2000_BareMergeBaseline)->Unit(benchmark::kMillisecond);

std::string LeaseText() {
  std::string t;
  for (int i = 0; i < kDevices; ++i) t += "0 " + Mac(i) + " " + IPv4(i) + " host-" + std::to_string(i) + " *\n";
  return t;
}

void BM_ParseLeases2000(benchmark::State& st) {
  const std::string text = LeaseText();
  for (auto _ : st) benchmark::DoNotOptimize(ParseDeviceInventoryDHCPv4(text, 1767225600));
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLeases2000);

void BM_ParseLeases2000_SplitLinesBaseline(benchmark::State& st) {
  const std::string text = LeaseText();
  for (auto _ : st) {
    std::vector<std::string_view> lines;
    (void)tl::ScanLines(text, [&](std::string_view l) { lines.push_back(l); });
    benchmark::DoNotOptimize(lines);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLeases2000_SplitLinesBaseline);

Bench* g_cached = nullptr;

void BM_SnapshotCached(benchmark::State& st) {
  if (st.thread_index() == 0) {
    static Bench b(TwoThousand());
    g_cached = &b;
    (void)b.inv->Snapshot(tl::Context::Background());
  }
  const tl::Context ctx = tl::Context::Background();
  for (auto _ : st) benchmark::DoNotOptimize(g_cached->inv->Snapshot(ctx));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_SnapshotCached)->Threads(1)->Threads(4);

// Baseline: what a cache hit cannot avoid, a lock and a shared pointer copy.
void BM_SnapshotCached_LockedCopyBaseline(benchmark::State& st) {
  static std::mutex mu;
  static auto list = std::make_shared<const DeviceInventoryResponse>();
  for (auto _ : st) {
    std::shared_ptr<const DeviceInventoryResponse> copy;
    {
      std::lock_guard lk(mu);
      copy = list;
    }
    benchmark::DoNotOptimize(copy);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_SnapshotCached_LockedCopyBaseline)->Threads(1)->Threads(4);

DeviceInventoryHistory HistoryOf(int n) {
  DeviceInventoryHistory h{"bench", {}};
  for (int i = 0; i < n; ++i) {
    const std::string id = "mac:" + Mac(i);
    h.devices[id] = {id, Mac(i), "host-" + std::to_string(i), "mac", "persistent", "2026-01-01T00:00:00Z",
                     {IPv4(i), "fe80::" + std::to_string(i)}};
  }
  return h;
}

void BM_HistoryEncode(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const DeviceInventoryHistory h = HistoryOf(n);
  for (auto _ : st) benchmark::DoNotOptimize(tl::json::Encode(tl::json::ToValue(h)));
  st.counters["us_per_entry"] = benchmark::Counter(static_cast<double>(st.iterations()) * n * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HistoryEncode)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

// Refreshes over n devices, all in the history: with the clock standing
// still no write is ever due; with it moving past the write interval every
// time, every refresh writes (to nowhere).
void Refreshes(benchmark::State& st, bool write_due) {
  const int n = static_cast<int>(st.range(0));
  tl::SysTime now(std::chrono::seconds(1767225600));
  Bench b(Devices(n), &now, n);
  (void)b.inv->Snapshot(tl::Context::Background());
  for (auto _ : st) {
    if (write_due) now += kHistoryPersistInterval + std::chrono::seconds(1);
    b.inv->Invalidate();
    benchmark::DoNotOptimize(b.inv->Snapshot(tl::Context::Background()));
  }
  st.counters["us_per_device"] = benchmark::Counter(static_cast<double>(st.iterations()) * n * 1e-6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_RefreshNoWriteDue(benchmark::State& st) { Refreshes(st, false); }
void BM_RefreshWriteDue(benchmark::State& st) { Refreshes(st, true); }
BENCHMARK(BM_RefreshNoWriteDue)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshWriteDue)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
