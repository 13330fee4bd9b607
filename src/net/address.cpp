/*
 * Parses and prints MAC and IP address texts in the canonical forms the inventory compares. MAC
 * texts are split, or checked character by character, and rebuilt as six upper-case pairs joined
 * by ":". IP texts go through inet_pton into IPAddress. CanonicalInventoryAddress and
 * InventoryAddresses then chain Unmap, the classification tests and String on the result. No state
 * is shared between calls.
 */
#include "net/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "core/text.h"

namespace tl::net {

std::string NormalizeInventoryMAC(std::string_view text) {
  text = TrimSpace(text);
  std::string out;
  int pieces = 0;
  size_t i = 0;
  // Separators are skipped one at a time, so runs such as "::" or ":-" leave no empty piece, and
  // "aa:bb::cc:dd:ee:ff" still yields six pairs.
  while (i < text.size()) {
    if (text[i] == ':' || text[i] == '-') {
      ++i;
      continue;
    }
    size_t end = text.find_first_of(":-", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(i, end - i);
    // The count rises only after a piece has passed the size and hex checks, so a seventh valid
    // pair fails at once. A piece such as "aabb" fails on its size.
    if (piece.size() != 2 || HexDigitValue(piece[0]) < 0 || HexDigitValue(piece[1]) < 0 || ++pieces > 6) return "";
    if (!out.empty()) out += ':';
    out += AsciiUpper(piece);
    i = end;
  }
  // Five or fewer pairs, or a text that is empty after trimming, give "".
  return pieces == 6 ? out : "";
}

std::string ParseHardwareMAC(std::string_view s) {
  std::string digits;
  // Every third character must equal the one at index 2, so "aa:bb-cc:dd:ee:ff", which mixes
  // separators, is refused.
  if (s.size() == 17 && (s[2] == ':' || s[2] == '-')) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (i % 3 == 2) {
        if (s[i] != s[2]) return "";
      } else if (HexDigitValue(s[i]) < 0) {
        return "";
      } else {
        digits += s[i];
      }
    }
  } else if (s.size() == 14 && s[4] == '.' && s[9] == '.') {
    for (size_t i = 0; i < s.size(); ++i) {
      if (i == 4 || i == 9) continue;
      if (HexDigitValue(s[i]) < 0) return "";
      digits += s[i];
    }
  } else {
    return "";
  }
  // Both accepted forms leave exactly twelve hex digits in digits, which are regrouped here as six
  // pairs.
  std::string out;
  for (size_t i = 0; i < 12; i += 2) {
    if (!out.empty()) out += ':';
    out += AsciiUpper(std::string_view(digits).substr(i, 2));
  }
  return out;
}

std::string MACIdentityKey(std::string_view normalized_mac) { return "mac:" + AsciiLower(normalized_mac); }

std::string UpperCaseMAC(std::string_view mac) { return AsciiUpper(mac); }

bool ValidDeviceIdentityKey(std::string_view text) {
  // Comparing the trimmed and untrimmed sizes rejects white space at either end without changing
  // text.
  if (text.empty() || text.size() > 256 || TrimSpace(text).size() != text.size()) return false;
  for (size_t i = 0; i < text.size();) {
    Utf8Rune r = DecodeUtf8(text, i);
    if (r.len == 0 || IsControlRune(r.cp)) return false;
    i += r.len;
  }
  return true;
}

bool ValidIPv4(std::string_view text) {
  text = TrimSpace(text);
  if (text.find('\0') != std::string_view::npos) return false;  // the C parser would stop there
  std::string s(text);
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool IPAddress::IsIPv4Mapped() const {
  if (family != 6) return false;
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

IPAddress IPAddress::Unmap() const {
  if (!IsIPv4Mapped()) return *this;
  IPAddress v4;
  v4.family = 4;
  // The IPv4 address sits in the last four bytes of ::ffff:a.b.c.d, and the new value carries no
  // zone.
  std::copy(bytes.begin() + 12, bytes.end(), v4.bytes.begin());
  return v4;
}

bool IPAddress::IsUnspecified() const {
  size_t n = family == 4 ? 4 : 16;
  return std::all_of(bytes.begin(), bytes.begin() + n, [](uint8_t b) { return b == 0; });
}

bool IPAddress::IsMulticast() const {
  return family == 4 ? (bytes[0] & 0xf0) == 0xe0 : bytes[0] == 0xff;
}

bool IPAddress::IsLinkLocalUnicast() const {
  return family == 6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

std::string IPAddress::String() const {
  char buf[64];
  if (family == 4) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return buf;
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The first longest run of two or more zero groups becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    // For the groups fd77,0,0,0,0,0,0,2, best is 1 and best_len is 6: "fd77" is written, then
    // "::", then i jumps to 6 and on to 7, and "2" follows.
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // Testing the last character keeps a colon from being added after "::", which would give
    // ":::".
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  if (!zone.empty()) {
    out += '%';
    out += zone;
  }
  return out;
}

std::optional<IPAddress> ParseIPAddress(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;  // the C parser would stop there
  IPAddress a;
  size_t pct = text.find('%');
  // A text without a colon can only be IPv4, and a "%" in it is refused.
  if (text.find(':') == std::string_view::npos) {
    if (pct != std::string_view::npos) return std::nullopt;  // zones are for IPv6 only
    std::string s(text);
    if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
    a.family = 4;
    return a;
  }
  // With no "%", pct is npos and the whole text is kept.
  std::string s(text.substr(0, pct));
  if (pct != std::string_view::npos) {
    a.zone = std::string(text.substr(pct + 1));
    if (a.zone.empty()) return std::nullopt;
  }
  if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
  a.family = 6;
  return a;
}

std::optional<IPAddress> ParseIPv4(std::string_view text) {
  std::optional<IPAddress> a = ParseIPAddress(text);
  if (!a) return std::nullopt;
  IPAddress v4 = a->Unmap();
  if (v4.family != 4) return std::nullopt;
  return v4;
}

std::string CanonicalInventoryAddress(std::string_view text) {
  auto parsed = ParseIPAddress(TrimSpace(text));
  if (!parsed) return "";
  IPAddress a = parsed->Unmap();
  if (a.IsUnspecified() || a.IsMulticast()) return "";
  return a.String();
}

std::vector<InventoryAddress> InventoryAddresses(std::span<const std::string> texts, bool mark_primary) {
  struct Entry {
    int rank;
    IPAddress addr;
  };
  std::vector<Entry> entries;
  entries.reserve(texts.size());
  for (const std::string& t : texts) {
    auto parsed = ParseIPAddress(t);
    if (!parsed) continue;
    IPAddress a = parsed->Unmap();
    // Rank 0 is IPv4, 1 is any other IPv6 and 2 is fe80::/10. The bytes are in network order, so
    // comparing the arrays orders addresses by numeric value.
    int rank = a.family == 4 ? 0 : a.IsLinkLocalUnicast() ? 2 : 1;
    entries.push_back({rank, std::move(a)});
  }
  // Duplicate texts are kept as separate entries, and entries that compare equal stay in input
  // order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
    return std::tie(x.rank, x.addr.bytes, x.addr.zone) < std::tie(y.rank, y.addr.bytes, y.addr.zone);
  });
  std::vector<InventoryAddress> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back({e.addr.family, e.addr.String(), false});
  if (mark_primary && !out.empty()) out.front().primary = true;
  return out;
}

}  // namespace tl::net
