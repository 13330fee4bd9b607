// IP address parsing and arithmetic for DHCP ranges, masks and the public
// address tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "core/error.h"
#include "core/replaceable.h"

namespace tl::net {

// An address in its 16-byte form; an IPv4 address is held IPv4-mapped
// (::ffff:a.b.c.d), as dotted text and "::ffff:a.b.c.d" parse alike.
struct IP {
  std::array<uint8_t, 16> bytes{};
  bool Is4() const;
  // The 4-byte form of an IPv4 (or IPv4-mapped) address.
  std::optional<std::array<uint8_t, 4>> To4() const;
  std::span<const uint8_t> Span() const { return bytes; }
  bool IsLoopback() const;
  bool IsLinkLocalUnicast() const;
  bool IsLinkLocalMulticast() const;
  bool IsPrivate() const;  // 10/8, 172.16/12, 192.168/16, fc00::/7
  std::string String() const;
  static IP From4(uint32_t v);
  bool operator==(const IP&) const = default;
};

// Dotted IPv4 (no leading zeros) or IPv6 text without a zone.
std::optional<IP> ParseIP(std::string_view s);

// The IPv4 address (4-byte or IPv4-mapped 16-byte form) as a big-endian
// number. Callers pass only IPv4 addresses.
uint32_t Ipv4ToLong(std::span<const uint8_t> ip);
// One run of one-bits from the top; 0.0.0.0 and 255.255.255.255 included.
bool IsValidIpv4Mask(std::span<const uint8_t> ip);

struct StartAndLimit {
  uint32_t start = 0;  // offset of the first address inside its network
  uint32_t limit = 0;  // end minus start
};
// "invalid input", "invalid mask", "invalid start/end", checked in that order.
Result<StartAndLimit> CalcStartAndLimit(std::string_view start, std::string_view end, std::string_view mask);

struct IPNet {
  IP ip;
  int prefix = 0;       // mask length
  std::string String() const;  // "192.168.1.1/24"
  std::string Mask() const;    // "255.255.255.0"
};
// First IPv4 address of the kernel interface; "not found" when it has none.
Result<IPNet> GetInterfaceIpv4(std::string_view name);

bool IsPublicIPV4(std::string_view s);
bool IsPublicIPV6(std::string_view s);
// The steps other areas call (replaceable in their tests).
extern Replaceable<bool(std::string_view)> PublicIPV4Check;
extern Replaceable<bool(std::string_view)> PublicIPV6Check;

}  // namespace tl::net
