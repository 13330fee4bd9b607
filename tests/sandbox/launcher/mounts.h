// The sandbox's file system, built inside its own mount namespace.
#pragma once

#include <filesystem>
#include <vector>

#include "core/error.h"

namespace tl::sandbox {

struct RootPlan {
  std::filesystem::path root;     // the sandbox root on the host (prepared)
  std::filesystem::path bin_dir;  // stand-ins, mounted read-only at /sim/bin
  bool net = false;               // the process has its own network namespace
  // Host directories that stay visible at their own path even when they lie
  // below one of the sandbox's fresh directories (a checkout under /tmp: the
  // program under test and its build live there). Bound read-only.
  std::vector<std::filesystem::path> keep = {};
};

// Builds the router's root from the host's directories and <root>/fs and
// moves the calling process into it (pivot_root). Needs a private mount
// namespace and, for /proc, a process inside the sandbox's pid namespace.
Status BuildRoot(const RootPlan& plan);

// Brings the loopback interface of the current network namespace up.
Status LoopbackUp();

}  // namespace tl::sandbox
