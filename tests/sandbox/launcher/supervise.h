// Process handling of the launcher: forwarding signals to the command,
// reaping, starting the command with the sandbox's environment.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tl::sandbox {

// Blocks the signals the launcher forwards (INT, TERM, HUP, QUIT, USR1, USR2)
// and SIGCHLD, so that Supervise reads them from a signalfd. Call before
// forking; children unblock them again in StartProgram.
Status BlockSupervisedSignals();

struct SuperviseOptions {
  bool reap_all = false;              // PID 1 of the sandbox: also reap orphans
  int ready_fd = -1;                  // read end of a pipe; on_ready runs for each byte
  std::function<void()> on_ready = nullptr;
};

// Waits until `child` ends and returns its wait status. Signals sent to this
// process by another process are passed on to the child. Signals from the
// kernel (a terminal's ^C) are not: the child got its own copy, being in the
// same process group.
Result<int> Supervise(pid_t child, const SuperviseOptions& options);

// Forks and execs `argv` with exactly `env` as its environment (PATH from
// `env` is used for the search) and default signal handling. Exec failure
// ends the child with 127 (not found) or 126.
Result<pid_t> StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// A shell's idea of a wait status: the exit code, or 128 plus the signal.
int ExitCodeOf(int wait_status);

}  // namespace tl::sandbox
