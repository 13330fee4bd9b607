// Planning of the LAN DHCP probe's start and stop: pure functions over the
// pid file's content, so the decisions are testable without processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tl::dhns {

inline constexpr const char* kProbePidFile = "/tmp/run/udhns.pid";
inline constexpr const char* kProbeScript = "/usr/libexec/tessalune/dhcpvalid.sh";
// The probe's process name: busybox's applet started through a link of that
// name carries it.
inline constexpr std::string_view kProbeProcessName = "udhcpc";

// A read error gives 0; otherwise the content without surrounding line feeds
// as a decimal integer, 0 when it is not one.
long PIDFromFileData(const std::string& content, const std::optional<Error>& read_error);

// The probe command line for a LAN device (one quoted shell word: it comes
// from the configuration) and pid file.
std::string ProbeCommand(const std::string& device, const std::string& pid_file);

// Whether a /proc/<pid>/stat line names a probe that still runs: the name
// is the probe's and the state is neither zombie nor dead. A pid file can
// outlive its probe and name a pid that another process took since, and
// signal 0 also reaches a zombie, so the pid's existence alone says neither.
bool StatNamesLiveProbe(std::string_view stat);

struct StartPlan {
  bool skip = false;               // the probe runs already
  bool remove_stale_pid = false;   // a pid file names a process that is gone
  std::vector<std::string> commands;
};
StartPlan PlanStart(const std::string& device, long pid, bool alive);

struct StopPlan {
  bool remove_pid_file = false;
  std::vector<std::string> commands;
};
StopPlan PlanStop(long pid, bool alive);

}  // namespace tl::dhns
