/*
 * Answers two questions about a named package: whether it is installed, by looking for the package
 * manager's per-package file, and whether it runs, by pgrep over an escaped pattern. Both refuse a
 * name ValidAppName rejects before touching the filesystem or the shell.
 */
#include "pkg/app_installed.h"

#include <algorithm>

#include "exec/runner.h"
#include "exec/shell.h"
#include "pkg/path_pattern.h"

namespace tl::pkg {

bool ValidAppName(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '+' || c == '-';
  });
}

bool CheckAppIsInstalled(std::string_view name, const std::string& root) {
  // The name becomes part of a path: no other directory can be reached.
  if (name.find('/') != std::string_view::npos || !ValidAppName(name)) return false;
  const std::string n(name);
  // apk is taken as the manager when its feed list exists. E.g. "luci-app-eqos" with root ""
  // checks /lib/apk/packages/luci-app-eqos.list, and otherwise
  // /usr/lib/opkg/info/luci-app-eqos.control.
  if (canAccessPath(root + "/etc/apk/repositories.d/distfeeds.list")) {
    return canAccessPath(root + "/lib/apk/packages/" + n + ".list");
  }
  return canAccessPath(root + "/usr/lib/opkg/info/" + n + ".control");
}

bool CheckAppIsRunning(std::string_view name) {
  if (!ValidAppName(name)) return false;
  exec::BatchOutputResult r = exec::BatchOutputCmd(
      Context::Background(), "pgrep " + exec::ShellQuote("(^|/)" + ExtendedRegexLiteral(name) + "[^/]*$"), 0);
  if (!r.status) return false;
  // pgrep prints one PID per line, so any text left once the line feeds are removed means a match.
  std::erase(r.out, '\n');
  return !r.out.empty();
}

}  // namespace tl::pkg
