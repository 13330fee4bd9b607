#include "cmd/command_table.h"

namespace tl::cmd {

const std::map<std::string, int>& MainSelection() {
  static const std::map<std::string, int> menu = {
      {"0\u3001Show Interfaces", 0}, {"1\u3001Change LAN IP", 1}, {"2\u3001Allow WAN Access", 2},
      {"3\u3001Install X86", 3},     {"4\u3001Reset", 4},         {"q\u3001QUIT", 255},
  };
  return menu;
}

// With no command word, or a first word that names none, the console runs;
// its error is printed like any command's.
Status RunProgramAction(Invocation& inv) { return inv.ops.MainPrompt(); }

}  // namespace tl::cmd
