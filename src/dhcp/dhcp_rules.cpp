/*
 * Implements the shared DHCP rules on text: the serving check, the label check, the option split,
 * the automatic tag names and the plain IPv4 test. Each function depends only on its arguments and
 * on the text, net and uci helpers.
 */
#include "dhcp/dhcp_rules.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"
#include "net/address.h"
#include "uci/uci.h"

namespace tl::dhcp {

bool dhcpIPv4ServingEnabled(std::string_view ignore, std::string_view dhcpv4) {
  if (TrimSpace(ignore) == "1") return false;
  std::string_view mode = TrimSpace(dhcpv4);
  // EqualFold makes "Relay" count as well; an empty mode still serves.
  return !EqualFold(mode, "disabled") && !EqualFold(mode, "relay");
}

bool validSafeLabel(std::string_view text, size_t max_bytes) {
  return validSafeLabel(text, max_bytes, LabelLength::kBytes);
}

bool validSafeLabel(std::string_view text, size_t max, LabelLength unit) {
  if (!ValidUtf8(text)) return false;
  size_t length = text.size();
  // In code-point mode "é" (two bytes) counts 1; in byte mode it counts 2, so a max of 1 accepts
  // it only in code-point mode.
  if (unit == LabelLength::kCodePoints) {
    // In valid UTF-8 every byte but a continuation byte starts a code point.
    length = std::count_if(text.begin(), text.end(),
                           [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
  }
  if (length > max) return false;
  return !HasControlByte(text) && text.find('\'') == std::string_view::npos;
}

bool valueReadsBack(std::string_view value) { return uci::ValueWritable(value); }

bool splitDhcpOption(std::string_view option, std::string& code, std::string& value) {
  size_t comma = option.find(',');
  // "3" (no comma) and "3,a,b" both fail. "3," gives code "3" with an empty value, and ",x" gives
  // an empty code.
  if (comma == std::string_view::npos || option.find(',', comma + 1) != std::string_view::npos) return false;
  code = std::string(option.substr(0, comma));
  value = std::string(option.substr(comma + 1));
  return true;
}

std::string ipToDhcpTag(std::string_view ip) {
  std::optional<net::IPAddress> a = net::ParseIPAddress(ip);
  if (!a) return "";
  net::IPAddress v4 = a->Unmap();
  if (v4.family != 4) return "";
  uint32_t n = uint32_t(v4.bytes[0]) << 24 | uint32_t(v4.bytes[1]) << 16 | uint32_t(v4.bytes[2]) << 8 | v4.bytes[3];
  char hex[9];
  std::snprintf(hex, sizeof hex, "%x", n);
  return std::string(kAutoTagPrefix) + hex;
}

bool plainIPv4(std::string_view text) {
  std::optional<net::IPAddress> a = net::ParseIPAddress(text);
  // The family is checked without Unmap, unlike ipToDhcpTag, so a mapped text fails here. Both
  // parsers must accept the text.
  return a && a->family == 4 && net::ValidIPv4(text);
}

}  // namespace tl::dhcp
