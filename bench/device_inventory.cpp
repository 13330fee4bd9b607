// The device inventory: one full refresh over 2,000 leases and 2,000
// neighbours (merge, vendor, classification, profiles, ordering, history)
// against a bare merge of the same observations into a map; lease parsing
// against splitting the same text into lines; and Snapshot calls served from
// the cache against a mutex-guarded shared pointer copy. Read each pair as a
// ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "devices/device_inventory.h"
#include "core/read_file.h"
#include "core/text.h"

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

std::shared_ptr<FixedSource> TwoThousand() {
  auto src = std::make_shared<FixedSource>();
  for (int i = 0; i < kDevices; ++i) {
    src->snap.dhcpv4.push_back({.mac = Mac(i), .ipv4 = IPv4(i), .hostname = "host-" + std::to_string(i)});
    src->snap.arp.push_back({.mac = Mac(i), .ipv4 = IPv4(i), .online = i % 2 == 0});
  }
  return src;
}

struct Bench {
  fs::path dir;
  std::unique_ptr<DeviceInventoryModule> inv;
  explicit Bench(std::shared_ptr<FixedSource> src) {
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
    o.clock = tl::Clock([] { return tl::SysTime(std::chrono::seconds(1767225600)); }, nullptr);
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

}  // namespace

BENCHMARK_MAIN();
