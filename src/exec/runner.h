// The command runners every area uses. A batch of one line runs as
// `bash -c <line>` with an empty standard input; several lines are fed to one
// `bash` on its standard input, so they share variables, a failing line does
// not stop the rest and the outcome is that of the last command. A time-out
// of 0 means none of the runner's own; the context always applies. Runners
// never log and never retry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "exec/process.h"

namespace tl::exec {

using Commands = std::vector<std::string>;

// Standard output and standard error are discarded.
Status BatchRun(const Context& ctx, const Commands& commands, unsigned timeout_seconds);
// As BatchRun, but the script ends at the first line that fails and that
// line's status is the outcome: for sequences whose later lines must not run
// after a failed earlier one (a half-applied change).
Status BatchRunStopOnFailure(const Context& ctx, const Commands& commands, unsigned timeout_seconds);
// The script BatchRunStopOnFailure runs (the lines behind "set -e"), for a
// runner of the caller's own; empty stays empty.
Commands StopOnFailureScript(const Commands& commands);

struct BatchOutputResult {
  std::string out;  // standard output, untrimmed; what was read also on failure
  Status status;    // the exit error carries stderr in ExitDetail, never in its text
};
BatchOutputResult BatchOutput(const Context& ctx, const Commands& commands, unsigned timeout_seconds);
BatchOutputResult BatchOutputCmd(const Context& ctx, std::string_view command, unsigned timeout_seconds);

struct BatchOutErrResult {
  std::string out;  // leading and trailing line feeds removed, nothing else
  std::string err;  // as printed
  Status status;
};
BatchOutErrResult BatchOutErr(const Context& ctx, const Commands& commands, unsigned timeout_seconds);

// Runs the uci batch lines (uci batch syntax without the leading "uci",
// values quoted with ShellQuote) in one `uci -q batch` here-document whose
// delimiter is quoted, then follow_up (may be empty). The result is that of
// follow_up when given, else of the batch; failures of single batch lines are
// not reported.
Status UCIBatchRun(const Context& ctx, const Commands& uci_commands, std::string_view follow_up,
                   unsigned timeout_seconds);

// For each package in order: "uci commit p" and a "config.change" service
// event for p. Package names must be plain words (letters, digits, '_', '-').
Status UciCommitAndApply(const Context& ctx, const std::vector<std::string>& packages);
// The lines UciCommitAndApply runs, for callers that run them through their
// own runner (e.g. with StopOnFailureScript, so that a failed commit is
// reported rather than hidden behind a later event's success).
Result<Commands> UciCommitAndApplyLines(const std::vector<std::string>& packages);
// The same lines through BatchRunStopOnFailure: every commit and every event
// counts, the first failing line is the outcome and nothing after it runs
// (UciCommitAndApply reports only its last line).
Status UciCommitAndApplyChecked(const Context& ctx, const std::vector<std::string>& packages);

// pid <= 0 fails with "invalid pid N". A live process we may not signal
// counts as existing.
Result<bool> PidExists(int64_t pid);

// Copies source into `dd of=<path> bs=<bs> count=<ceil(total/bs)>` (no shell),
// prints dd's standard output and a line feed on our standard output, and
// returns dd's failure. block_size must be positive and at most PIPE_BUF: the
// pipe is fed in whole blocks, each one atomic write, so dd (which counts a
// short read as a block) always reads whole blocks, however the source splits
// its reads.
Status Dd(const ByteSource& source, std::string_view out_path, int64_t block_size, int64_t total);

}  // namespace tl::exec
