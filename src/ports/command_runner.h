// The port every area runs commands through. Use cases hold a CommandRunner
// and never spawn anything themselves; the default one runs on exec::, tests
// hand in tests/fakes/ports/command_runner.h.
//
//   CommandResult r = runner.Run(ctx, {"ip", "-6", "neigh", "show", "dev", dev});
//   if (!r.status) return Fail(r.status.error());
//
// Request data goes only into argv elements, or into batch lines through
// exec::ShellQuote (never spliced into shell text as it is).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tl::ports {

struct CommandResult {
  std::string out;  // standard output, untrimmed
  std::string err;  // standard error, as printed
  // Ok for exit status 0; otherwise "exit status N" / "signal: <name>" with
  // the exit detail attached, or the start error.
  Status status;
};

struct RunSpec {
  std::optional<std::string> input;      // standard input, written whole; none: /dev/null
  std::chrono::milliseconds timeout{0};  // 0: only the context's deadline
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // argv[0] is the program (looked up on PATH without a '/'); no shell.
  virtual CommandResult Run(const Context& ctx, const std::vector<std::string>& argv, const RunSpec& how = {}) = 0;
  // argv as Run, with standard error joined to standard output in the order
  // the program wrote them (tools whose messages mix both, such as a
  // service's reload or a configuration test): `out` holds both, `err` is
  // empty.
  virtual CommandResult RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                                    const RunSpec& how = {}) = 0;
  // Shell lines in one `bash` (see exec/runner.h: one line runs as `bash -c`,
  // several share one shell and the outcome is that of the last). Standard
  // output has its leading and trailing line feeds removed.
  virtual CommandResult Batch(const Context& ctx, const std::vector<std::string>& lines,
                              unsigned timeout_seconds = 0) = 0;
};

// The router's own, over exec::Run and exec::BatchOutErr.
std::shared_ptr<CommandRunner> NewSystemCommandRunner();

}  // namespace tl::ports
