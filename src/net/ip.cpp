/*
 * Implements IPv4 range and mask arithmetic, the kernel interface lookup and the public-address
 * tests on top of ParseIPAddress. Text goes through ParsePlain, which rejects zoned addresses and
 * unmaps IPv4-mapped IPv6. The byte helpers take a 4-byte address or the 16-byte mapped form and
 * read its last four bytes big-endian. The Replaceable checks at the end start as IsPublicIPV4 and
 * IsPublicIPV6.
 */
#include "net/ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/sys_error.h"

namespace tl::net {
namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address, ::ffff:a.b.c.d.
constexpr uint8_t kV4Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

uint32_t BigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool IsV4Bytes(std::span<const uint8_t> ip) {
  return ip.size() == 4 || (ip.size() == 16 && std::memcmp(ip.data(), kV4Prefix, sizeof kV4Prefix) == 0);
}

// Addresses as these checks take them: no zone (a zone names a link, not an
// address), IPv4-mapped forms read as IPv4.
std::optional<IPAddress> ParsePlain(std::string_view s) {
  auto a = ParseIPAddress(s);
  if (!a || !a->zone.empty()) return std::nullopt;
  return a->Unmap();
}

// Inverse of BigEndian: 0xFFFFFF00 gives 255.255.255.0. Only the family and the first four bytes
// are set.
IPAddress FromLong(uint32_t v) {
  IPAddress a;
  a.family = 4;
  a.bytes[0] = static_cast<uint8_t>(v >> 24);
  a.bytes[1] = static_cast<uint8_t>(v >> 16);
  a.bytes[2] = static_cast<uint8_t>(v >> 8);
  a.bytes[3] = static_cast<uint8_t>(v);
  return a;
}

bool IsLoopback(const IPAddress& a) {
  if (a.family == 4) return a.bytes[0] == 127;
  static constexpr uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(a.bytes.data(), one, 16) == 0;
}

bool IsLinkLocalUnicast(const IPAddress& a) {
  if (a.family == 4) return a.bytes[0] == 169 && a.bytes[1] == 254;
  return a.IsLinkLocalUnicast();
}

bool IsLinkLocalMulticast(const IPAddress& a) {
  if (a.family == 4) return a.bytes[0] == 224 && a.bytes[1] == 0 && a.bytes[2] == 0;
  return a.bytes[0] == 0xff && (a.bytes[1] & 0x0f) == 0x02;
}

bool IsPrivateV4(const IPAddress& a) {
  return a.bytes[0] == 10 || (a.bytes[0] == 172 && (a.bytes[1] & 0xf0) == 16) ||
         (a.bytes[0] == 192 && a.bytes[1] == 168);
}

}  // namespace

uint32_t Ipv4ToLong(std::span<const uint8_t> ip) {
  if (!IsV4Bytes(ip)) return 0;
  return BigEndian(ip.data() + ip.size() - 4);
}

bool IsValidIpv4Mask(std::span<const uint8_t> ip) {
  if (!IsV4Bytes(ip)) return false;
  uint32_t inv = ~Ipv4ToLong(ip);
  return (inv & (inv + 1)) == 0;  // the zero bits form one run at the bottom
}

Result<StartAndLimit> CalcStartAndLimit(std::string_view start, std::string_view end, std::string_view mask) {
  auto s = ParsePlain(start), e = ParsePlain(end), m = ParsePlain(mask);
  if (!s || !e || !m || s->family != 4 || e->family != 4 || m->family != 4) return Fail("invalid input");
  if (!IsValidIpv4Mask(AddressBytes(*m))) return Fail("invalid mask");
  uint32_t sv = Ipv4ToLong(AddressBytes(*s)), ev = Ipv4ToLong(AddressBytes(*e)), mv = Ipv4ToLong(AddressBytes(*m));
  // Equal start and end fail too.
  if (sv >= ev) return Fail("invalid start/end");
  return StartAndLimit{sv - (sv & mv), ev - sv};
}

std::string IPNet::String() const { return ip.String() + "/" + std::to_string(prefix); }

std::string IPNet::Mask() const { return LenToSubNetMask(prefix); }

Result<int> SubNetMaskToLen(std::string_view mask) {
  std::vector<std::string_view> parts;
  // Splits at every dot and keeps empty pieces, so "255..255.0" has four parts, one of them empty,
  // and "255.255.255.0." has five.
  for (size_t start = 0;;) {
    size_t dot = mask.find('.', start);
    parts.push_back(mask.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) {
    return Fail("netmask:" + std::string(mask) + " is not valid, pattern should like: 255.255.255.0");
  }
  uint32_t bits = 0;
  for (std::string_view p : parts) {
    // Digits only: a sign or blank is no byte of a mask.
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    // Empty parts, non-digit parts and trailing characters such as "255x" fail as invalid syntax.
    // A number too big for 64 bits fails as out of range.
    if (p.empty() || !std::isdigit(static_cast<unsigned char>(p.front())) || ec != std::errc() ||
        end != p.data() + p.size()) {
      const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
      return Fail("ipMaskToInt call atoi failed: parsing \"" + std::string(p) + "\": " + why +
                  ", string value is: [" + std::string(p) + "]");
    }
    // Values from 256 up to the 64-bit limit reach this check, e.g. "300".
    if (v > 255) return Fail("netmask cannot greater than 255, current value is: [" + std::string(p) + "]");
    bits = (bits << 8) | static_cast<uint32_t>(v);
  }
  int ones = std::countl_one(bits);
  // Contiguous: nothing set below the leading ones.
  if (ones < 32 && (bits << ones) != 0) return 0;
  return ones;
}

std::string LenToSubNetMask(int n) {
  // n = 24 gives ~0xFF = 0xFFFFFF00. The 0 and 32 ends are handled apart because shifting a 32-bit
  // value by 32 is undefined.
  uint32_t m = n <= 0 ? 0 : (n >= 32 ? 0xffffffffu : ~((1u << (32 - n)) - 1));
  return FromLong(m).String();
}

Result<IPNet> GetInterfaceIpv4(std::string_view name) {
  std::string n(name);
  // Checks the name against the kernel first, so an unknown interface gets its own message instead
  // of "not found".
  if (n.empty() || n.size() >= IFNAMSIZ || ::if_nametoindex(n.c_str()) == 0) {
    return Fail("route ip+net: no such network interface");
  }
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return Fail(SysError("route ip+net", errno));
  // Frees the list on every return path below.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  for (ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || n != a->ifa_name) continue;
    IPNet net;
    net.ip = FromLong(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    if (a->ifa_netmask != nullptr) {
      net.prefix = std::popcount(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr));
    }
    return net;
  }
  return Fail("not found");
}

bool IsPublicIPV4(std::string_view s) {
  auto a = ParsePlain(s);
  // The range tests handle either family, so the family test can come last. An IPv4-mapped text is
  // judged as IPv4.
  if (!a || IsLoopback(*a) || IsLinkLocalUnicast(*a) || IsLinkLocalMulticast(*a) || a->family != 4) return false;
  return !IsPrivateV4(*a);
}

bool IsPublicIPV6(std::string_view s) {
  auto a = ParsePlain(s);
  if (!a || IsLoopback(*a) || IsLinkLocalUnicast(*a) || IsLinkLocalMulticast(*a)) return false;
  // Global unicast space in use is 2000::/3; checked on the text, so an IPv4
  // text starting with "2" passes too.
  return s.front() == '2';
}

Replaceable<bool(std::string_view)> PublicIPV4Check(IsPublicIPV4);
Replaceable<bool(std::string_view)> PublicIPV6Check(IsPublicIPV6);

}  // namespace tl::net
