// The main of a benchmark program whose figures are read as ratios to one
// baseline benchmark measured in the same run: the usual console report,
// then one "ratio" line per benchmark. With repetitions the ratio is of the
// medians; on a loaded machine run with
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so that each benchmark and its baseline are measured alternately.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tl::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string baseline) : baseline_(std::move(baseline)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration) {
        times_[r.run_name.str()].push_back(r.GetAdjustedRealTime());
      } else if (r.aggregate_name == "median") {
        // Only the aggregates are reported (..._aggregates_only).
        medians_[r.run_name.str()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, m] : medians_) times_[name] = {m};
    auto base = times_.find(baseline_);
    if (base == times_.end()) return;
    const double b = Median(base->second);
    if (b <= 0) return;
    for (auto& [name, t] : times_) {
      if (name != baseline_) std::printf("ratio %-28s / %s: %.2f\n", name.c_str(), baseline_.c_str(), Median(t) / b);
    }
  }

 private:
  static double Median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }

  std::string baseline_;
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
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
