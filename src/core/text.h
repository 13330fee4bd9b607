// Text helpers shared by the whole program.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

// Removes leading and trailing white space in the Unicode sense: tab, LF, VT,
// FF, CR, blank, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000 (UTF-8 encoded). Bytes that are not valid UTF-8
// are never white space. The result views into s.
std::string_view TrimSpace(std::string_view s);

// Each text trimmed, empty ones and duplicates dropped, the rest in ascending
// byte order. Always a new list; empty when nothing remains.
std::vector<std::string> UniqueSortedStrings(std::span<const std::string> list);

struct Utf8Rune {
  char32_t cp = 0;
  size_t len = 0;  // 0: not a valid sequence
};
// The code point at s[i] (i < s.size()). Overlong forms, surrogates and
// values above U+10FFFF are invalid, as are bytes 0x80..0xFF standing alone
// (a raw C1 byte is not a C1 control).
Utf8Rune DecodeUtf8(std::string_view s, size_t i);
// Every byte belongs to a valid sequence.
bool ValidUTF8(std::string_view s);

}  // namespace tl
