/*
 * Translates between the values package "skavel" stores and the floating gateway records, tests
 * `ip` output for an address, and draws the peer and used-address facts from the device inventory.
 * None of these helpers performs I/O.
 */
#include "gateway/floating_gateway_store.h"

#include <charconv>

namespace tl::gateway {

FloatingGatewayConfig defaultFloatingGatewayConfig() {
  // A time-out of 5 is the same value floatingTimeoutFromUCI falls back to.
  return FloatingGatewayConfig{.enabled = false, .role = "", .virtualIP = "", .peerIPs = {}, .healthURL = "",
                               .healthTimeoutSec = 5};
}

std::string floatingRoleFromUCI(std::string_view stored) {
  // A stored value outside the two known names reads as no role. An empty role written back
  // through floatingRoleToUCI stays empty.
  if (stored == "main") return "preferred";
  if (stored == "fallback") return "takeover";
  return "";
}

std::string floatingRoleToUCI(std::string_view role) {
  if (role == "preferred") return "main";
  if (role == "takeover") return "fallback";
  return "";
}

int64_t floatingTimeoutFromUCI(std::string_view stored) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), n);
  // The whole text must parse and be above 0. For example, "30" gives 30, while "30s", "0", "-3"
  // and "" each give 5.
  if (ec != std::errc() || end != stored.data() + stored.size() || stored.empty() || n <= 0) return 5;
  return n;
}

bool floatingAddressShown(std::string_view ip_addr_output, std::string_view address) {
  if (address.empty()) return false;
  std::string needle = " ";
  needle += address;
  needle += "/";
  return ip_addr_output.find(needle) != std::string_view::npos;
}

floatingInventoryView floatingInventoryFacts(const devices::DeviceInventoryResponse& inventory,
                                             std::string_view virtual_ip, bool local_holder) {
  floatingInventoryView out;
  if (!inventory.result) return out;
  // While this router holds the address, no device showing it is counted as the peer. An empty
  // virtual address also skips the peer check.
  const bool look_for_peer = !local_holder && !virtual_ip.empty();
  for (const devices::DeviceInventoryItem& d : inventory.result->devices) {
    for (const devices::DeviceInventoryAddress& a : d.addresses.current) {
      // Only IPv4 addresses count. Offline devices still add to UsedIPs, but only an online device
      // can set PeerHolder.
      if (a.family != 4) continue;
      out.UsedIPs.insert(a.address);
      if (look_for_peer && d.online && a.address == virtual_ip) out.PeerHolder = true;
    }
  }
  return out;
}

}  // namespace tl::gateway
