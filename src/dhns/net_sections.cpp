/*
 * Turns the UCI "network" package's interface sections into IPv4 address-and-mask pairs, keyed by
 * section name. Static sections read ipaddr, plain or CIDR, and netmask; dhcp sections take the
 * device's live address from the lookup. Loopback, sections missing device or proto, other protos,
 * and addresses that do not parse are left out.
 */
#include "dhns/net_sections.h"

#include <cctype>
#include <charconv>

#include "net/address.h"

namespace tl::dhns {
namespace {

constexpr std::string_view kPackage = "network";

// Length 0 is special-cased because shifting a 32-bit value by 32 is undefined; for example, 24
// gives 0xffffff00.
uint32_t PrefixMask(int len) { return len <= 0 ? 0 : ~uint32_t{0} << (32 - len); }

// "a.b.c.d/len" with len 0-32; the address as written, not the network's.
std::optional<std::pair<uint32_t, int>> ParseCidr(std::string_view text) {
  // The only caller passes text holding a slash; the length is everything after it.
  size_t slash = text.find('/');
  std::optional<uint32_t> ip = ParseIpv4Number(text.substr(0, slash));
  std::string_view len_text = text.substr(slash + 1);
  int len = -1;
  auto [end, ec] = std::from_chars(len_text.data(), len_text.data() + len_text.size(), len);
  // from_chars accepts a leading minus, so the digit check rejects "-0", which would otherwise
  // parse as 0; trailing text such as "24x" fails the end check.
  if (!ip || ec != std::errc() || end != len_text.data() + len_text.size() || len_text.empty() ||
      !std::isdigit(static_cast<unsigned char>(len_text.front())) || len < 0 || len > 32) {
    return std::nullopt;
  }
  return std::pair{*ip, len};
}

// The static part of Collect: false when the section does not qualify.
bool ReadStatic(SectionReader& reader, const std::string& name, Section& s) {
  auto [ipaddr, has_ipaddr] = reader.Last(kPackage, name, "ipaddr");
  if (!has_ipaddr) return false;
  std::optional<uint32_t> address;
  // A CIDR that does not parse leaves address empty, and the section is rejected below.
  if (ipaddr.find('/') != std::string::npos) {
    if (std::optional<std::pair<uint32_t, int>> cidr = ParseCidr(ipaddr)) {
      address = cidr->first;
      s.net.mask = PrefixMask(cidr->second);
      s.ipaddr_prefix = cidr->second;
    }
  } else {
    address = ParseIpv4Number(ipaddr);
  }
  if (!address) return false;
  s.net.ip = *address;
  if (auto [netmask, has_netmask] = reader.Last(kPackage, name, "netmask"); has_netmask) {
    // Replaces a prefix's mask; one that does not parse leaves none.
    s.net.mask = ParseIpv4Number(netmask);
  } else if (!s.net.mask) {
    // A plain address without a netmask has no mask, so the section does not qualify.
    return false;
  }
  return true;
}

}  // namespace

std::optional<uint32_t> ParseIpv4Number(std::string_view text) {
  std::optional<net::IPAddress> a = net::ParseIPv4(text);
  if (!a) return std::nullopt;
  return net::Ipv4ToLong(net::AddressBytes(*a));
}

std::string Ipv4Text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." + std::to_string((a >> 8) & 0xff) +
         "." + std::to_string(a & 0xff);
}

std::string Ipv4Net::Address() const { return Ipv4Text(ip); }
// A missing mask gives an empty string.
std::string Ipv4Net::Mask() const { return mask ? Ipv4Text(*mask) : ""; }

std::map<std::string, Section> Collect(SectionReader& reader, const Ipv4Lookup& lookup) {
  std::map<std::string, Section> out;
  auto [names, found] = reader.Sections(kPackage, "interface");
  if (!found) return out;
  for (const std::string& name : names) {
    if (name == "loopback") continue;
    Section s{.name = name};
    bool has_device = false, has_proto = false;
    std::tie(s.device, has_device) = reader.Last(kPackage, name, "device");
    if (!has_device) continue;
    // gateway is optional, so its found flag is ignored.
    s.gateway = reader.Last(kPackage, name, "gateway").first;
    std::tie(s.proto, has_proto) = reader.Last(kPackage, name, "proto");
    if (!has_proto) continue;
    if (s.proto == "dhcp") {
      Result<net::IPNet> live = lookup(s.device);
      if (!live) continue;
      net::IPAddress ip = live->ip.Unmap();
      // After Unmap, any address that is not IPv4 skips the section.
      if (ip.family != 4) continue;
      s.net = Ipv4Net{.ip = net::Ipv4ToLong(net::AddressBytes(ip)), .mask = PrefixMask(live->prefix)};
    } else if (s.proto != "static" || !ReadStatic(reader, name, s)) {
      continue;
    }
    // If a name repeats, emplace keeps the first entry.
    out.emplace(name, std::move(s));
  }
  return out;
}

}  // namespace tl::dhns
