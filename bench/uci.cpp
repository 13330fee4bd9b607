// UCI parse and write of a large dhcp file, as ratios to merely reading the
// same bytes from the file (measured in the same run).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ratio_main.h"
#include "uci/uci.h"

namespace {

// 5,000 sections as a busy router's dhcp file holds them: static hosts with
// names and tags, a few lists, the usual globals.
std::string DhcpText() {
  std::string t =
      "\nconfig dnsmasq\n\toption domainneeded '1'\n\toption leasefile '/tmp/dhcp.leases'\n"
      "\tlist server '/example.internal/10.0.0.53'\n"
      "\nconfig dhcp 'lan'\n\toption interface 'lan'\n\toption start '100'\n\toption limit '150'\n"
      "\tlist ra_flags 'managed-config'\n\tlist ra_flags 'other-config'\n";
  char mac[32];
  for (int i = 2; i < 5000; ++i) {
    std::snprintf(mac, sizeof mac, "02:00:%02X:%02X:%02X:%02X", (i >> 24) & 255, (i >> 16) & 255, (i >> 8) & 255,
                  i & 255);
    const std::string n = std::to_string(i);
    if (i % 10 == 0) {
      t += "\nconfig tag 't_auto_" + n + "'\n\tlist dhcp_option '3,192.168.1." + std::to_string(i % 250) +
           "'\n\tlist dhcp_option '6,192.168.1.1'\n";
    } else {
      t += "\nconfig host 'tessalune_" + n + "'\n\toption name 'device " + n + "'\n\toption mac '" + mac +
           "'\n\toption ip '10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1'\n\toption tag 't_auto_" +
           std::to_string(i - i % 10) + "'\n";
    }
  }
  return t;
}

class Fixture {
 public:
  Fixture() : text_(DhcpText()) {
    char tmpl[] = "/tmp/tl-uci-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::ofstream(dir_ + "/dhcp", std::ios::binary) << text_;
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& text() const { return text_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string text_;
  std::string dir_;
};

Fixture& Data() {
  static Fixture f;
  return f;
}

// Baseline: the file's bytes read into memory, as the tree reads them.
void BM_ReadBytes(benchmark::State& state) {
  const std::string path = Data().dir() + "/dhcp";
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string s(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().text().size()));
}
BENCHMARK(BM_ReadBytes);

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    auto cfg = tl::uci::Parse("dhcp", Data().text());
    if (!cfg) state.SkipWithError(cfg.error().text().c_str());
    benchmark::DoNotOptimize(cfg->Sections.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().text().size()));
}
BENCHMARK(BM_Parse);

void BM_ParseWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto cfg = tl::uci::Parse("dhcp", Data().text());
    if (!cfg) state.SkipWithError(cfg.error().text().c_str());
    std::string out = tl::uci::Write(*cfg);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().text().size()));
}
BENCHMARK(BM_ParseWrite);

// What a reader of the default tree pays per forced reload.
void BM_ReadConfig(benchmark::State& state) {
  for (auto _ : state) {
    auto cfg = tl::uci::ReadConfig(Data().dir(), "dhcp");
    if (!cfg) state.SkipWithError(cfg.error().text().c_str());
    benchmark::DoNotOptimize(cfg->Sections.data());
  }
}
BENCHMARK(BM_ReadConfig);

}  // namespace

int main(int argc, char** argv) { return tl::bench::RunWithRatios(argc, argv, "BM_ReadBytes"); }
