#include "dhcp/dhcp_rules.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "net/address.h"
#include "uci/uci.h"

namespace tl::dhcp {

bool dhcpIPv4ServingEnabled(std::string_view ignore, std::string_view dhcpv4) {
  if (TrimSpace(ignore) == "1") return false;
  std::string mode(TrimSpace(dhcpv4));
  std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::tolower(c); });
  return mode != "disabled" && mode != "relay";
}

bool validSafeLabel(std::string_view text, size_t max_bytes) {
  if (text.size() > max_bytes || !ValidUtf8(text)) return false;
  return std::none_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 32 || c == 127 || c == '\'';
  });
}

bool valueReadsBack(std::string_view value) { return uci::ValueWritable(value); }

bool splitDhcpOption(std::string_view option, std::string& code, std::string& value) {
  size_t comma = option.find(',');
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
  return a && a->family == 4 && net::ValidIPv4(text);
}

}  // namespace tl::dhcp
