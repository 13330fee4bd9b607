#include "cmd/startup.h"

#include "cmd/command_table.h"
#include "logger/logger.h"
#include "uci/uci.h"

namespace tl::cmd {

Status StartUp(const service::StartUpOptions& opts) {
  logger::Default();
  uci::ConfigDir();  // builds the default tree on /etc/config
  if (Status s = service::StartUp(opts); !s) return s;
  MainLog();
  MainSelection();
  // Registering again keeps the description and sets the switch from STTRACE.
  logger::RegisterFacility("main", "device logging");
  return Ok();
}

}  // namespace tl::cmd
