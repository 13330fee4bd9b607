// Starting programs: argv vectors only (no shell unless the caller runs one),
// each child in its own process group so that a time-out or a cancelled
// context ends everything it started, default signal dispositions and an
// empty signal mask in the child, and no descriptor of ours leaking into it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/unique_fd.h"

namespace tl::exec {

// Attached to the error of a run that started but did not succeed: the exit
// code (-1 when a signal ended it), the signal (0 when it exited), and the
// captured standard error where the runner captured it. The error's own
// text is only "exit status N" or "signal: <name>".
struct ExitDetail : ErrorDetail {
  int code = -1;
  int signal = 0;
  std::string stderr_text;
};

// Where a child's standard stream goes.
enum class Stdio {
  kNull,     // /dev/null
  kPipe,     // a pipe to us (captured, or fed for stdin)
  kInherit,  // our own descriptor
  // Standard error only: the descriptor standard output goes to, so with
  // out = kPipe both streams arrive on one pipe in the order written.
  kToOut,
};

struct Command {
  // argv[0] is the program; without a '/' it is looked up on PATH.
  std::vector<std::string> argv;
  Stdio in = Stdio::kNull;
  Stdio out = Stdio::kNull;
  Stdio err = Stdio::kNull;
};

// A started child. Destroying a Process that was not waited for kills its
// group and reaps it, so no zombie is left behind on an error path.
class Process {
 public:
  static Result<Process> Start(const Command& cmd);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // Our ends of the pipes asked for (invalid otherwise). Callers may take them.
  UniqueFd& stdin_fd() { return in_; }
  UniqueFd& stdout_fd() { return out_; }
  UniqueFd& stderr_fd() { return err_; }

  // Sends sig to the child's whole process group (until it is reaped).
  void KillGroup(int sig) const;
  // Blocks until the child exits and reaps it: Ok for status 0, otherwise
  // "exit status N" / "signal: <name>" with ExitDetail.
  Status Wait();

 private:
  Process() = default;
  void Abandon();  // kill the group and reap, when still running
  friend class ProcessAccess;
  pid_t pid_ = -1;
  bool reaped_ = false;
  UniqueFd in_, out_, err_;
  UniqueFd pidfd_;
};

// Pulls the next bytes of a source into buf: the count read, 0 at its end.
using ByteSource = std::function<Result<size_t>(std::span<char> buf)>;

struct RunOptions {
  // Standard input. With neither set it is /dev/null.
  std::optional<std::string> input;  // written whole, then closed
  // Copied by a feeder task until its end, then closed. A read error of the
  // source fails an otherwise successful run ("reading input: ...").
  ByteSource source;
  // Capture (kPipe), discard (kNull) or pass through (kInherit); err may
  // also join standard output (kToOut: captured into `out`).
  Stdio out = Stdio::kNull;
  Stdio err = Stdio::kNull;
  // Captured standard error beyond this is dropped (the head is kept).
  size_t stderr_limit = 64 * 1024;
  // 0: no deadline of the run's own; the context still applies.
  std::chrono::milliseconds timeout{0};
};

struct RunResult {
  std::string out;  // captured standard output, untrimmed
  std::string err;  // captured standard error, untrimmed
  // The start error; "exit status N" or "signal: <name>" with ExitDetail
  // (stderr_text filled when err was captured); Ok for status 0.
  Status status;
};

// Runs argv (the Command's stdio fields are ignored: RunOptions decides),
// feeding stdin and draining both outputs without deadlock however large
// they are. When the context ends or the time-out passes first, the child's
// process group is killed and the run fails with "signal: killed". A child
// that exits normally leaves its background children alone.
RunResult Run(const Context& ctx, const std::vector<std::string>& argv, const RunOptions& opts);

// Text of a child's wait status as the runners report it.
std::string ExitText(int wait_status);

}  // namespace tl::exec
