/*
 * Stops the LAN DHCP probe. The pid file's number counts only once the process exists and its
 * /proc stat line names the probe; PlanStop then decides on the kill and on removing the file. The
 * namespace client is stopped by one fixed shell batch.
 */
#include "dhns/probe.h"

#include <unistd.h>

#include <optional>

#include "core/read_file.h"

namespace tl::dhns {

long ReadProbePid(const std::string& pid_file) {
  Result<std::string> data = ReadFile(pid_file);
  // A failed read also goes through PIDFromFileData, with its error, so both paths reach 0 by the
  // same rule.
  return data ? PIDFromFileData(*data, std::nullopt) : PIDFromFileData("", data.error());
}

bool ProbeRunning(const ProbeHost& host, long pid) {
  if (pid <= 0) return false;
  Result<bool> exists = host.pid_exists(pid);
  if (!exists || !*exists) return false;
  Result<std::string> stat = ReadFile(host.proc_root + "/" + std::to_string(pid) + "/stat");
  return stat && StatNamesLiveProbe(*stat);
}

void StopUdhcpc(const Context& ctx, const ProbeHost& host, State& state) {
  long pid = ReadProbePid(host.pid_file);
  StopPlan plan = PlanStop(pid, ProbeRunning(host, pid));
  if (!plan.commands.empty()) (void)host.batch_run(ctx, plan.commands, kProbeStopTimeoutSeconds);
  // The probe removes its own file when it ends on SIGTERM: "not found" is
  // fine here.
  if (plan.remove_pid_file) ::unlink(host.pid_file.c_str());
  state.ResetDHCP();
}

void StopDhnsClient(const Context& ctx, const BatchRunFn& batch_run) {
  (void)batch_run(ctx, {"killall startdhns", "ip netns exec dhns ip addr flush dev dheth1"},
                  kDhnsStopTimeoutSeconds);
}

}  // namespace tl::dhns
