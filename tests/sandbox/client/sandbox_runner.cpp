/*
 * Adapts a Sandbox to ports::CommandRunner. Open starts a background "sleep infinity" as the
 * holder, and every command then joins that running sandbox through Enter. Outcome converts each
 * RunResult into a CommandResult and turns a non-zero status into an error carrying
 * exec::ExitDetail. The destructor stops the holder with SIGTERM.
 */
#include "sandbox/client/sandbox_runner.h"

#include <csignal>

#include "exec/process.h"

namespace tl::sandbox {
namespace {

// A failed launch gives empty output with the error. A non-zero status keeps both outputs and puts
// it in the detail's code, so a signal death appears as 128 + signal, e.g. 137.
ports::CommandResult Outcome(Result<RunResult> r) {
  if (!r) return {"", "", Fail(r.error())};
  if (r->status == 0) return {std::move(r->out), std::move(r->err), Ok()};
  auto info = std::make_shared<exec::ExitDetail>();
  info->code = r->status;
  info->stderr_text = r->err;
  return {std::move(r->out), std::move(r->err),
          Fail(Error("exit status " + std::to_string(r->status)).With(std::move(info)))};
}

}  // namespace

Result<std::unique_ptr<SandboxRunner>> SandboxRunner::Open(const Sandbox& sb) {
  auto holder = sb.Start({"sleep", "infinity"});
  if (!holder) return Fail(Error::Wrap("start the sandbox's holder", holder.error()));
  return std::unique_ptr<SandboxRunner>(new SandboxRunner(sb, std::move(*holder)));
}

// pid() stays above 0 until the holder is reaped. Wait kills it if SIGTERM has not ended it within
// 10 s.
SandboxRunner::~SandboxRunner() {
  if (holder_.pid() > 0) {
    (void)holder_.Signal(SIGTERM);
    (void)holder_.Wait(std::chrono::seconds(10));
  }
}

ports::CommandResult SandboxRunner::Run(const Context&, const std::vector<std::string>& argv,
                                        const ports::RunSpec& how) {
  if (argv.empty()) return {"", "", Fail("empty command")};
  return Outcome(sb_.Enter(argv, how.input.value_or("")));
}

ports::CommandResult SandboxRunner::RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                                                const ports::RunSpec& how) {
  if (argv.empty()) return {"", "", Fail("empty command")};
  // exec "$@" 2>&1 sends stderr into stdout and replaces the shell. With "sh" as $0, argv reaches
  // the command word for word.
  std::vector<std::string> wrapped = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return Run(ctx, wrapped, how);
}

ports::CommandResult SandboxRunner::Batch(const Context&, const std::vector<std::string>& lines, unsigned) {
  if (lines.empty()) return {"", "", Fail("empty commands")};
  std::string joined;
  for (const auto& l : lines) joined += l + "\n";
  // One line runs through bash -c. Several lines go on stdin to a single bash, so state such as cd
  // carries from line to line.
  auto r = Outcome(lines.size() == 1 ? sb_.Enter({"bash", "-c", lines.front()}) : sb_.Enter({"bash"}, joined));
  size_t first = r.out.find_first_not_of('\n');
  // Trims leading and trailing line feeds from out, e.g. "\nabc\n\n" becomes "abc". Output made
  // only of line feeds becomes empty.
  r.out = first == std::string::npos ? std::string() : r.out.substr(first, r.out.find_last_not_of('\n') - first + 1);
  return r;
}

}  // namespace tl::sandbox
