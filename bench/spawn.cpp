// Cost of starting a program through the runner (pipes, process group,
// signal reset, poll loop, reaping) against a bare posix_spawn + waitpid of
// the same program, measured in the same run and reported as a ratio.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "exec/process.h"
#include "exec/runner.h"
#include "ratio_main.h"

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

}  // namespace

int main(int argc, char** argv) { return tl::bench::RunWithRatios(argc, argv, "BM_BarePosixSpawn/real_time"); }
