#include "sandbox/client/sandbox_runner.h"

#include <csignal>

#include "exec/process.h"

namespace tl::sandbox {

Result<std::unique_ptr<SandboxRunner>> SandboxRunner::Open(const Sandbox& sb) {
  auto holder = sb.Start({"sleep", "infinity"});
  if (!holder) return Fail(Error::Wrap("start the sandbox's holder", holder.error()));
  return std::unique_ptr<SandboxRunner>(new SandboxRunner(sb, std::move(*holder)));
}

SandboxRunner::~SandboxRunner() {
  if (holder_.pid() > 0) {
    (void)holder_.Signal(SIGTERM);
    (void)holder_.Wait(std::chrono::seconds(10));
  }
}

SandboxRunner::Outcome SandboxRunner::Exec(const exec::Commands& commands) {
  std::string joined;
  for (const auto& c : commands) joined += (joined.empty() ? "" : "\n") + c;
  {
    std::lock_guard lk(mu_);
    batches_.push_back(joined);
  }
  if (commands.empty()) return {"", "", Fail("empty commands")};
  Result<RunResult> r = commands.size() == 1 ? sb_.Enter({"bash", "-c", commands.front()})
                                             : sb_.Enter({"bash"}, joined + "\n");
  if (!r) return {"", "", Fail(r.error())};
  if (r->status == 0) return {std::move(r->out), std::move(r->err), Ok()};
  auto info = std::make_shared<exec::ExitInfo>();
  info->code = r->status;
  info->stderr_text = r->err;
  return {std::move(r->out), std::move(r->err),
          Fail(Error("exit status " + std::to_string(r->status)).With(std::move(info)))};
}

Status SandboxRunner::BatchRun(const Context&, const exec::Commands& commands) { return Exec(commands).status; }

exec::BatchOutputResult SandboxRunner::BatchOutput(const Context&, const exec::Commands& commands) {
  auto o = Exec(commands);
  return {std::move(o.out), std::move(o.status)};
}

exec::BatchOutErrResult SandboxRunner::BatchOutErr(const Context&, const exec::Commands& commands) {
  auto o = Exec(commands);
  std::string out = std::move(o.out);
  size_t first = out.find_first_not_of('\n');
  out = first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of('\n') - first + 1);
  return {std::move(out), std::move(o.err), std::move(o.status)};
}

std::vector<std::string> SandboxRunner::Batches() const {
  std::lock_guard lk(mu_);
  return batches_;
}

}  // namespace tl::sandbox
