/*
 * Text and IP address helpers for the device inventory: trimming and de-duplicating strings,
 * normalizing MAC addresses, and parsing address text into IPAddress (family, 16 bytes, zone).
 * Parsing goes through inet_pton, and IPv4-mapped IPv6 addresses are unmapped to IPv4 before
 * formatting, so one host shows in one form. InventoryAddresses orders a device's addresses and
 * can mark the first one as primary.
 */
#include "devices/addr_helpers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

namespace tl::devices::addr {
namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Only ASCII whitespace is trimmed, from both ends; the result is a view into s and must not
// outlive it.
std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The set trims, drops blanks, merges duplicates and sorts by bytes: {" b", "a", "b ", ""} gives
// {"a", "b"}.
std::vector<std::string> UniqueSortedStrings(std::span<const std::string> list) {
  std::set<std::string> s;
  for (const auto& e : list) {
    auto t = TrimSpace(e);
    if (!t.empty()) s.emplace(t);
  }
  return {s.begin(), s.end()};
}

// The mapped form ::ffff:a.b.c.d is ten zero bytes, then two 0xff bytes, then the IPv4 bytes.
bool IPAddress::IsIPv4Mapped() const {
  if (family != 6) return false;
  for (int i = 0; i < 10; ++i)
    if (bytes[i] != 0) return false;
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

IPAddress IPAddress::Unmap() const {
  if (!IsIPv4Mapped()) return *this;
  // The result keeps the default family 4 and has no zone.
  IPAddress r;
  std::copy(bytes.begin() + 12, bytes.end(), r.bytes.begin());
  return r;
}

bool IPAddress::IsUnspecified() const {
  int n = family == 4 ? 4 : 16;
  for (int i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

bool IPAddress::IsMulticast() const {
  if (family == 4) return (bytes[0] & 0xf0) == 0xe0;
  if (IsIPv4Mapped()) return (bytes[12] & 0xf0) == 0xe0;
  return bytes[0] == 0xff;
}

bool IPAddress::IsLinkLocalUnicast() const {
  return family == 6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

// Example: 2001:db8:0:0:1:0:0:1 has two zero runs of length 2; the first is compressed, giving
// "2001:db8::1:0:0:1".
std::string IPAddress::String() const {
  char buf[64];
  if (family == 4) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return buf;
  }
  std::string out;
  uint16_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (w[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && w[j] == 0) ++j;
    // Only runs of two or more zero words are compressed, and the strict comparison keeps the
    // earliest run on a tie.
    if (j - i >= 2 && j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", w[i]);
    out += buf;
  }
  if (!zone.empty()) out += "%" + zone;
  return out;
}

std::optional<IPAddress> ParseIPAddress(std::string_view s) {
  std::string text(s);
  IPAddress ip;
  // Text with no colon is tried as IPv4; its four bytes fill the start of bytes and family stays
  // 4.
  if (text.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, text.c_str(), ip.bytes.data()) != 1) return std::nullopt;
    return ip;
  }
  ip.family = 6;
  // The zone after '%' is cut off before inet_pton sees the text, and "fe80::1%" with an empty
  // zone is rejected.
  if (auto pct = text.find('%'); pct != std::string::npos) {
    ip.zone = text.substr(pct + 1);
    text.resize(pct);
    if (ip.zone.empty()) return std::nullopt;
  }
  if (inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  return ip;
}

std::string NormalizeInventoryMAC(std::string_view text) {
  text = TrimSpace(text);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // The pass at i == size flushes the last piece; empty pieces from doubled or edge separators are
  // skipped, and ':' and '-' may be mixed.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':' || text[i] == '-') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // "aa-bb-cc-dd-ee-0f" gives "AA:BB:CC:DD:EE:0F"; anything other than six two-digit hex pieces
  // gives "".
  if (pieces.size() != 6) return "";
  std::string out;
  for (auto p : pieces) {
    if (p.size() != 2 || !IsHex(p[0]) || !IsHex(p[1])) return "";
    if (!out.empty()) out += ':';
    for (char c : p) out += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  return out;
}

bool ValidIPv4(std::string_view text) {
  auto ip = ParseIPAddress(TrimSpace(text));
  return ip && ip->family == 4;
}

std::string CanonicalInventoryAddress(std::string_view text) {
  auto ip = ParseIPAddress(TrimSpace(text));
  // Unparsable, unspecified and multicast addresses all give "".
  if (!ip || ip->IsUnspecified() || ip->IsMulticast()) return "";
  return ip->Unmap().String();
}

std::vector<InventoryAddress> InventoryAddresses(std::span<const std::string> texts, bool mark_primary) {
  std::vector<std::pair<std::tuple<int, std::array<uint8_t, 16>, std::string>, InventoryAddress>> v;
  for (const auto& t : texts) {
    auto p = ParseIPAddress(t);
    if (!p) continue;
    IPAddress a = p->Unmap();
    // IPv4 comes first, global IPv6 next, link-local IPv6 last.
    int rank = a.family == 4 ? 0 : a.IsLinkLocalUnicast() ? 2 : 1;
    v.push_back({{rank, a.bytes, a.zone}, InventoryAddress{a.family, a.String(), false}});
  }
  // Sorted by rank, then address bytes, then zone; duplicates are kept.
  std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<InventoryAddress> out;
  for (auto& e : v) out.push_back(std::move(e.second));
  if (mark_primary && !out.empty()) out[0].primary = true;
  return out;
}

}  // namespace tl::devices::addr
