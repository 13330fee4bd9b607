#include "devices/addr_helpers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace tl::devices::addr {
namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool IP::Is4In6() const {
  if (v4) return false;
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff;
}

IP IP::Unmap() const {
  if (!Is4In6()) return *this;
  IP r;
  r.v4 = true;
  std::copy(b.begin() + 12, b.end(), r.b.begin());
  return r;
}

bool IP::IsUnspecified() const {
  int n = v4 ? 4 : 16;
  for (int i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

bool IP::IsMulticast() const {
  if (v4) return (b[0] & 0xf0) == 0xe0;
  if (Is4In6()) return (b[12] & 0xf0) == 0xe0;
  return b[0] == 0xff;
}

bool IP::IsLinkLocalUnicast() const {
  if (v4) return b[0] == 169 && b[1] == 254;
  if (Is4In6()) return b[12] == 169 && b[13] == 254;
  return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

std::string IP::String() const {
  char buf[64];
  if (v4) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  std::string out;
  if (Is4In6()) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    out = buf;
  } else {
    uint16_t w[8];
    for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    // Longest run of two or more zero groups, the first of equal runs.
    int best = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
      if (w[i] != 0) {
        ++i;
        continue;
      }
      int j = i;
      while (j < 8 && w[j] == 0) ++j;
      if (j - i >= 2 && j - i > bestLen) best = i, bestLen = j - i;
      i = j;
    }
    for (int i = 0; i < 8; ++i) {
      if (i == best) {
        out += "::";
        i += bestLen - 1;
        continue;
      }
      if (!out.empty() && out.back() != ':') out += ':';
      std::snprintf(buf, sizeof buf, "%x", w[i]);
      out += buf;
    }
  }
  if (!zone.empty()) out += "%" + zone;
  return out;
}

std::optional<IP> ParseIP(std::string_view s) {
  std::string text(s);
  IP ip;
  if (text.find(':') == std::string::npos) {
    ip.v4 = true;
    if (text.find('%') != std::string::npos) return std::nullopt;
    if (inet_pton(AF_INET, text.c_str(), ip.b.data()) != 1) return std::nullopt;
    return ip;
  }
  if (auto pct = text.find('%'); pct != std::string::npos) {
    ip.zone = text.substr(pct + 1);
    text.resize(pct);
    if (ip.zone.empty()) return std::nullopt;
  }
  if (inet_pton(AF_INET6, text.c_str(), ip.b.data()) != 1) return std::nullopt;
  return ip;
}

std::optional<Prefix> MakePrefix(const IP& ip, int bits) {
  if (bits < 0 || bits > ip.BitLen()) return std::nullopt;
  Prefix p;
  p.addr = ip;
  p.addr.zone.clear();
  p.bits = bits;
  int n = ip.BitLen() / 8;
  for (int i = 0; i < n; ++i) {
    int keep = std::clamp(bits - 8 * i, 0, 8);
    p.addr.b[i] &= static_cast<uint8_t>(keep == 0 ? 0 : 0xff << (8 - keep));
  }
  return p;
}

bool Prefix::Contains(const IP& ip) const {
  if (ip.v4 != addr.v4 || !ip.zone.empty()) return false;
  auto masked = MakePrefix(ip, bits);
  return masked && masked->addr.b == addr.b;
}

std::string NormalizeInventoryMAC(std::string_view text) {
  text = TrimSpace(text);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':' || text[i] == '-') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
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
  auto ip = ParseIP(TrimSpace(text));
  return ip && ip->v4;
}

std::string CanonicalInventoryAddress(std::string_view text) {
  auto ip = ParseIP(TrimSpace(text));
  if (!ip || ip->IsUnspecified() || ip->IsMulticast()) return "";
  return ip->Unmap().String();
}

std::vector<std::string> UniqueSortedStrings(const std::vector<std::string>& list) {
  std::set<std::string> s;
  for (const auto& e : list) {
    auto t = TrimSpace(e);
    if (!t.empty()) s.emplace(t);
  }
  return {s.begin(), s.end()};
}

}  // namespace tl::devices::addr
