// The router's home-box ports: pgrep for the process, the shell for the
// start.
#include "exec/runner.h"
#include "modules/network/homebox.h"
#include "pkg/app_installed.h"

namespace tl::network::homebox {

bool defaultHomeBoxRuntimeChecker::IsRunning() { return pkg::CheckAppIsRunning("homebox"); }

Status defaultHomeBoxStarter::Start(const Context& ctx) { return exec::BatchRun(ctx, HomeBoxStartCommands(), 0); }

}  // namespace tl::network::homebox
