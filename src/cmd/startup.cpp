#include "cmd/startup.h"

#include <malloc.h>

#include "cmd/command_table.h"
#include "logger/logger.h"
#include "uci/uci.h"

namespace tl::cmd {

Status StartUp(const service::StartUpOptions& opts) {
  // Few heaps for many threads: by default every thread that allocates may
  // get a heap of its own (up to eight per processor), and what a burst of
  // handler threads freed there stays resident for good. Before any thread
  // starts, so it holds for all of them.
  ::mallopt(M_ARENA_MAX, kMallocArenas);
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
