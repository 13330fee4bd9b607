// `serve` and the hook commands until the HTTP service is part of the build.
#include "cmd/area_operations.h"
#include "cmd/command_table.h"

namespace tl::cmd {

Status RunServe(Invocation&) { return Fail(NotAvailable()); }
Status RunUciChange(Invocation&) { return Fail(NotAvailable()); }
Status RunIfaceEvent(Invocation&) { return Fail(NotAvailable()); }
Status RunDhcpValid(Invocation&) { return Fail(NotAvailable()); }

}  // namespace tl::cmd
