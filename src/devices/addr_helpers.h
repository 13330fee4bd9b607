// Text, MAC and IP helpers the inventory sources need. Stop-gap local copies:
// they give way to the shared ones in core/text.h and net/ once those exist.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::devices::addr {

std::string_view TrimSpace(std::string_view s);
// Pieces between runs of white space.
std::vector<std::string_view> Fields(std::string_view s);

// An IP address as parsed from text; IPv4 keeps four bytes, IPv6 sixteen
// (an IPv4-mapped IPv6 address stays IPv6 until Unmap).
struct IP {
  bool v4 = false;
  std::array<uint8_t, 16> b{};
  std::string zone;

  bool Is4In6() const;
  IP Unmap() const;
  bool IsUnspecified() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;
  int BitLen() const { return v4 ? 32 : 128; }
  std::string String() const;
  auto operator<=>(const IP&) const = default;
};
std::optional<IP> ParseIP(std::string_view s);

struct Prefix {
  IP addr;  // host bits cleared
  int bits = 0;
  bool Contains(const IP& ip) const;
  bool operator==(const Prefix&) const = default;
};
// The prefix of `bits` leading bits of ip; nullopt when bits is out of range.
std::optional<Prefix> MakePrefix(const IP& ip, int bits);

std::string NormalizeInventoryMAC(std::string_view text);
bool ValidIPv4(std::string_view text);
std::string CanonicalInventoryAddress(std::string_view text);
std::vector<std::string> UniqueSortedStrings(const std::vector<std::string>& list);

}  // namespace tl::devices::addr
