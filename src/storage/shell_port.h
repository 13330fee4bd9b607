// The three shell runners the storage readers use, as a port so tests run
// them against a fake or inside the simulated router. Same contract as
// exec::BatchRun / BatchOutput / BatchOutErr with no time-out of their own.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "exec/runner.h"

namespace tl::storage {

class ShellPort {
 public:
  virtual ~ShellPort() = default;
  virtual Status BatchRun(const Context& ctx, const exec::Commands& commands) = 0;
  virtual exec::BatchOutputResult BatchOutput(const Context& ctx, const exec::Commands& commands) = 0;
  virtual exec::BatchOutErrResult BatchOutErr(const Context& ctx, const exec::Commands& commands) = 0;
};

// Runs through exec::.
ShellPort& SystemShell();

}  // namespace tl::storage
