// Commands run inside the simulated router, for library tests that need the
// real tools (parted, mkfs, mount, df, findmnt) on the router's disks
// without a route in between. A holder process keeps the sandbox up, so a
// mount made by one command is still there for the next. It keeps the
// contract of ports::CommandRunner (a batch of one line runs as `bash -c`,
// several are fed to one bash on standard input); the context and time-outs
// are not applied, the sandbox's own limit of 60 s per command is.
//
//   auto sb = Sandbox::Create({.fixtures = {"router", "storage"}, .disks = {{.name = "sdb", .size = 64 << 20}}});
//   auto runner = SandboxRunner::Open(*sb);
//   (*runner)->Batch(ctx, {"parted -s /dev/sdb mklabel gpt"});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ports/command_runner.h"
#include "sandbox/client/sandbox.h"

namespace tl::sandbox {

class SandboxRunner final : public ports::CommandRunner {
 public:
  // Starts the holder; `sb` must outlive the runner.
  static Result<std::unique_ptr<SandboxRunner>> Open(const Sandbox& sb);
  ~SandboxRunner() override;  // ends the holder and with it the sandbox's processes and mounts

  ports::CommandResult Run(const Context& ctx, const std::vector<std::string>& argv,
                           const ports::RunSpec& how = {}) override;
  ports::CommandResult RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                                   const ports::RunSpec& how = {}) override;
  ports::CommandResult Batch(const Context& ctx, const std::vector<std::string>& lines,
                             unsigned timeout_seconds = 0) override;

 private:
  SandboxRunner(const Sandbox& sb, SandboxProcess holder) : sb_(sb), holder_(std::move(holder)) {}

  const Sandbox& sb_;
  SandboxProcess holder_;
};

}  // namespace tl::sandbox
