// Text helpers shared by the whole program.
#pragma once

#include <span>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

// Removes leading and trailing white space in the Unicode sense: tab, LF, VT,
// FF, CR, blank, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000 (UTF-8 encoded). Bytes that are not valid UTF-8
// are never white space. The result views into s.
std::string_view TrimSpace(std::string_view s);
// The same, as a string of its own.
std::string Trimmed(std::string_view s);

// Removes leading and trailing line feeds only (what a command or a /sys
// file prints around its one value). The result views into s.
std::string_view TrimLineFeeds(std::string_view s);

// One code point decoded from UTF-8; len 0 when the bytes at the position
// are not a valid sequence (overlong forms, surrogates, values above
// U+10FFFF and stray bytes 0x80..0xFF standing alone).
struct Utf8Rune {
  char32_t cp = 0;
  size_t len = 0;
};
Utf8Rune DecodeUtf8(std::string_view s, size_t i);
// Every byte belongs to a valid sequence.
bool ValidUtf8(std::string_view s);
// C0 controls, DEL and the C1 controls U+0080..U+009F.
bool IsControlRune(char32_t cp);

// A C0 control (U+0000..U+001F) or DEL anywhere in s. The one check for a
// request's free text before it reaches a UCI option, a rendered file, a
// directory or file name, or a command word: uci's batch format has no
// escape for a line break, and a stored one splits the value for every
// service that reads the file. Values kept only in the program's own JSON
// files need no such rule (the encoder escapes them).
bool HasControlByte(std::string_view s);

// Each text trimmed, empty ones and duplicates dropped, the rest in ascending
// byte order. Always a new list; empty when nothing remains.
std::vector<std::string> UniqueSortedStrings(std::span<const std::string> list);

// The pieces of a line between runs of ASCII white space (blank, tab, LF,
// VT, FF, CR); they view into line.
std::vector<std::string_view> SplitFields(std::string_view line);

// The lines of text, each without its line feed; a final line feed ends the
// last line and adds no empty one. They view into text.
std::vector<std::string_view> SplitLines(std::string_view text);

// ASCII letters in lower (upper) case; every other byte, UTF-8 included, as
// it is. Independent of the locale.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

// A whole base-10 integer with an optional leading sign ("+5", "-3"), in
// 64 bits; none for anything else (blanks, an empty text, overflow).
std::optional<int64_t> ParseDecimalInt64(std::string_view s);

// The value of one hexadecimal digit (either case); -1 for any other byte.
int HexDigitValue(char c);

// True when a and b differ at most in the case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tl
