/*
 * Builds address prefixes with their host bits cleared, tests whether an address lies inside one,
 * and turns the LAN status's address entries into a list of distinct prefixes. MakeIPPrefix does
 * the masking; Contains applies the same mask to the candidate and compares the result with addr;
 * LanPrefixesFromStatus flattens the three entry lists and hands them to LanPrefixesFromEntries.
 */
#include "devices/lan_prefixes.h"

#include <algorithm>

namespace tl::devices {

std::optional<IPPrefix> MakeIPPrefix(const net::IPAddress& ip, int64_t bits) {
  const int len = ip.family == 4 ? 32 : 128;
  if (bits < 0 || bits > len) return std::nullopt;
  IPPrefix p;
  p.addr = ip;
  p.addr.zone.clear();
  p.bits = static_cast<int>(bits);
  for (int i = 0; i < 16; ++i) {
    // Bits kept in byte i. For example, with bits 20, bytes 0 and 1 keep 8, byte 2 keeps 4 (mask
    // 0xf0), and later bytes keep 0.
    int keep = std::clamp(p.bits - 8 * i, 0, 8);
    // Bytes past the family's length (4 onwards for IPv4) are always cleared.
    if (i >= len / 8) keep = 0;
    p.addr.bytes[i] &= static_cast<uint8_t>(keep == 0 ? 0 : 0xff << (8 - keep));
  }
  return p;
}

bool IPPrefix::Contains(const net::IPAddress& ip) const {
  if (ip.family != addr.family || !ip.zone.empty()) return false;
  // MakeIPPrefix(ip, bits) compared with addr, without the copy: the LAN
  // sampler asks this for both ends of every flow.
  const int len = ip.family == 4 ? 32 : 128;
  if (bits < 0 || bits > len) return false;
  for (int i = 0; i < 16; ++i) {
    const int keep = i >= len / 8 ? 0 : std::clamp(bits - 8 * i, 0, 8);
    const auto mask = static_cast<uint8_t>(keep == 0 ? 0 : 0xff << (8 - keep));
    // A match is possible only when addr already has its host bits cleared, as MakeIPPrefix leaves
    // it.
    if ((ip.bytes[i] & mask) != addr.bytes[i]) return false;
  }
  return true;
}

std::string IPPrefix::String() const { return addr.String() + "/" + std::to_string(bits); }

std::vector<IPPrefix> LanPrefixesFromEntries(const std::vector<LanAddressEntry>& entries) {
  std::vector<IPPrefix> out;
  for (const auto& e : entries) {
    auto ip = net::ParseIPAddress(e.address);
    if (!ip) continue;
    const int len = ip->family == 4 ? 32 : 128;
    if (e.mask < 0 || e.mask > len) continue;
    auto p = MakeIPPrefix(ip->Unmap(), e.mask);
    if (!p) continue;  // a mapped address with a mask beyond 32
    if (std::find(out.begin(), out.end(), *p) == out.end()) out.push_back(*p);
  }
  return out;
}

std::vector<IPPrefix> LanPrefixesFromStatus(const net::ubusLanStatus* status) {
  if (!status) return {};
  std::vector<LanAddressEntry> entries;
  for (const auto& a : status->network.ipv4Address) entries.push_back({a.address, a.mask});
  for (const auto& a : status->network.ipv6Address) entries.push_back({a.address, a.mask});
  for (const auto& a : status->network.ipv6PrefixAssignment) entries.push_back({a.address, a.mask});
  return LanPrefixesFromEntries(entries);
}

}  // namespace tl::devices
