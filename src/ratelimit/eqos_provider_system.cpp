// The runtime inspector's one way to the system: a program with its
// arguments, both output streams in one text.
#include "exec/process.h"
#include "ratelimit/eqos_provider.h"

namespace tl::ratelimit {

RuntimeRunResult systemRateLimitRuntimeRun(const Context& ctx, const std::string& program,
                                           const std::vector<std::string>& args) {
  // One pipe for both streams keeps their order; the arguments reach the
  // program as they are, never as shell text.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", program};
  argv.insert(argv.end(), args.begin(), args.end());
  exec::RunResult r = exec::Run(ctx, argv, {.out = exec::Stdio::kPipe});
  return RuntimeRunResult{std::move(r.out), std::move(r.status)};
}

}  // namespace tl::ratelimit
