#include "command_table.h"

namespace tl::cmd {

// Until the console menu is built, the bare program shows its usage.
Status RunProgramAction(Invocation& inv) {
  inv.out << ProgramHelp();
  return Ok();
}

}  // namespace tl::cmd
