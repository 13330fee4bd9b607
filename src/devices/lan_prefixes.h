// The LAN's own networks, read from the LAN interface's status: host hints are
// kept only for addresses inside them, and the traffic sampler counts only the
// hosts inside them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "net/address.h"
#include "net/interfaces.h"

namespace tl::devices {

// An address prefix with its host bits cleared.
struct IPPrefix {
  net::IPAddress addr;
  int bits = 0;

  // Same family only (an IPv4-mapped address is not inside an IPv4 prefix),
  // and never an address with a zone.
  bool Contains(const net::IPAddress& ip) const;
  std::string String() const;
  bool operator==(const IPPrefix& o) const { return bits == o.bits && addr.family == o.addr.family && addr.bytes == o.addr.bytes; }
};
// The prefix of the first `bits` bits of ip (zone dropped); nullopt when bits
// is outside 0..32 or 0..128 for the family.
std::optional<IPPrefix> MakeIPPrefix(const net::IPAddress& ip, int64_t bits);

// One address entry of an interface status.
struct LanAddressEntry {
  std::string address;
  int64_t mask = 0;
};

// Prefixes of the entries in order of first appearance: unparsable addresses
// and masks outside the family's range are skipped, IPv4-mapped addresses
// count as IPv4, duplicates are dropped.
std::vector<IPPrefix> LanPrefixesFromEntries(const std::vector<LanAddressEntry>& entries);

// The LAN interface's "ipv4-address", "ipv6-address" and
// "ipv6-prefix-assignment" entries, in that order; no status gives none.
std::vector<IPPrefix> LanPrefixesFromStatus(const net::ubusLanStatus* status);

// The LAN status asked under a 2-second time-out (its error unchanged), then
// LanPrefixesFromStatus. An empty list is no error.
Result<std::vector<IPPrefix>> ReadSystemLANPrefixes(const Context& ctx);

}  // namespace tl::devices
