// The router's side of the LAN prefix reader (kept apart so that the pure
// prefix logic links without the ubus runner).
#include <chrono>

#include "devices/lan_prefixes.h"

namespace tl::devices {

Result<std::vector<IPPrefix>> ReadSystemLANPrefixes(const Context& ctx) {
  Context bounded = Context::WithTimeout(ctx, std::chrono::seconds(2));
  auto status = net::ubusGetLanStatus(bounded);
  bounded.Cancel();
  if (!status) return Fail(status.error());
  return LanPrefixesFromStatus(&*status);
}

}  // namespace tl::devices
