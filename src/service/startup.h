// The service package's process-wide state, set up once at start-up before
// any command runs, in a fixed order (see StartUp).
#pragma once

#include <string>

#include "core/error.h"
#include "logger/logger.h"

namespace tl::service {

// The "service" logging facility ("service logging"). Its debug switch is set
// from STTRACE by StartUp.
logger::Logger& Log();

struct StartUpOptions {
  // Where the MAC vendor table is loaded from.
  std::string vendor_table_path;
};
StartUpOptions DefaultStartUpOptions();

// In order: the "service" facility, the shared validation patterns, the
// classifier's tables, the vendor table's ready signal, the facility's debug
// switch, the vendor table's path (the table itself loads on first use), then
// the radio families. A pattern that does not compile fails start-up. Call
// once.
Status StartUp(const StartUpOptions& opts);

}  // namespace tl::service
