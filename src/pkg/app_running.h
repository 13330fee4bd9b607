// Whether a program of the given name runs on the router.
//
//   bool docker = pkg::CheckAppIsRunning("dockerd");
#pragma once

#include <string>
#include <string_view>

namespace tl::pkg {

// pgrep over process names: the name at the start or after a slash, then
// anything but a slash to the end. The name matches literally. A failing
// pgrep or an empty answer means not running.
bool CheckAppIsRunning(std::string_view name);

// The pgrep pattern CheckAppIsRunning uses, before shell quoting.
std::string AppRunningPattern(std::string_view name);

}  // namespace tl::pkg
