// Trimming a full-size traffic insights document (just over 2 MiB) to 4 KB
// below its size: the running-length trimmer
// against the one that encodes the whole document after each removal. Read
// the figures as a ratio of one run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "ratio_main.h"
#include "traffic/traffic_insights_store.h"

namespace {

using tl::traffic::TrafficInsightsDocument;

int64_t Size(const TrafficInsightsDocument& d) {
  return static_cast<int64_t>(tl::traffic::EncodeTrafficInsightsDocument(d)->size());
}

const TrafficInsightsDocument& FullDocument();

int64_t Budget() {
  static const int64_t budget = Size(FullDocument()) - 4096;
  return budget;
}

// 2048 devices with 48 hourly, 35 daily and 13 monthly buckets each, the
// oldest hourly texts interleaved between devices, until past the budget.
const TrafficInsightsDocument& FullDocument() {
  static const TrafficInsightsDocument doc = [] {
    TrafficInsightsDocument d;
    for (int dev = 0;; ++dev) {
      std::string id = fmt::format("mac:02:00:00:{:02x}:{:02x}:{:02x}", dev >> 16 & 0xff, dev >> 8 & 0xff, dev & 0xff);
      for (int h = 0; h < 48; ++h)
        d.hourly[id].push_back({fmt::format("2026-03-{:02}T{:02}:00:00+08:00", 1 + h / 24, h % 24), 1000 + dev, h});
      for (int day = 0; day < 35; ++day)
        d.daily[id].push_back({fmt::format("2026-02-{:02}T00:00:00+08:00", 1 + day % 28), day, dev});
      for (int m = 0; m < 13; ++m) d.monthly[id].push_back({fmt::format("2025-{:02}-01T00:00:00+08:00", 1 + m % 12), m, dev});
      d.baselines[id] = {123456789, 987654321};
      d.baseline_seen[id] = "2026-03-01T02:00:00.123456789Z";
      if (dev % 64 == 63 && Size(d) > tl::traffic::kTrafficInsightsBudget) break;
    }
    return d;
  }();
  return doc;
}

void BM_RunningLengthTrim(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    TrafficInsightsDocument d = FullDocument();
    st.ResumeTiming();
    tl::traffic::PruneTrafficDocumentToBudget(d, Budget());
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_RunningLengthTrim)->Unit(benchmark::kMillisecond);

void BM_BaselineEncodeEachRemoval(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    TrafficInsightsDocument d = FullDocument();
    st.ResumeTiming();
    tl::traffic::PruneTrafficDocumentToBudgetByEncoding(d, Budget());
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_BaselineEncodeEachRemoval)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return tl::bench::RunWithRatios(argc, argv, "BM_BaselineEncodeEachRemoval"); }
