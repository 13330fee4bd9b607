// Stop-gap copies of the shared text and address helpers (core/text.h,
// net/address.h) under the same names; removed once those are merged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tl::devices::addr {

std::string_view TrimSpace(std::string_view s);
std::vector<std::string> UniqueSortedStrings(std::span<const std::string> list);

std::string NormalizeInventoryMAC(std::string_view text);
bool ValidIPv4(std::string_view text);

struct IPAddress {
  int family = 4;
  std::array<uint8_t, 16> bytes{};
  std::string zone;
  bool IsIPv4Mapped() const;
  IPAddress Unmap() const;
  bool IsUnspecified() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;
  std::string String() const;
};
std::optional<IPAddress> ParseIPAddress(std::string_view text);
std::string CanonicalInventoryAddress(std::string_view text);

struct InventoryAddress {
  int family = 4;
  std::string address;
  bool primary = false;
};
std::vector<InventoryAddress> InventoryAddresses(std::span<const std::string> texts, bool mark_primary);

}  // namespace tl::devices::addr
