/*
 * Turns the probe's pid file and /proc stat line into start and stop plans: PIDFromFileData yields
 * a pid or 0, StatNamesLiveProbe tells whether that pid is still a running probe, and PlanStart
 * and PlanStop use these two answers to choose pid-file cleanup and shell commands.
 */
#include "dhns/udhcp.h"

#include <charconv>

#include "exec/shell.h"

namespace tl::dhns {

long PIDFromFileData(const std::string& content, const std::optional<Error>& read_error) {
  if (read_error) return 0;
  std::string_view t(content);
  while (!t.empty() && t.front() == '\n') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  long pid = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), pid);
  // Leftover characters or an unparsable value give 0, so "12a" or an empty file both mean no pid.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
  return pid;
}

std::string ProbeCommand(const std::string& device, const std::string& pid_file) {
  return std::string("udhcpc -t 0 -x hostname:dhns -x lease:120 -s \"") + kProbeScript + "\" -i " +
         exec::ShellQuote(device) + " -p " + pid_file;
}

bool StatNamesLiveProbe(std::string_view stat) {
  // "<pid> (<name>) <state> ...": the name may hold blanks and parentheses,
  // so it ends at the last ')'.
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  if (stat.substr(open + 1, close - open - 1) != kProbeProcessName) return false;
  std::string_view rest = stat.substr(close + 1);
  // Example: "42 (udhcpc) S 1" leaves rest " S 1", so the state is 'S' and the probe counts as
  // live.
  if (rest.size() < 2 || rest[0] != ' ') return false;
  char state = rest[1];
  return state != 'Z' && state != 'X' && state != ' ';
}

StartPlan PlanStart(const std::string& device, long pid, bool alive) {
  StartPlan p;
  if (alive) {
    p.skip = true;
    return p;
  }
  // With pid 0 (nothing readable) the file is left alone.
  p.remove_stale_pid = pid > 0;
  p.commands.push_back(ProbeCommand(device, kProbePidFile));
  return p;
}

StopPlan PlanStop(long pid, bool alive) {
  StopPlan p;
  // A dead probe still has its pid file removed, but only a live one is killed.
  if (pid <= 0) return p;
  p.remove_pid_file = true;
  if (alive) p.commands.push_back("kill " + std::to_string(pid));
  return p;
}

}  // namespace tl::dhns
