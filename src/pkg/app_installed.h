// Whether an optional router package (the floating-gateway service, eqos,
// bandix ...) is installed, as the package manager in use records it, and
// whether a process of a program runs.
//
//   bool eqos = pkg::CheckAppIsInstalled("luci-app-eqos");
//   bool up = pkg::CheckAppIsRunning("homebox");  // also "homeboxd"
#pragma once

#include <string>
#include <string_view>

namespace tl::pkg {

// With /etc/apk/repositories.d/distfeeds.list present (apk in use): whether
// /lib/apk/packages/<name>.list is accessible; otherwise whether
// /usr/lib/opkg/info/<name>.control is. A name holding "/" is never
// installed. `root` prefixes every path (tests); the router passes "".
// A name ValidAppName refuses is never installed.
bool CheckAppIsInstalled(std::string_view name, const std::string& root = "");

// A package name as the package tools take it: letters, digits and . _ + -,
// not beginning with "-" (a tool would read it as an option). Names from
// requests reach paths, pgrep and the package tool only through this check.
bool ValidAppName(std::string_view name);

// Whether a process whose name (the executable's file name, as pgrep sees
// it) begins with `name` runs: pgrep '(^|/)<name>[^/]*$', the name matched
// literally. A pgrep that fails or finds nothing counts as not running.
// A name ValidAppName refuses is not running, and no pgrep runs.
bool CheckAppIsRunning(std::string_view name);

}  // namespace tl::pkg
