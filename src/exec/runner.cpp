#include "exec/runner.h"

#include <signal.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <span>

#include "core/sys_error.h"

namespace tl::exec {
namespace {

RunResult RunBatch(const Context& ctx, const Commands& commands, unsigned timeout_seconds, Stdio out, Stdio err,
                   size_t stderr_limit) {
  RunResult res;
  if (commands.empty()) {
    res.status = Fail("empty commands");
    return res;
  }
  RunOptions o;
  o.out = out;
  o.err = err;
  o.stderr_limit = stderr_limit;
  o.timeout = std::chrono::seconds(timeout_seconds);
  if (commands.size() == 1) return Run(ctx, {"bash", "-c", commands[0]}, o);
  std::string script;
  for (const auto& c : commands) {
    script += c;
    script += '\n';
  }
  o.input = std::move(script);
  return Run(ctx, {"bash"}, o);
}

bool IsPlainWord(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// True when some line of the batch, continuation lines of multi-line values
// included, is exactly `word`: the here-document would end there.
bool AnyLineIs(const Commands& cmds, std::string_view word) {
  for (const auto& c : cmds) {
    std::string_view rest = c;
    for (;;) {
      size_t nl = rest.find('\n');
      if (rest.substr(0, nl) == word) return true;
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return false;
}

std::string RandomHex() {
  std::random_device rd;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

}  // namespace

Status BatchRun(const Context& ctx, const Commands& commands, unsigned timeout_seconds) {
  return RunBatch(ctx, commands, timeout_seconds, Stdio::kNull, Stdio::kNull, 0).status;
}

Commands StopOnFailureScript(const Commands& commands) {
  if (commands.empty()) return commands;
  // "set -e" ends the shell at the first simple command that fails.
  Commands script = {"set -e"};
  script.insert(script.end(), commands.begin(), commands.end());
  return script;
}

Status BatchRunStopOnFailure(const Context& ctx, const Commands& commands, unsigned timeout_seconds) {
  return BatchRun(ctx, StopOnFailureScript(commands), timeout_seconds);
}

BatchOutputResult BatchOutput(const Context& ctx, const Commands& commands, unsigned timeout_seconds) {
  RunResult r = RunBatch(ctx, commands, timeout_seconds, Stdio::kPipe, Stdio::kPipe, 64 * 1024);
  return {std::move(r.out), std::move(r.status)};
}

BatchOutputResult BatchOutputCmd(const Context& ctx, std::string_view command, unsigned timeout_seconds) {
  return BatchOutput(ctx, Commands{std::string(command)}, timeout_seconds);
}

BatchOutErrResult BatchOutErr(const Context& ctx, const Commands& commands, unsigned timeout_seconds) {
  RunResult r = RunBatch(ctx, commands, timeout_seconds, Stdio::kPipe, Stdio::kPipe, SIZE_MAX);
  size_t b = r.out.find_first_not_of('\n');
  if (b == std::string::npos) {
    r.out.clear();
  } else {
    r.out = r.out.substr(b, r.out.find_last_not_of('\n') - b + 1);
  }
  return {std::move(r.out), std::move(r.err), std::move(r.status)};
}

Status UCIBatchRun(const Context& ctx, const Commands& uci_commands, std::string_view follow_up,
                   unsigned timeout_seconds) {
  // The quoted delimiter keeps bash from expanding anything in the batch; a
  // batch line that equals it would end the here-document early and run the
  // rest as shell commands, so then a delimiter no line can match is used.
  std::string delim = "EOF";
  while (AnyLineIs(uci_commands, delim)) delim = "EOF_" + RandomHex();
  Commands script;
  script.reserve(uci_commands.size() + 4);
  script.push_back("uci -q batch <<'" + delim + "' >/dev/null");
  script.insert(script.end(), uci_commands.begin(), uci_commands.end());
  script.push_back(delim);
  script.emplace_back(follow_up);
  script.emplace_back();
  return BatchRun(ctx, script, timeout_seconds);
}

// Names go into the line unquoted (and inside the single-quoted event), so
// anything but a plain word is refused rather than quoted.
Result<Commands> UciCommitAndApplyLines(const std::vector<std::string>& packages) {
  Commands script;
  for (const auto& p : packages) {
    if (!IsPlainWord(p)) return Fail("invalid package name \"" + p + "\"");
    script.push_back("uci commit " + p);
    script.push_back(R"(ubus call service event '{"type":"config.change", "data":{"package":")" + p + R"("}}')");
  }
  return script;
}

Status UciCommitAndApply(const Context& ctx, const std::vector<std::string>& packages) {
  Result<Commands> script = UciCommitAndApplyLines(packages);
  if (!script) return Fail(script.error());
  return BatchRun(ctx, *script, 0);
}

Status UciCommitAndApplyChecked(const Context& ctx, const std::vector<std::string>& packages) {
  Result<Commands> script = UciCommitAndApplyLines(packages);
  if (!script) return Fail(script.error());
  return BatchRunStopOnFailure(ctx, *script, 0);
}

Result<bool> PidExists(int64_t pid) {
  if (pid <= 0) return Fail("invalid pid " + std::to_string(pid));
  if (pid > INT_MAX) return false;  // no process can have it
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  switch (errno) {
    case EPERM: return true;
    case ESRCH: return false;
    default: return Fail(SysError("", errno));
  }
}

namespace {

// dd counts every read of its input as one block, however short, so a short
// read from the pipe would end the copy early. Handing the feeder whole
// blocks, each written at once (at most PIPE_BUF bytes, so atomically), makes
// every read dd does a whole one; only the last piece may be short.
ByteSource WholeBlocks(const ByteSource& source, size_t block_size) {
  struct State {
    ByteSource source;
    bool ended = false;
  };
  auto st = std::make_shared<State>(State{source, false});
  return [st, block_size](std::span<char> out) -> Result<size_t> {
    size_t want = std::min(block_size, out.size());
    size_t have = 0;
    while (have < want && !st->ended) {
      Result<size_t> n = st->source(out.subspan(have, want - have));
      if (!n) return Fail(n.error());
      if (*n == 0) st->ended = true;
      have += *n;
    }
    return have;
  };
}

}  // namespace

Status Dd(const ByteSource& source, std::string_view out_path, int64_t block_size, int64_t total) {
  if (block_size <= 0) return Fail("dd: invalid block size " + std::to_string(block_size));
  if (total < 0) return Fail("dd: invalid byte count " + std::to_string(total));
  if (block_size > PIPE_BUF) {
    return Fail("dd: block size " + std::to_string(block_size) + " above the pipe's atomic write size " +
                std::to_string(PIPE_BUF));
  }
  int64_t count = total / block_size + (total % block_size != 0 ? 1 : 0);
  RunOptions o;
  o.source = WholeBlocks(source, static_cast<size_t>(block_size));
  o.out = Stdio::kPipe;
  o.err = Stdio::kPipe;
  RunResult r = Run(Context::Background(),
                    {"dd", "of=" + std::string(out_path), "bs=" + std::to_string(block_size),
                     "count=" + std::to_string(count)},
                    o);
  r.out.push_back('\n');
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  std::fflush(stdout);
  return r.status;
}

}  // namespace tl::exec
