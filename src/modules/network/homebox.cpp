/*
 * Enable asks the checker first and calls the starter only when homebox is not running, wrapping a
 * start error in kHomeBoxStartFailed; either way the reply carries the fixed port.
 */
#include "modules/network/homebox.h"

namespace tl::network::homebox {

std::vector<std::string> HomeBoxStartCommands() {
  // Set, commit, then restart, so the restart reads the committed enabled flag.
  return {"uci set homebox.@homebox[0].enabled=1", "uci commit homebox", "/etc/init.d/homebox restart"};
}

Result<NetworkHomeBoxEnableResponse> HomeBoxEnableService::Enable(const Context& ctx) {
  if (!checker_->IsRunning()) {
    if (Status st = starter_->Start(ctx); !st) return Fail(Error(kHomeBoxStartFailed, st.error()));
  }
  NetworkHomeBoxEnableResponse reply;
  reply.result = NetworkHomeBoxEnableResponseResult{.port = kHomeBoxPort};
  return reply;
}

}  // namespace tl::network::homebox
