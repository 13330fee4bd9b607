/*
 * Builds the pgrep pattern for a name and runs pgrep on it. A match is reported when the output
 * holds anything but line feeds.
 */
#include "pkg/app_running.h"

#include "exec/runner.h"
#include "exec/shell.h"
#include "pkg/path_pattern.h"

namespace tl::pkg {

// E.g. "dockerd" gives (^|/)dockerd[^/]*$, which matches dockerd-x but not xdockerd.
std::string AppRunningPattern(std::string_view name) { return "(^|/)" + GrepExtendedLiteral(name) + "[^/]*$"; }

bool CheckAppIsRunning(std::string_view name) {
  exec::BatchOutputResult r =
      exec::BatchOutputCmd(Context::Background(), "pgrep " + exec::ShellQuote(AppRunningPattern(name)), 0);
  if (!r.status) return false;
  return r.out.find_first_not_of('\n') != std::string::npos;
}

}  // namespace tl::pkg
