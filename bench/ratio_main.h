// The main of a benchmark program whose figures are read as ratios to a
// baseline benchmark measured in the same run (one for the whole program, or
// one per benchmark): the usual console report, then one "ratio" line per
// benchmark. With repetitions the ratio is of the medians; on a loaded
// machine run with
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so that each benchmark and its baseline are measured alternately.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tl::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The baseline of each benchmark by name; "" (or its own name) for none.
  using BaselineOf = std::function<std::string(const std::string&)>;
  explicit RatioReporter(BaselineOf baseline_of) : baseline_of_(std::move(baseline_of)) {}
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
    for (auto& [name, t] : times_) {
      const std::string baseline = baseline_of_(name);
      auto base = times_.find(baseline);
      if (baseline == name || base == times_.end()) continue;
      const double b = Median(base->second);
      if (b > 0) std::printf("ratio %-28s / %s: %.2f\n", name.c_str(), baseline.c_str(), Median(t) / b);
    }
  }

 private:
  static double Median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }

  BaselineOf baseline_of_;
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

// `baseline` is the benchmark's reported name (with "/real_time" when it
// uses real time).
inline int RunWithRatios(int argc, char** argv, RatioReporter::BaselineOf baseline_of) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(baseline_of));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
inline int RunWithRatios(int argc, char** argv, std::string baseline) {
  return RunWithRatios(argc, argv, [baseline](const std::string&) { return baseline; });
}

}  // namespace tl::bench
