// The file grammar: items with their positions, printed forms, parse results
// and every parse error text.
#include <gtest/gtest.h>

#include "helpers.h"
#include "uci/lexer.h"
#include "uci/uci.h"

namespace tl::uci {
namespace {

using testing::Dump;

std::vector<Item> AllItems(std::string_view input) {
  Lexer lx("t", input);
  std::vector<Item> items;
  for (;;) {
    items.push_back(lx.NextItem());
    if (items.back().typ == ItemType::kEOF || items.back().typ == ItemType::kError) break;
  }
  return items;
}

std::string Show(const std::vector<Item>& items) {
  std::string out;
  for (const auto& it : items) out += FormatItem(it) + " ";
  return out;
}

TEST(Lexer, ItemsAndPositions) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"config interface 'lan'\n\toption proto static\n",
       R"((Config "config" 6) (Ident "interface" 16) (String "lan" 22) (Option "option" 30) (Ident "proto" 36) )"
       R"((String "static" 43) (EOF "" 44) )"},
      // Prefix keywords: "optional" is `option` + name "al", "configfoo" is config foo.
      {"optional foo\n", R"((Option "option" 6) (Ident "al" 8) (String "foo" 12) (EOF "" 13) )"},
      {"configfoo bar\n", R"((Config "config" 6) (Ident "foo" 9) (String "bar" 13) (EOF "" 14) )"},
      // Unquoted section names: one character plus an identifier run.
      {"config foo #x\n", R"((Config "config" 6) (Ident "foo" 10) (String "#x" 13) (EOF "" 14) )"},
      {"config foo\r\n", R"((Config "config" 6) (Ident "foo" 10) (String "\r" 11) (EOF "" 12) )"},
      // A quoted value's position is past its closing quote; a joined value
      // ('it'\''s') past its last one, with the apostrophe unescaped.
      {"list a 'it'\\''s' # c\n", R"((List "list" 4) (Ident "a" 6) (String "it's" 16) (EOF "" 21) )"},
      {"list a ''\\''x'\n", R"((List "list" 4) (Ident "a" 6) (String "'x" 14) (EOF "" 15) )"},
      {"list a 'x'\\'''\n", R"((List "list" 4) (Ident "a" 6) (String "x'" 14) (EOF "" 15) )"},
      // Inside a part the backslash still takes the next character.
      {"list a 'it\\'s'\n", R"((List "list" 4) (Ident "a" 6) (String "it\\'s" 14) (EOF "" 15) )"},
      {"list a \"it's\" \"x\\\"y\"\n",
       R"((List "list" 4) (Ident "a" 6) (String "it's" 13) (Error "expected keyword (package, config, option, list) or eof, got \"\\\"x\\\\\\\"y\\\"\\n\"" 14) )"},
      // Unquoted values keep backslashes and a trailing carriage return.
      {"option v a\\ b\\#c\r\n", R"((Option "option" 6) (Ident "v" 8) (String "a\\ b\\#c\r" 17) (EOF "" 18) )"},
      {"package x\n", R"((Package "package" 7) (Error "incomplete package name" 10) )"},
      {"option b 'x", R"((Option "option" 6) (Ident "b" 8) (Error "unterminated quoted string" 11) )"},
      {"option b", R"((Option "option" 6) (Ident "b" 8) (Error "unterminated unquoted string" 8) )"},
      {"", R"((EOF "" 0) )"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(AllItems(c.input)), c.want) << c.input;
}

TEST(Lexer, StoppedLexerDeliversEofForEver) {
  Lexer lx("t", "config a\n");
  EXPECT_EQ(lx.NextItem().typ, ItemType::kConfig);
  lx.Stop();
  EXPECT_EQ(lx.NextItem().typ, ItemType::kEOF);
  EXPECT_EQ(lx.NextItem().typ, ItemType::kEOF);
}

TEST(Lexer, PrintedForms) {
  struct Case {
    Item item;
    std::string want;
  } cases[] = {
      {{ItemType::kIdent, "proto", 36}, R"((Ident "proto" 36))"},
      {{static_cast<ItemType>(9), "x", 1}, R"((%itemType(9) "x" 1))"},
      // Quote and backslash escaped, the single quote not.
      {{ItemType::kString, "a\"b\\c'd", 3}, R"((String "a\"b\\c'd" 3))"},
      // Named control escapes, other controls, DEL and invalid bytes as \xNN.
      {{ItemType::kString, "\a\b\f\n\r\t\v\x01\x1f\x7f\xff", 0}, R"((String "\a\b\f\n\r\t\v\x01\x1f\x7f\xff" 0))"},
      // 25 bytes: short form; 26: cut to 25 characters, "..." after the quote.
      {{ItemType::kString, std::string(25, 'a'), 9}, "(String \"" + std::string(25, 'a') + "\" 9)"},
      {{ItemType::kString, std::string(26, 'a'), 9}, "(String \"" + std::string(25, 'a') + "\"... 9)"},
      // Ten 3-byte characters: 30 bytes, so the long form, but all ten kept.
      {{ItemType::kString, "中中中中中中中中中中", 40}, "(String \"中中中中中中中中中中\"... 40)"},
      // Invalid bytes count as one character each.
      {{ItemType::kString, std::string(30, '\xff'), 1}, [] {
         std::string s = "(String \"";
         for (int i = 0; i < 25; ++i) s += "\\xff";
         return s + "\"... 1)";
       }()},
      // Error items are never cut.
      {{ItemType::kError, std::string(30, 'e'), 2}, "(Error \"" + std::string(30, 'e') + "\" 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatItem(c.item), c.want);
}

TEST(Parse, Builds) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"config interface 'lan'\n\toption proto static\n", "interface 'lan' {proto=[static]}"},
      // A final newline is needed only after an unquoted value.
      {"config interface 'lan'\n\toption proto 'static'", "interface 'lan' {proto=[static]}"},
      {"config interface 'lan'", "interface 'lan' {}"},
      // Repeated headers merge into the first; its type stays.
      {"config a 'x'\n\toption p '1'\nconfig c 'x'\n\toption q '2'\n", "a 'x' {p=[1] q=[2]}"},
      // ... also into an unnamed section named by its selector.
      {"config rule\n\toption a '1'\nconfig rule 'r'\nconfig x '@rule[0]'\n\toption b '2'\n",
       "rule {a=[1] b=[2]} rule 'r' {}"},
      // An empty name is an unnamed section, never merged.
      {"config a ''\nconfig a\nconfig a ''\n", "a {} a {} a {}"},
      {"config s\n\tlist e 'p'\n\tlist e 'p'\n\tlist e 'q'\n", "s {e*=[p|q]}"},
      {"config s\n\toption b 'x'\n\tlist b 'y'\n", "s {b=[x|y]}"},
      {"config s\n\tlist b 'y'\n\toption b 'x'\n", "s {b*=[x]}"},
      {"config s\n\toption b 'x'\n\toption b 'z'\n", "s {b=[z]}"},
      {"config s\n\toption v 'it\\'s'\n\toption e ''\n", "s {v=[it\\'s] e=[]}"},
      {"config s\n\toption b '1' option c '2'\n", "s {b=[1] c=[2]}"},
      // The router's own forms: joined apostrophes and multi-line values.
      {"config s\n\toption v 'it'\\''s'\n\toption m 'one\ntwo'\n\toption d \"a\nb\"\n", "s {v=[it's] m=[one\ntwo] d=[a\nb]}"},
      {"config s\n\toption v \"it's\"\n", "s {v=[it's]}"},
      // Comments only where a statement may start or after a value.
      {"# head\n  \n\tconfig s\n\toption a 'b'# x\n# end", "s {a=[b]}"},
      {"config s\n\toption u a\\ b\r\n", "s {u=[a\\ b\r]}"},
      {"config s\n\toption v '\xff\xfe中 $(reboot)'\n", "s {v=[\xff\xfe中 $(reboot)]}"},
      {"config SavePath 'Up-per_1'\n", "SavePath 'Up-per_1' {}"},
      {"", ""},
      {" \t\n# only a comment\n\n", ""},
  };
  for (const auto& c : cases) {
    auto cfg = Parse("p", c.input);
    ASSERT_TRUE(cfg) << c.input << ": " << cfg.error().text();
    EXPECT_EQ(Dump(*cfg), c.want) << c.input;
    EXPECT_EQ(cfg->Name, "p");
    EXPECT_FALSE(cfg->tainted);
  }
}

TEST(Parse, Errors) {
  const std::string kw = "parse error: expected keyword (package, config, option, list) or eof, got ";
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"config interface 'lan'\n\toption proto static", "parse error: unterminated unquoted string"},
      {"config a\n\toption b", "parse error: unterminated unquoted string"},
      {"config interface 'lan'\n\toption proto\n", R"(parse error: expected option value, got (EOF "" 37))"},
      {"config a\n\tlist b\n", R"(parse error: expected option value, got (EOF "" 17))"},
      // A missing value swallows the line end; the next keyword is shown.
      {"config a\n\toption b # c\n\toption c 'd'\n", R"(parse error: expected option value, got (Option "option" 30))"},
      {"config foo bar baz\n", kw + R"("baz\n")"},
      {"config foo b.c\n", kw + R"(".c\n")"},
      {"config foo # note\n", kw + R"("note\n")"},
      {"hello world this is long\n", kw + R"("hello worl…")"},
      // A carriage return is not a blank: CRLF files fail after the first quoted value.
      {"config interface 'lan'\r\n\toption proto 'static'\r\n", kw + R"("\r\n\toption …")"},
      // Cutting inside a character leaves stray bytes.
      {"config a\n\toption b 'c' 中中中中\n", kw + R"("中中中\xe4…")"},
      {"optional foo 'x'\n", R"(parse error: expected package or config token, got (Option "option" 6))"},
      {"option b 'x'\n", R"(parse error: expected package or config token, got (Option "option" 6))"},
      {"config 'foo'\n", R"(parse error: expected identifier while parsing config section, got (String "foo" 12))"},
      {"config\n", R"(parse error: expected identifier while parsing config section, got (EOF "" 7))"},
      {"config a\nconfig 'abcdefghijklmnopqrstuvwxyz0123'\n",
       R"(parse error: expected identifier while parsing config section, got (String "abcdefghijklmnopqrstuvwxy"... 48))"},
      {"package 'x'\n", "parse error: UCI imports/exports are not yet supported"},
      {"config a 'b'\npackage \"x\"\n", "parse error: UCI imports/exports are not yet supported"},
      {"package x\n", "parse error: incomplete package name"},
      {"package\n", "parse error: incomplete package name"},
      {"config a\n\toption 'x'\n", "parse error: expected option name"},
      // The name is missing, so the lexer's own message is not shown.
      {"config a\n\toption 'x", "parse error: expected option name"},
      {"config a\n\toption b 'x", "parse error: unterminated quoted string"},
      {"config a\n\toption b 'x\\", "parse error: unterminated quoted string"},
      {"config a\n\toption b x\\", "parse error: unterminated unquoted string"},
      {"config a\n\toption b 'it'\\''", "parse error: unterminated quoted string"},
  };
  for (const auto& c : cases) {
    auto cfg = Parse("p", c.input);
    ASSERT_FALSE(cfg) << c.input;
    EXPECT_EQ(cfg.error().text(), c.want) << c.input;
    const auto* pe = cfg.error().Find<ParseError>();
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ("parse error: " + pe->text, c.want);
  }
}

TEST(Parse, KeepsWhatWasBuiltBeforeTheError) {
  Config cfg{"p", {}, false};
  auto st = ParseInto(cfg, "config foo bar baz\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(Dump(cfg), "foo 'bar' {}");
}

TEST(Scanner, OnlyTheFirstErrorIsSeen) {
  Scanner sc(Lexer("t", "config a\n\toption 'x' junk\n"));
  EXPECT_EQ(sc.NextToken().typ, ScanToken::kSection);
  Token err = sc.NextToken();
  ASSERT_EQ(err.typ, ScanToken::kError);
  EXPECT_EQ(err.items.at(0).val, "expected option name");
  EXPECT_EQ(err.items.at(0).pos, 0u);
  EXPECT_EQ(sc.NextToken().typ, ScanToken::kEnd);
  EXPECT_EQ(sc.NextToken().typ, ScanToken::kEnd);
}

}  // namespace
}  // namespace tl::uci
