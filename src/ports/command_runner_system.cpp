// The default command runner: exec::, nothing added.
#include "exec/process.h"
#include "exec/runner.h"
#include "ports/command_runner.h"

namespace tl::ports {
namespace {

// Each method only maps its arguments onto exec options and copies the result fields across.
class SystemCommandRunner final : public CommandRunner {
 public:
  // The two streams get separate pipes, so out and err arrive apart.
  CommandResult Run(const Context& ctx, const std::vector<std::string>& argv, const RunSpec& how) override {
    return Start(ctx, argv, how, exec::Stdio::kPipe);
  }

  // One pipe for both streams keeps their order.
  CommandResult RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                            const RunSpec& how) override {
    return Start(ctx, argv, how, exec::Stdio::kToOut);
  }

  CommandResult Batch(const Context& ctx, const std::vector<std::string>& lines, unsigned timeout_seconds) override {
    // exec::BatchOutErr deals with the shared shell and the timeout; here only the result shape is
    // converted.
    exec::BatchOutErrResult r = exec::BatchOutErr(ctx, lines, timeout_seconds);
    return {std::move(r.out), std::move(r.err), std::move(r.status)};
  }

 private:
  // Standard output is always piped, and only the error stream's target differs between Run and
  // RunCombined. A timeout of 0 is passed on as it is.
  static CommandResult Start(const Context& ctx, const std::vector<std::string>& argv, const RunSpec& how,
                             exec::Stdio err) {
    exec::RunOptions opts;
    opts.input = how.input;
    opts.out = exec::Stdio::kPipe;
    opts.err = err;
    opts.timeout = how.timeout;
    exec::RunResult r = exec::Run(ctx, argv, opts);
    return {std::move(r.out), std::move(r.err), std::move(r.status)};
  }
};

}  // namespace

std::shared_ptr<CommandRunner> NewSystemCommandRunner() { return std::make_shared<SystemCommandRunner>(); }

}  // namespace tl::ports
