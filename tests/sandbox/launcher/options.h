// Command line of the sandbox launcher.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace tl::sandbox {

struct LauncherOptions {
  std::filesystem::path root;                   // empty: a temporary root, removed at exit
  std::vector<std::filesystem::path> fixtures;  // laid in this order, later ones win
  bool net = false;                             // own network namespace
  bool prepare_only = false;                    // lay the fixtures into the root and stop
  bool enter = false;                           // run inside the sandbox already running on root
  std::filesystem::path bin_dir;                // stand-ins, mounted at /sim/bin
  std::filesystem::path cwd = "/";              // working directory inside
  std::vector<std::string> env;                 // extra NAME=VALUE entries for the command
  std::vector<std::string> command;
};

extern const char kLauncherUsage[];

Result<LauncherOptions> ParseLauncherOptions(int argc, char** argv);

}  // namespace tl::sandbox
