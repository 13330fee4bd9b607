// Shell batches run inside the simulated router, for library tests that need
// the real tools (parted, mkfs, mount, df, findmnt) on the router's disks
// without a route in between. A holder process keeps the sandbox up, so a
// mount made by one batch is still there for the next. The three calls keep
// the contract of exec::BatchRun / BatchOutput / BatchOutErr (one line runs
// as `bash -c`, several are fed to one bash on standard input).
//
//   auto sb = Sandbox::Create({.fixtures = {"router", "storage"}, .disks = {{"sdb", 256 << 20}}});
//   auto runner = SandboxRunner::Open(*sb);
//   runner->BatchRun(ctx, {"parted -s /dev/sdb mklabel gpt"});
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "exec/runner.h"
#include "sandbox/client/sandbox.h"

namespace tl::sandbox {

class SandboxRunner {
 public:
  // Starts the holder; `sb` must outlive the runner.
  static Result<std::unique_ptr<SandboxRunner>> Open(const Sandbox& sb);
  ~SandboxRunner();  // ends the holder and with it the sandbox's processes and mounts

  Status BatchRun(const Context& ctx, const exec::Commands& commands);
  exec::BatchOutputResult BatchOutput(const Context& ctx, const exec::Commands& commands);
  exec::BatchOutErrResult BatchOutErr(const Context& ctx, const exec::Commands& commands);

  // Every batch run so far, one entry per batch (its lines joined by "\n").
  std::vector<std::string> Batches() const;

 private:
  SandboxRunner(const Sandbox& sb, SandboxProcess holder) : sb_(sb), holder_(std::move(holder)) {}
  struct Outcome {
    std::string out, err;
    Status status;
  };
  Outcome Exec(const exec::Commands& commands);

  const Sandbox& sb_;
  SandboxProcess holder_;
  mutable std::mutex mu_;
  std::vector<std::string> batches_;
};

}  // namespace tl::sandbox
