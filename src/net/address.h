// MAC and IP address text forms shared by the device inventory, traffic
// accounting and the policy areas. Every area keys devices and hosts by these
// canonical texts, so both sides of a comparison must come from here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tl::net {

// "aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF", "aa:bb::cc:dd:ee:ff" -> "AA:BB:CC:DD:EE:FF".
// Trimmed, split at every ":" and "-" (mixed allowed, empty pieces dropped);
// exactly six pieces of two hex digits. Anything else gives "". The dotted
// "aabb.ccdd.eeff" form is refused here on purpose: device identities come
// from the tables that print pairs.
std::string NormalizeInventoryMAC(std::string_view text);

// A 6-byte hardware address as the platform's parser reads it: six pairs
// joined by one separator used throughout (":" or "-"), or three dotted
// groups of four ("aabb.ccdd.eeff"); hex digits of either case, nothing
// around them. Six upper-case pairs joined by ":", or "" for anything else
// (the 8- and 20-byte forms of that parser included: no caller takes them).
std::string ParseHardwareMAC(std::string_view text);

// Identity key of a device known by its MAC: "mac:" plus the lower-case MAC.
std::string MACIdentityKey(std::string_view normalized_mac);

// A MAC as a neighbour table printed it, letters in upper case and nothing
// else changed (not checked): the case the inventory compares MACs in.
std::string UpperCaseMAC(std::string_view mac);

// Whether text can serve as a device identity key where a caller names a
// device (quotas, policies): not empty, at most 256 bytes, valid UTF-8, no
// white space at either end and no control character anywhere. Says nothing
// about the key's form ("mac:..."/"duid:...").
bool ValidDeviceIdentityKey(std::string_view text);

// True when the trimmed text is a dotted-decimal IPv4 address (strict: no
// shorthand, no octal, no leading zeros); every IPv6 text is false.
bool ValidIPv4(std::string_view text);

// A parsed IP address. IPv4 uses the first four bytes.
struct IPAddress {
  int family = 4;  // 4 or 6
  std::array<uint8_t, 16> bytes{};
  std::string zone;  // IPv6 only

  bool IsIPv4Mapped() const;
  // An IPv4-mapped IPv6 address as IPv4 (zone dropped); others unchanged.
  IPAddress Unmap() const;
  bool IsUnspecified() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;  // fe80::/10
  // Dotted decimal, or the RFC 5952 form (lower case, first longest zero run
  // as "::", never a dotted tail) with "%zone".
  std::string String() const;
};

// IPv4 dotted decimal or IPv6 with an optional non-empty "%zone"; no trimming.
std::optional<IPAddress> ParseIPAddress(std::string_view text);
// An IPv4 address, dotted or in IPv4-mapped IPv6 form (given back as IPv4);
// anything else, IPv6 included, gives nullopt. No trimming.
std::optional<IPAddress> ParseIPv4(std::string_view text);

// Trimmed and parsed; IPv4-mapped addresses become IPv4; unspecified and
// multicast addresses (also in mapped form) and texts that do not parse give
// "". fd77:0000:0000:0000:0000:0000:0000:0002 -> "fd77::2".
std::string CanonicalInventoryAddress(std::string_view text);

struct InventoryAddress {
  int family = 4;  // 4 or 6
  std::string address;
  bool primary = false;
};

// Orders a device's addresses: IPv4 (mapped ones included) first, then IPv6
// other than link-local, then fe80::/10; within each by numeric value, then
// zone. Texts that do not parse are skipped. With mark_primary the first entry
// is the primary one.
std::vector<InventoryAddress> InventoryAddresses(std::span<const std::string> texts, bool mark_primary);

template <class Range>
std::vector<InventoryAddress> InventoryAddresses(const Range& texts, bool mark_primary) {
  std::vector<std::string> list(texts.begin(), texts.end());
  return InventoryAddresses(std::span<const std::string>(list), mark_primary);
}

}  // namespace tl::net
