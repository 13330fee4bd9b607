/*
 * Byte-level text helpers: Unicode white-space trimming over UTF-8, strict UTF-8 decoding, control
 * checks, ASCII-only case changes and comparison, field and line splitting, hexadecimal digit
 * values and decimal parsing. TrimSpace relies on LeadingSpace, whose multi-byte cases
 * TrailingSpace reuses by testing the last one, two and three bytes.
 */
#include "core/text.h"

#include <charconv>

#include <algorithm>

namespace tl {
namespace {

// Length in bytes of the white-space character that s starts with, or 0.
size_t LeadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  switch (b(0)) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
      return 1;
    case 0xC2:  // U+0085, U+00A0
      return s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return s.size() >= 3 && b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    case 0xE2:
      if (s.size() < 3) return 0;
      if (b(1) == 0x80) {  // U+2000-U+200A, U+2028, U+2029, U+202F
        unsigned c = b(2);
        return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
      }
      return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;  // U+205F
    case 0xE3:  // U+3000
      return s.size() >= 3 && b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// Length of the white-space character that s ends with, or 0. Every multi-byte
// white space starts with a lead byte, so matching the tail is unambiguous.
size_t TrailingSpace(std::string_view s) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
    // For "x\xC2\xA0", n = 1 sees only "\xA0" and fails, then n = 2 sees "\xC2\xA0" and returns 2.
    if (s.size() >= n && LeadingSpace(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// Only ASCII white space separates fields; a multi-byte space stays inside a field.
bool IsFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// A raw C1 byte is not a C1 control: it is no valid sequence at all.
Utf8Rune DecodeUtf8(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // i must be below s.size(); cont also checks the end of s, so a sequence cut short yields the
  // empty rune instead of a read past the end.
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  // Lead bytes 0xC0 and 0xC1 are excluded because they could only begin over-long two-byte forms.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return {char32_t(c & 0x1F) << 6 | (b(1) & 0x3F), 2};
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t cp = char32_t(c & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    // Rejects over-long three-byte forms such as E0 80 80, which decodes to 0, and UTF-16
    // surrogates.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t cp = char32_t(c & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 | char32_t(b(2) & 0x3F) << 6 |
                  (b(3) & 0x3F);
    // F4 90 80 80 decodes to 0x110000, which is above 0x10FFFF and is rejected.
    if (cp < 0x10000 || cp > 0x10FFFF) return {};
    return {cp, 4};
  }
  return {};
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Utf8Rune r = DecodeUtf8(s, i);
    if (r.len == 0) return false;
    i += r.len;
  }
  return true;
}

// C0 controls, DEL and the C1 range, judged by code point rather than by byte.
bool IsControlRune(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool HasControlByte(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    // Checks bytes, not runes, so C1 controls encoded in UTF-8, which start with 0xC2, pass this
    // check.
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

std::string_view TrimLineFeeds(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = LeadingSpace(s)) s.remove_prefix(n);
  while (size_t n = TrailingSpace(s)) s.remove_suffix(n);
  return s;
}

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

std::vector<std::string> UniqueSortedStrings(std::span<const std::string> list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const std::string& s : list) {
    std::string_view t = TrimSpace(s);
    // Entries that are only white space are dropped, and duplicates are compared after trimming,
    // so " a" and "a" count once.
    if (!t.empty()) out.emplace_back(t);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsFieldSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsFieldSpace(s[i])) ++i;
    // Runs of white space, including leading and trailing ones, give no empty field.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Unlike ScanLines, this keeps carriage returns in the lines and has no length limit.
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerByte(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperByte(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folding is ASCII-only, so bytes above 0x7F must match exactly.
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
  }
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<int64_t> ParseDecimalInt64(std::string_view s) {
  // from_chars does not accept a leading '+', so it is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, e] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Empty text, a value out of int64 range and trailing bytes such as the "a" in "12a" all give
  // nullopt.
  if (s.empty() || e != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace tl
