// IPv4 arithmetic for DHCP ranges and masks, a kernel interface's address,
// and the public-address tests. Parsing is address.h's ParseIPAddress.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/replaceable.h"
#include "net/address.h"

namespace tl::net {

// The bytes of an address as the byte-level helpers take them: 4 for IPv4,
// 16 for IPv6 (an IPv4-mapped address keeps its 16-byte form).
inline std::span<const uint8_t> AddressBytes(const IPAddress& a) {
  return std::span<const uint8_t>(a.bytes.data(), a.family == 4 ? 4 : 16);
}

// The IPv4 address (4-byte or IPv4-mapped 16-byte form) as a big-endian
// number. Callers pass only IPv4 addresses (anything else gives 0).
uint32_t Ipv4ToLong(std::span<const uint8_t> ip);
// One run of one-bits from the top; 0.0.0.0 and 255.255.255.255 included.
bool IsValidIpv4Mask(std::span<const uint8_t> ip);

struct StartAndLimit {
  uint32_t start = 0;  // offset of the first address inside its network
  uint32_t limit = 0;  // end minus start
};
// "invalid input", "invalid mask", "invalid start/end", checked in that order.
Result<StartAndLimit> CalcStartAndLimit(std::string_view start, std::string_view end, std::string_view mask);

// The prefix length of a dotted mask ("255.255.254.0" -> 23); a mask whose
// one bits are not all leading gives 0 without an error. Not four parts,
// a part that is no decimal number or a part above 255 fail, each with its
// own text (the guide shows them as they are).
Result<int> SubNetMaskToLen(std::string_view mask);
// The dotted mask of n leading one bits; n above 32 counts as 32, below 0
// as 0.
std::string LenToSubNetMask(int n);

struct IPNet {
  IPAddress ip;
  int prefix = 0;              // mask length
  std::string String() const;  // "192.168.1.1/24"
  std::string Mask() const;    // "255.255.255.0"
};
// First IPv4 address of the kernel interface; "not found" when it has none.
Result<IPNet> GetInterfaceIpv4(std::string_view name);

bool IsPublicIPV4(std::string_view s);
bool IsPublicIPV6(std::string_view s);
// The steps other areas call (replaceable in their tests). Process steps:
// free address rules called from many places that no constructor reaches.
extern Replaceable<bool(std::string_view)> PublicIPV4Check;
extern Replaceable<bool(std::string_view)> PublicIPV6Check;

}  // namespace tl::net
