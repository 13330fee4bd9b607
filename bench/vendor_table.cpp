// The MAC vendor table on Debian's full manuf file against a plain
// std::unordered_map index built from the same file in the same run: load
// time, heap held by the index ("heap_bytes") and lookups per second. Read the
// figures of each pair as a ratio.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/vendor_table.h"

namespace {

using tl::devices::VendorTable;

const char* kDebianTable = "/usr/share/wireshark/manuf";

// Heap in use as malloc reports it: uordblks counts allocated ordinary chunks and hblkhd counts
// mmap'd blocks, so large allocations are included; the load benchmarks take differences of this
// value.
int64_t HeapInUse() {
  struct mallinfo2 mi = ::mallinfo2();
  return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}

// The error_code overload keeps a missing or unreadable path from throwing; the benchmark is then
// skipped.
bool HaveTable(benchmark::State& st) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(kDebianTable, ec)) return true;
  st.SkipWithError("Debian manuf table missing (scripts/setup installs libwireshark-data)");
  return false;
}

// Case-insensitive: OR-ing 0x20 maps 'B' to 'b', giving 11; any non-hex character gives -1.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The baseline: one std::unordered_map keyed by (length << 48 | prefix).
struct MapIndex {
  // Length sits above bit 48 and the masked 48-bit prefix below it, so equal bits at different
  // lengths stay separate keys.
  std::unordered_map<uint64_t, std::string> map;
  // Kept longest first so Lookup returns the most specific match.
  std::vector<int> lengths;  // descending

  void Load(const std::string& path) {
    bool present[49] = {};
    (void)tl::devices::ReadManufLines(path, [&](std::string_view line) {
      size_t tab = line.find('\t');
      if (tab == std::string_view::npos || line.empty() || line[0] == '#') return;
      std::string_view prefix = line.substr(0, tab), rest = line.substr(tab + 1);
      while (!rest.empty() && rest[0] == '\t') rest.remove_prefix(1);
      std::string_view vendor = rest.substr(0, rest.find('\t'));
      size_t slash = prefix.find('/');
      std::string_view octs = prefix.substr(0, slash);
      // Octet count from the text before any '/': "AA:BB:CC" is 8 characters, and (8 + 1) / 3
      // gives 3.
      int octets = static_cast<int>((octs.size() + 1) / 3);
      if (octets < 1 || octets > 6) return;
      uint64_t value = 0;
      for (int k = 0; k < octets; ++k) {
        // Octet k lands in bits 47-40 for k = 0 down to bits 7-0 for k = 5, so a short prefix is
        // left-aligned in 48 bits.
        value |= uint64_t(Hex(octs[3 * k]) << 4 | Hex(octs[3 * k + 1])) << (8 * (5 - k));
      }
      int length = octets * 8;
      // An explicit /N replaces the length implied by the octets, e.g. six octets with /28 give
      // 28, not 48.
      if (slash != std::string_view::npos) length = std::atoi(std::string(prefix.substr(slash + 1)).c_str());
      if (length < 1 || length > 48) return;
      // Clears the bits below the prefix: for length 24 only the top 24 of the 48 bits survive.
      value &= length == 48 ? ~0ULL : ~((uint64_t{1} << (48 - length)) - 1);
      // A later line with the same length and prefix overwrites the earlier vendor.
      map[uint64_t(length) << 48 | value] = std::string(vendor);
      present[length] = true;
    });
    for (int l = 48; l >= 1; --l) {
      if (present[l]) lengths.push_back(l);
    }
  }

  std::string Lookup(std::string_view mac) const {
    if (mac.size() != 17) return "";
    uint64_t v = 0;
    // Reads the octet pairs at offsets 0, 3, ... 15, shifting each into the low byte.
    for (size_t i = 0; i < 17; i += 3) v = v << 8 | uint64_t(Hex(mac[i]) << 4 | Hex(mac[i + 1]));
    // Either of the first octet's two low bits set (multicast or locally administered) means no
    // vendor.
    if ((v >> 40) & 3) return "";
    for (int l : lengths) {
      uint64_t key = uint64_t(l) << 48 | (l == 48 ? v : v & ~((uint64_t{1} << (48 - l)) - 1));
      if (auto it = map.find(key); it != map.end()) return it->second;
    }
    return "";
  }
};

// Half the MACs fall in listed prefixes (taken from the file), half are random.
const std::vector<std::string>& SampleMACs() {
  // Built once; the fixed seed 42 makes the 4,096 MACs identical across runs and between the two
  // lookup benchmarks.
  static const std::vector<std::string> macs = [] {
    std::vector<std::string> prefixes;
    (void)tl::devices::ReadManufLines(kDebianTable, [&](std::string_view line) {
      // Keeps the leading "XX:XX:XX" of lines that start with a three-octet prefix.
      if (line.size() >= 8 && line[2] == ':' && line[5] == ':') prefixes.emplace_back(line.substr(0, 8));
    });
    std::mt19937 gen(42);
    std::vector<std::string> out;
    char buf[32];
    for (int i = 0; i < 4096; ++i) {
      uint32_t r = gen();
      if (i % 2 == 0 && !prefixes.empty()) {
        std::snprintf(buf, sizeof buf, "%s:%02x:%02x:%02x", prefixes[gen() % prefixes.size()].c_str(), r & 0xff,
                      r >> 8 & 0xff, r >> 16 & 0xff);
      } else {
        // Masking the first octet with 0xfc clears its two low bits, so random MACs are not
        // rejected before the prefix search.
        std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", r & 0xfc, r >> 8 & 0xff, r >> 16 & 0xff,
                      r >> 24, static_cast<unsigned>(gen() & 0xff), static_cast<unsigned>(gen() & 0xff));
      }
      out.emplace_back(buf);
    }
    return out;
  }();
  return macs;
}

void BM_VendorTableLoad(benchmark::State& st) {
  if (!HaveTable(st)) return;
  int64_t heap = 0, entries = 0;
  for (auto _ : st) {
    // Measured around construction and load inside each iteration; only the last iteration's
    // figure is reported.
    int64_t before = HeapInUse();
    VendorTable table({.log = [](std::string_view) {}});
    table.Load(kDebianTable);
    heap = HeapInUse() - before;
    entries = table.Diagnostics().entries;
  }
  st.counters["heap_bytes"] = static_cast<double>(heap);
  st.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_VendorTableLoad)->Unit(benchmark::kMillisecond);

void BM_BaselineUnorderedMapLoad(benchmark::State& st) {
  if (!HaveTable(st)) return;
  int64_t heap = 0, entries = 0;
  for (auto _ : st) {
    int64_t before = HeapInUse();
    MapIndex index;
    index.Load(kDebianTable);
    heap = HeapInUse() - before;
    entries = static_cast<int64_t>(index.map.size());
  }
  st.counters["heap_bytes"] = static_cast<double>(heap);
  st.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_BaselineUnorderedMapLoad)->Unit(benchmark::kMillisecond);

void BM_VendorTableLookup(benchmark::State& st) {
  if (!HaveTable(st)) return;
  // One table shared by every thread and run; static initialisation makes concurrent first callers
  // wait for the load.
  static VendorTable* table = [] {
    static VendorTable t({.log = [](std::string_view) {}});
    t.Load(kDebianTable);
    return &t;
  }();
  const auto& macs = SampleMACs();
  size_t i = 0;
  for (auto _ : st) {
    // i & 4095 cycles through the 4,096 sample MACs.
    benchmark::DoNotOptimize(table->Lookup(macs[i++ & 4095]));
  }
  st.SetItemsProcessed(st.iterations());
}
// Runs with 1, 2 and 4 threads, each looking up in the same shared table.
BENCHMARK(BM_VendorTableLookup)->ThreadRange(1, 4);

void BM_BaselineUnorderedMapLookup(benchmark::State& st) {
  if (!HaveTable(st)) return;
  static const MapIndex* index = [] {
    static MapIndex m;
    m.Load(kDebianTable);
    return &m;
  }();
  const auto& macs = SampleMACs();
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(index->Lookup(macs[i++ & 4095]));
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_BaselineUnorderedMapLookup)->ThreadRange(1, 4);

}  // namespace

BENCHMARK_MAIN();
