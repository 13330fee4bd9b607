/*
 * Backs SystemShell with one ExecShell that forwards each runner to its exec:: namesake with 0, so
 * it sets no time-out of its own.
 */
#include "storage/shell_port.h"

#include "core/no_destroy.h"

namespace tl::storage {
namespace {

class ExecShell final : public ShellPort {
 public:
  Status BatchRun(const Context& ctx, const exec::Commands& c) override { return exec::BatchRun(ctx, c, 0); }
  exec::BatchOutputResult BatchOutput(const Context& ctx, const exec::Commands& c) override {
    return exec::BatchOutput(ctx, c, 0);
  }
  exec::BatchOutErrResult BatchOutErr(const Context& ctx, const exec::Commands& c) override {
    return exec::BatchOutErr(ctx, c, 0);
  }
};

}  // namespace

ShellPort& SystemShell() {
  // A function-local static: built on the first call and shared by every caller.
  static ExecShell shell;
  return shell;
}

}  // namespace tl::storage
