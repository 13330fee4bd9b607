// The reply writer against nlohmann's own dump on a 1,000-device document.
// Read the two figures as a ratio: both run in the same process and run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "json/json.h"

namespace {

// Builds the whole document once per benchmark, outside the timed loop: 1,000 device objects under
// result.items, each with nested objects, an empty and a filled array, booleans and doubles.
tl::json::Value DeviceDocument() {
  tl::json::Value items = tl::json::Value::array();
  for (int i = 0; i < 1000; ++i) {
    char mac[32];
    // The last three MAC octets come from i, e.g. i = 300 gives 00:01:2C; since i stays below
    // 1,000 the first of them is always 00.
    std::snprintf(mac, sizeof mac, "AA:BB:CC:%02X:%02X:%02X", i >> 16 & 0xff, i >> 8 & 0xff, i & 0xff);
    tl::json::Value d = {
        {"deviceId", std::string("mac:") + mac},
        {"displayName", "客厅电视 <living-room> & tv " + std::to_string(i)},
        {"hostname", "host-" + std::to_string(i)},
        {"online", i % 3 != 0},
        {"presenceState", "online"},
        {"lastSeenAt", "2026-03-01T08:15:30Z"},
        {"mac", mac},
        {"vendor", "Apple"},
        {"classification", {{"brand", "Apple"}, {"category", "phone"}, {"source", "model"}, {"confidence", "high"}}},
        {"addresses",
         {{"current", {{{"family", 4}, {"address", "192.168.1." + std::to_string(i % 250)}, {"primary", true}}}},
          {"historical", tl::json::Value::array()}}},
        {"rxBytes", 123456789.0 + i},
        {"rate", 0.25 * i},
    };
    items.push_back(std::move(d));
  }
  return {{"result", {{"items", std::move(items)}}}};
}

void BM_TessaluneEncode(benchmark::State& st) {
  auto doc = DeviceDocument();
  for (auto _ : st) {
    // Both benchmarks time only the writer over the same DeviceDocument content; DoNotOptimize
    // keeps the result string from being discarded.
    auto s = tl::json::Encode(doc);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_TessaluneEncode);

void BM_BaselineNlohmannDump(benchmark::State& st) {
  auto doc = DeviceDocument();
  for (auto _ : st) {
    // Baseline run over an identical document built by its own DeviceDocument call, so neither
    // side shares a warmed-up value.
    auto s = doc.dump();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_BaselineNlohmannDump);

}  // namespace

BENCHMARK_MAIN();
