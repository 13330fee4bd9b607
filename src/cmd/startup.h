// What runs before any command, in a fixed order, for every command (the
// short ones and the hooks included).
#pragma once

#include "core/error.h"
#include "service/startup.h"

namespace tl::cmd {

// Heaps malloc may use at most: the process itself and one more shared by
// every other thread.
inline constexpr int kMallocArenas = 2;

// In order: the heap limit (kMallocArenas), the process logger, the default configuration tree on
// /etc/config, the service package's start-up (see service::StartUp), then
// the "main" facility ("device logging"), the console's menu table and the
// facility's debug switch from STTRACE. A failure means the program cannot
// run. Call once, before Run.
Status StartUp(const service::StartUpOptions& opts);

}  // namespace tl::cmd
