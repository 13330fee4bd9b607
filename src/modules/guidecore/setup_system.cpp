// The setup state's default ports: the process UCI tree, the real files and
// the system runner.
#include "core/read_file.h"
#include "modules/guidecore/setup.h"
#include "uci/uci.h"

namespace tl::guidecore {

GuideSetupPorts NewDefaultGuideSetupPorts(std::function<bool()> has_wireless) {
  return GuideSetupPorts{
      .read_switches =
          [] {
            // A package that cannot be read leaves both empty (not "1"),
            // never the copy an earlier read left in memory.
            if (!uci::LoadConfig("tessalune", true)) return SetupSwitches{};
            return SetupSwitches{.show_guide = uci::GetLast("tessalune", "main", "show_guide").first,
                                 .setup = uci::GetLast("tessalune", "main", "setup").first};
          },
      .read_file = [](const std::string& path) { return ReadFile(path); },
      .has_wireless = std::move(has_wireless),
      .runner = ports::NewSystemCommandRunner(),
      .uci = ports::NewSystemUciWriter(),
  };
}

}  // namespace tl::guidecore
