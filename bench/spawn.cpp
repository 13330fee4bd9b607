// Cost of starting a program through the runner (pipes, process group,
// signal reset, poll loop, reaping) against a bare posix_spawn + waitpid of
// the same program, measured in the same run and reported as a ratio.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>

#include "exec/process.h"
#include "exec/runner.h"

extern char** environ;

namespace {

void BM_BarePosixSpawn(benchmark::State& state) {
  char prog[] = "true";
  char* argv[] = {prog, nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    int ws;
    waitpid(pid, &ws, 0);
  }
}
BENCHMARK(BM_BarePosixSpawn)->UseRealTime();

void BM_RunTrue(benchmark::State& state) {
  tl::exec::RunOptions o;
  o.out = tl::exec::Stdio::kPipe;
  o.err = tl::exec::Stdio::kPipe;
  for (auto _ : state) {
    auto r = tl::exec::Run(tl::Context::Background(), {"true"}, o);
    if (!r.status) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_RunTrue)->UseRealTime();

// What callers pay in practice: the shell in front of the command.
void BM_BatchOutputTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto r = tl::exec::BatchOutputCmd(tl::Context::Background(), "true", 0);
    if (!r.status) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_BatchOutputTrue)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = times_.find("BM_BarePosixSpawn/real_time");
    if (base == times_.end() || base->second <= 0) return;
    for (const auto& [name, t] : times_) {
      std::printf("ratio %-32s %.2f x bare posix_spawn\n", name.c_str(), t / base->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
