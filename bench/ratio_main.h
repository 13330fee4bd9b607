// The main of a benchmark program whose figures are read as ratios to one
// baseline benchmark measured in the same run: the usual console report,
// then one "ratio" line per benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace tl::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string baseline) : baseline_(std::move(baseline)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = times_.find(baseline_);
    if (base == times_.end() || base->second <= 0) return;
    for (const auto& [name, t] : times_) {
      if (name != baseline_) std::printf("ratio %-28s / %s: %.2f\n", name.c_str(), baseline_.c_str(), t / base->second);
    }
  }

 private:
  std::string baseline_;
  std::map<std::string, double> times_;
};

// `baseline` is the benchmark's reported name (with "/real_time" when it
// uses real time).
inline int RunWithRatios(int argc, char** argv, std::string baseline) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(baseline));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tl::bench
