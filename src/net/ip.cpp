#include "net/ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tl::net {
namespace {
constexpr std::array<uint8_t, 12> kV4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

uint32_t BigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
}  // namespace

bool IP::Is4() const { return std::memcmp(bytes.data(), kV4Prefix.data(), kV4Prefix.size()) == 0; }

std::optional<std::array<uint8_t, 4>> IP::To4() const {
  if (!Is4()) return std::nullopt;
  return std::array<uint8_t, 4>{bytes[12], bytes[13], bytes[14], bytes[15]};
}

IP IP::From4(uint32_t v) {
  IP ip;
  std::memcpy(ip.bytes.data(), kV4Prefix.data(), kV4Prefix.size());
  ip.bytes[12] = static_cast<uint8_t>(v >> 24);
  ip.bytes[13] = static_cast<uint8_t>(v >> 16);
  ip.bytes[14] = static_cast<uint8_t>(v >> 8);
  ip.bytes[15] = static_cast<uint8_t>(v);
  return ip;
}

bool IP::IsLoopback() const {
  if (Is4()) return bytes[12] == 127;
  static const IP one = [] {
    IP ip;
    ip.bytes[15] = 1;
    return ip;
  }();
  return *this == one;
}

bool IP::IsLinkLocalUnicast() const {
  if (Is4()) return bytes[12] == 169 && bytes[13] == 254;
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

bool IP::IsLinkLocalMulticast() const {
  if (Is4()) return bytes[12] == 224 && bytes[13] == 0 && bytes[14] == 0;
  return bytes[0] == 0xff && (bytes[1] & 0x0f) == 0x02;
}

bool IP::IsPrivate() const {
  if (Is4()) {
    return bytes[12] == 10 || (bytes[12] == 172 && (bytes[13] & 0xf0) == 16) || (bytes[12] == 192 && bytes[13] == 168);
  }
  return (bytes[0] & 0xfe) == 0xfc;
}

std::string IP::String() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (Is4()) {
    ::inet_ntop(AF_INET, bytes.data() + 12, buf, sizeof buf);
  } else {
    ::inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  }
  return buf;
}

std::optional<IP> ParseIP(std::string_view s) {
  if (s.empty() || s.size() >= INET6_ADDRSTRLEN || s.find('\0') != std::string_view::npos) return std::nullopt;
  std::string z(s);
  IP ip;
  if (z.find(':') == std::string::npos) {
    in_addr a{};
    if (::inet_pton(AF_INET, z.c_str(), &a) != 1) return std::nullopt;
    return IP::From4(ntohl(a.s_addr));
  }
  if (::inet_pton(AF_INET6, z.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  return ip;
}

uint32_t Ipv4ToLong(std::span<const uint8_t> ip) {
  if (ip.size() == 4) return BigEndian(ip.data());
  if (ip.size() == 16 && std::memcmp(ip.data(), kV4Prefix.data(), kV4Prefix.size()) == 0) return BigEndian(ip.data() + 12);
  return 0;
}

bool IsValidIpv4Mask(std::span<const uint8_t> ip) {
  if (ip.size() != 4 && !(ip.size() == 16 && std::memcmp(ip.data(), kV4Prefix.data(), kV4Prefix.size()) == 0)) {
    return false;
  }
  uint32_t inv = ~Ipv4ToLong(ip);
  return (inv & (inv + 1)) == 0;  // the zero bits form one run at the bottom
}

Result<StartAndLimit> CalcStartAndLimit(std::string_view start, std::string_view end, std::string_view mask) {
  auto s = ParseIP(start), e = ParseIP(end), m = ParseIP(mask);
  if (!s || !e || !m || !s->Is4() || !e->Is4() || !m->Is4()) return Fail("invalid input");
  if (!IsValidIpv4Mask(m->Span())) return Fail("invalid mask");
  uint32_t sv = Ipv4ToLong(s->Span()), ev = Ipv4ToLong(e->Span()), mv = Ipv4ToLong(m->Span());
  if (sv >= ev) return Fail("invalid start/end");
  return StartAndLimit{sv - (sv & mv), ev - sv};
}

std::string IPNet::String() const { return ip.String() + "/" + std::to_string(prefix); }

std::string IPNet::Mask() const {
  uint32_t m = prefix <= 0 ? 0 : (prefix >= 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1));
  return IP::From4(m).String();
}

Result<IPNet> GetInterfaceIpv4(std::string_view name) {
  std::string n(name);
  if (n.empty() || n.size() >= IFNAMSIZ || ::if_nametoindex(n.c_str()) == 0) {
    return Fail("route ip+net: no such network interface");
  }
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return Fail(std::string("route ip+net: ") + strerrordesc_np(errno));
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  for (ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || n != a->ifa_name) continue;
    IPNet net;
    net.ip = IP::From4(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    if (a->ifa_netmask != nullptr) {
      net.prefix = std::popcount(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr));
    }
    return net;
  }
  return Fail("not found");
}

bool IsPublicIPV4(std::string_view s) {
  auto ip = ParseIP(s);
  if (!ip || ip->IsLoopback() || ip->IsLinkLocalUnicast() || ip->IsLinkLocalMulticast() || !ip->Is4()) return false;
  return !ip->IsPrivate();
}

bool IsPublicIPV6(std::string_view s) {
  auto ip = ParseIP(s);
  if (!ip || ip->IsLoopback() || ip->IsLinkLocalUnicast() || ip->IsLinkLocalMulticast()) return false;
  // Global unicast space in use is 2000::/3; checked on the text, so an IPv4
  // text starting with "2" passes too.
  return s.front() == '2';
}

Replaceable<bool(std::string_view)> PublicIPV4Check(IsPublicIPV4);
Replaceable<bool(std::string_view)> PublicIPV6Check(IsPublicIPV6);

}  // namespace tl::net
