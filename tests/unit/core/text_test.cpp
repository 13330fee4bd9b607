/*
 * Tests the text helpers: Unicode-aware trimming, byte-level control detection, ASCII-only case
 * folding and field splitting, UTC and RFC 3339 time text in both directions, duration text,
 * SHA-256 and HMAC hex, and hex decoding. Most tests are tables of input and expected output run
 * through one call, with the input streamed on failure so the failing row is named.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "core/timefmt.h"

namespace tl {
namespace {

TEST(TrimSpace, UnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string in, want;
  };
  // Each row is trimmed on both ends only; rows below the blank line of examples pin what must
  // survive, including malformed UTF-8 that must not be read as a space.
  const Case cases[] = {
      {"客厅电视\u3000", "客厅电视"},  // an alias typed with an ideographic space
      {"\t\n\v\f\r name \u0085\u00A0", "name"},
      {"\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A x", "x"},
      {"x\u2028\u2029\u202F\u205F\u3000", "x"},
      {"a \u3000 b", "a \u3000 b"},      // inner space stays
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {"\u180Ex", "\u180Ex"},             // neither is the Mongolian vowel separator
      {"\xC2", "\xC2"},                   // a lone lead byte is not U+0085
      {"x\x85", "x\x85"},                 // nor a lone continuation byte
      {"\xE2\x80 ", "\xE2\x80"},          // a cut-off U+2000 stays
      {" \u3000\t", ""},
      {"", ""},
  };
  // Streaming c.in names the failing row, since several rows differ only in invisible code points.
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
  }
}

// Only bytes below 0x20 and 0x7F count; the " ~" row pins both edges of the printable range (0x20
// and 0x7E).
TEST(HasControlByte, C0AndDelButNotUtf8OrC1) {
  struct Case {
    std::string_view text;
    bool control;
  } cases[] = {
      {"", false},           {"plain text", false}, {"\u4e2d\u6587 \u00e9", false},
      {"\xc2\x85", false},  // U+0085 as UTF-8: only its bytes are tested
      {"a\nb", true},        {"\r", true},          {"tab\there", true},
      {std::string_view("nul\0x", 5), true},       {"\x1b[2J", true},
      {"del\x7f", true},     {"\x1f", true},        {" ~", false},
  };
  // Rows with a NUL use an explicit length so the string_view keeps the bytes after it.
  for (const auto& c : cases) EXPECT_EQ(tl::HasControlByte(c.text), c.control) << c.text;
}

// " b" and "a " trim to duplicates of "b" and "a"; "" and the ideographic space trim to nothing
// and are dropped; byte order puts "B" (0x42) before "a" (0x61), and "é" last because its first
// UTF-8 byte is 0xC3.
TEST(UniqueSortedStrings, TrimsDropsAndSortsByBytesIntoANewList) {
  const std::vector<std::string> in = {" b", "a", "B", "", "a ", "\u3000", "é", "b"};
  EXPECT_EQ(UniqueSortedStrings(in), (std::vector<std::string>{"B", "a", "b", "é"}));
  EXPECT_EQ(in[0], " b");  // input untouched
  // A list that trims entirely to empty strings yields an empty result.
  EXPECT_TRUE(UniqueSortedStrings(std::vector<std::string>{" ", ""}).empty());
}

// The punctuation next to the letter ranges ("@[`{") checks that only A–Z and a–z move.
TEST(AsciiCase, OnlyAsciiLettersChangeWhateverTheLocale) {
  EXPECT_EQ(AsciiLower("AA:BB-Cc Zz@[`{"), "aa:bb-cc zz@[`{");
  EXPECT_EQ(AsciiUpper("aa:bb-Cc zz@[`{"), "AA:BB-CC ZZ@[`{");
  EXPECT_EQ(AsciiLower("ÄÉ客厅"), "ÄÉ客厅");  // UTF-8 bytes pass untouched
  EXPECT_TRUE(EqualFold("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualFold("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(EqualFold("[", "{"));  // 0x5B and 0x7B differ by the case bit but are no letters
  EXPECT_FALSE(EqualFold("É", "é"));
}

// Space, tab, CR and LF all separate, and leading or trailing runs add no empty fields.
TEST(SplitFields, RunsOfAsciiBlanksSeparate) {
  EXPECT_EQ(SplitFields(" 192.168.1.2\t0x1  0x2 \r\n"), (std::vector<std::string_view>{"192.168.1.2", "0x1", "0x2"}));
  EXPECT_TRUE(SplitFields(" \t ").empty());
  EXPECT_EQ(SplitFields("a\u3000b"), (std::vector<std::string_view>{"a\u3000b"}));  // not ASCII white space
}

// 30.999s is written as 30s: the fraction is dropped, never rounded up.
TEST(TimeText, WholeSecondUTC) {
  using namespace std::chrono;
  SysTime t = sys_days(2026y / 3 / 1) + 8h + 15min + 30s + 999ms;
  EXPECT_EQ(FormatUTCSeconds(t), "2026-03-01T08:15:30Z");
  // Before 1970 the fraction still rounds down, not toward zero.
  EXPECT_EQ(FormatUTCSeconds(SysTime{} - 500ms), "1969-12-31T23:59:59Z");
  // An absent time formats as the empty string; the epoch itself is present and formats normally.
  EXPECT_EQ(FormatUTCSeconds(std::optional<SysTime>{}), "");
  EXPECT_EQ(FormatUTCSeconds(std::optional<SysTime>{SysTime{}}), "1970-01-01T00:00:00Z");
  // The form orders in time as bytes.
  EXPECT_LT(FormatUTCSeconds(t), FormatUTCSeconds(t + 1s));
}

// Each good row gives the text, its whole-second rewrite and its instant in Unix seconds; the
// rewrite keeps the offset except that +00:00 comes back as Z.
TEST(TimeText, ParseRFC3339AndWriteAgain) {
  struct Case {
    std::string in, again;
    int64_t unix_seconds;
  };
  // The offset rows are the same instant: 16:15:30 minus 8h and 03:00:30 plus 5h15m both give
  // 08:15:30Z. A fraction of 12 digits is accepted and dropped from the seconds form.
  const Case good[] = {
      {"2026-03-01T08:15:30Z", "2026-03-01T08:15:30Z", 1772352930},
      {"2026-03-01T08:15:30.123456789123Z", "2026-03-01T08:15:30Z", 1772352930},
      {"2026-03-01T16:15:30+08:00", "2026-03-01T16:15:30+08:00", 1772352930},
      {"2026-03-01T03:00:30-05:15", "2026-03-01T03:00:30-05:15", 1772352930},
      {"2026-03-01T08:15:30+00:00", "2026-03-01T08:15:30Z", 1772352930},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 1709164800},
  };
  for (const Case& c : good) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(t->instant).time_since_epoch().count(), c.unix_seconds)
        << c.in;
    EXPECT_EQ(FormatRFC3339Seconds(*t), c.again);
  }
  // Refused: a lowercase t or z, a space separator, no offset, 29 February in 2025, month 13, hour
  // 24, minute or second 60, an offset without a colon or of 24 hours, an empty fraction, trailing
  // or leading characters, and a one-digit month.
  for (std::string bad : {"", "2026-03-01", "2026-03-01 08:15:30Z", "2026-03-01t08:15:30Z", "2026-03-01T08:15:30z",
                          "2026-03-01T08:15:30", "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
                          "2026-03-01T24:00:00Z", "2026-03-01T08:60:00Z", "2026-03-01T08:15:60Z",
                          "2026-03-01T08:15:30+0800", "2026-03-01T08:15:30+24:00", "2026-03-01T08:15:30.Z",
                          "2026-03-01T08:15:30Z ", "+2026-03-01T08:15:30Z", "2026-3-01T08:15:30Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

// Trailing zeros of the fraction are cut (120ms becomes ".12", 500us ".0005"), and no fraction at
// all leaves no dot.
TEST(TimeText, NanosecondFormTrimsTheFractionAndKeepsTheOffset) {
  using namespace std::chrono;
  sys_time<nanoseconds> base = sys_days(2026y / 3 / 1) + 8h + 15min + 30s;
  struct Case {
    nanoseconds frac;
    int offset;
    std::string want;
  };
  const Case cases[] = {
      {0ns, 0, "2026-03-01T08:15:30Z"},
      {120ms, 0, "2026-03-01T08:15:30.12Z"},
      {1ns, 8 * 3600, "2026-03-01T16:15:30.000000001+08:00"},
      {nanoseconds(123456789), -(5 * 3600 + 15 * 60), "2026-03-01T03:00:30.123456789-05:15"},
      {500us, 0, "2026-03-01T08:15:30.0005Z"},
  };
  for (const Case& c : cases) {
    // The instant is stored in UTC and the offset only chooses how it is written: 1ns at +08:00
    // prints as 16:15:30.000000001.
    RFC3339Time t{base + c.frac, c.offset};
    EXPECT_EQ(FormatRFC3339Nano(t), c.want);
    // The parser reads it back to the same instant and offset.
    auto back = ParseRFC3339(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(back->instant, t.instant);
    EXPECT_EQ(back->offset_seconds, c.offset);
  }
  // Before 1970 the fraction is still the part after the whole second.
  EXPECT_EQ(FormatRFC3339Nano({sys_time<nanoseconds>{} - 250ms, 0}), "1969-12-31T23:59:59.75Z");
  // The local form is the same instant in the process's zone.
  SysTime now = system_clock::now();
  // Compared at nanosecond precision, so the local form must carry the full fraction as well as
  // the zone's offset.
  auto local = ParseRFC3339(FormatLocalRFC3339Nano(now));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->instant, time_point_cast<nanoseconds>(now));
  EXPECT_EQ(local->offset_seconds, LocalRFC3339Time(now).offset_seconds);
}

// Units follow the size: sub-microsecond in ns, then µs, ms and s with a trimmed fraction. From a
// minute up, whole h/m/s parts are written with zero parts kept, as in "1h0m0s"; negatives get a
// leading minus.
TEST(TimeText, DurationText) {
  using namespace std::chrono;
  const std::pair<nanoseconds, std::string> cases[] = {
      {0ns, "0s"},           {850ns, "850ns"},        {1500ns, "1.5µs"},
      {35200us, "35.2ms"},   {35ms, "35ms"},          {1001ms, "1.001s"},
      {90s, "1m30s"},        {3600s, "1h0m0s"},       {-1500ms, "-1.5s"},
      {nanoseconds(123456789), "123.456789ms"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatDuration(d), want);
}

// The digest is 64 lower-case hex characters.
TEST(Sha256, LowerCaseHexOfTheBytes) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Bytes after a zero byte count.
  EXPECT_NE(Sha256Hex(std::string_view("a\0b", 3)), Sha256Hex("a"));
}

TEST(Sha256, HmacMatchesPublishedVectorsAndHexRoundTrips) {
  // RFC 4231 test cases 1 and 2.
  EXPECT_EQ(HexLower(HmacSha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(HexLower(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Even an empty key gives the full 32-byte raw MAC.
  EXPECT_EQ(HmacSha256("", "x").size(), 32u);

  // Both cases of hex digits are accepted, and decoding yields raw bytes, including zero bytes.
  EXPECT_EQ(HexDecode("00fFa0"), std::string("\x00\xff\xa0", 3));
  EXPECT_EQ(HexDecode(""), std::string());
  // An odd length, a non-hex character or any surrounding space refuses the whole input with
  // nullopt.
  for (const char* bad : {"0", "0g", "zz", " 00"}) EXPECT_EQ(HexDecode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tl
