// Pure builders of the guide's network pages: the `uci` lines of each write
// and the LAN pool's display. Nothing here touches the system.
//
//   InterfaceBatches b = BuildInterfaceCommandBatches("wan", "static", "255.255.255.0", "10.0.0.2", "10.0.0.1");
//   // b.batches: defaultroutes and proto; address and mask; gateway. b.error: Ok.
//
// Values from a request that are not validated as an address or a mask
// (PPPoE account and password, DNS entries, gateway) are shell-quoted; every
// value goes through the one quoting helper.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tl::guidecore {

using Commands = std::vector<std::string>;

// One batch: proto pppoe, account, password, old DNS and default routes gone.
Commands BuildPPPoECommands(std::string_view account, std::string_view password);

struct InterfaceBatches {
  std::vector<Commands> batches;
  Status error;  // with a refused address or mask, batch 1 alone comes with it
};
// Note the order: mask before ip. Batch 1 (default routes, proto) always;
// "dhcp" adds the removal of ipaddr and netmask; other protos need a valid
// ip ("not a valid IP") and mask (its reader's message, "not a valid NetMask"
// for length 0), then replace both and, with a gateway, set it.
InterfaceBatches BuildInterfaceCommandBatches(std::string_view iface, std::string_view proto, std::string_view mask,
                                              std::string_view ip, std::string_view gateway);

// Batch 1 removes dns and peerdns of wan and lan; "manual" with a non-empty
// list adds batch 2 with the servers on iface (empty entries skipped).
std::vector<Commands> BuildDNSCommandBatches(std::string_view iface, std::string_view dns_proto,
                                             const std::vector<std::string>& servers);

// The prefix length of a dotted mask; 0 for a mask whose one bits are not all
// leading (0.0.0.0 too). Not four parts, a part that is no decimal number and
// a part above 255 are errors.
Result<int> subnetMaskToLen(std::string_view mask);

// The pool's start offset and size, with the default lease time.
Commands BuildLanDHCPRangeCommands(uint32_t start, uint32_t limit);

// First and last pool address shown for the LAN address: its last part
// replaced by start (as stored) and by start + limit - 1. Two empty texts
// when the address has not four dotted parts, or start or limit is not an
// unsigned decimal number.
std::pair<std::string, std::string> BuildLANRange(std::string_view lan_ip, std::string_view start,
                                                  std::string_view limit);

}  // namespace tl::guidecore
