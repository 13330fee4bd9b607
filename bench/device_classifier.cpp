// Cost of one classification as the host name grows: a short name is the
// baseline, a 64 KiB name (the longest line the sources accept) the worst
// case. Names that match no rule make every one of the 30 searches run to the
// end. The run ends with each case's time as a ratio to the baseline; linear
// searching shows as a ratio close to the length ratio, never its square.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "devices/classifier.h"

namespace {

// Letters that start many rules ("s", "c", "t", "p") without completing one.
std::string HostName(size_t length) {
  static const std::string kChunk = "sto-cam_tab pho smar 客厅 ";
  std::string name = "host-";
  while (name.size() < length) name += kChunk;
  name.resize(length);
  return name;
}

void BM_Classify(benchmark::State& state) {
  const std::string name = HostName(static_cast<size_t>(state.range(0)));
  const tl::devices::DeviceClassifier classifier;
  const tl::devices::DeviceClassificationInput input{name, name, "Shenzhen Example Technology Co.,Ltd", ""};
  for (auto _ : state) {
    auto c = classifier.Classify(input);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(name.size()));
}
BENCHMARK(BM_Classify)->Arg(16)->Arg(1024)->Arg(16 * 1024)->Arg(64 * 1024);

// Prints the usual table, then every case relative to the first (the short
// name) measured in this same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      times_.emplace_back(r.benchmark_name(), r.GetAdjustedRealTime());
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (times_.empty()) return;
    const double base = times_.front().second;
    std::printf("\nratio to %s:\n", times_.front().first.c_str());
    for (const auto& [name, t] : times_) std::printf("  %-28s %10.1fx\n", name.c_str(), t / base);
  }

 private:
  std::vector<std::pair<std::string, double>> times_;  // in run order; the first is the baseline
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
