// Stopping the LAN DHCP probe and the namespace client: the recovery worker
// and the service's start-up (link switched off) share these.
//
//   ProbeHost host{.batch_run = exec::BatchRun, .pid_exists = exec::PidExists};
//   StopUdhcpc(ctx, host, state);   // killed when it runs; the pid file gone
//   StopDhnsClient(ctx, exec::BatchRun);
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "dhns/recovery_state.h"
#include "dhns/udhcp.h"
#include "exec/runner.h"

namespace tl::dhns {

inline constexpr unsigned kProbeStopTimeoutSeconds = 5;
inline constexpr unsigned kDhnsStopTimeoutSeconds = 5;

using BatchRunFn = std::function<Status(const Context&, const exec::Commands&, unsigned timeout_seconds)>;

struct ProbeHost {
  BatchRunFn batch_run;
  // Whether a process exists (signal 0).
  std::function<Result<bool>(int64_t pid)> pid_exists;
  // Where <pid>/stat is read; tests lay a fake one.
  std::string proc_root = "/proc";
  std::string pid_file = kProbePidFile;
};

// The pid the probe's pid file names; 0 when unreadable or not a number.
long ReadProbePid(const std::string& pid_file);

// The probe runs when pid > 0, the process exists (an error of that test
// counts as no) and its stat line, read once, names a live "udhcpc".
bool ProbeRunning(const ProbeHost& host, long pid);

// Kills the running probe ("kill <pid>", 5 s) and removes its pid file; a
// pid file naming anything else is only removed. The state forgets its last
// lease in every case.
void StopUdhcpc(const Context& ctx, const ProbeHost& host, State& state);

// "killall startdhns" and the flush of dheth1 in one shell, 5 s, result
// ignored. The namespace and the veth pair stay.
void StopDhnsClient(const Context& ctx, const BatchRunFn& batch_run);

}  // namespace tl::dhns
