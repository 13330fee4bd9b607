/*
 * Prints the version, adding revision and build stamp when "more" is set.
 */
#include "command_table.h"
#include "core/version.h"

namespace tl::cmd {

Status RunVersion(Invocation& inv) {
  inv.out << Version();
  if (inv.Bool("more")) inv.out << ' ' << Revision() << ' ' << BuildStamp();
  inv.out << '\n';
  return Ok();
}

}  // namespace tl::cmd
