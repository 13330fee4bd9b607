// The UCI file grammar: a lexer cuts the text into items, a scanner groups
// items into statements (tokens), Parse (uci/uci.h) applies them in order.
//
// Grammar, as the writer's output and the router's own files need it:
//  - statements start with a keyword, matched as a prefix in the order
//    package, config, option, list ("optional x" is `option` + name "al"),
//    or "#" (a comment to the end of the line);
//  - blanks are space and tab; newlines are passed over only between
//    statements; a carriage return is never a blank;
//  - `config <type> [name]`: the type is a run of ASCII letters, digits, "_"
//    and "-"; an unquoted name is any one character plus such a run;
//  - `option|list <name> <value>`: quoted values open with ' or " and close
//    with the same character; a backslash takes the next character and stays
//    in the text; a line break inside the quotes is part of the value; single
//    quoted parts joined by \' ('it'\''s') read as one value with a plain
//    apostrophe. Unquoted values end at a blank, newline or "#" and need a
//    line end after them.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::uci {

enum class ItemType : int {
  kError = 0,  // val holds the message
  kBOF = 1,    // never produced
  kEOF = 2,
  kPackage = 3,
  kConfig = 4,
  kOption = 5,
  kList = 6,
  kIdent = 7,   // section type or option name
  kString = 8,  // section name, package name or value
};

struct Item {
  ItemType typ = ItemType::kError;
  std::string val;
  // Byte offset just past the item's text: past the closing quote of a
  // quoted value, where reading stopped for EOF.
  std::size_t pos = 0;
  friend bool operator==(const Item&, const Item&) = default;
};

// "Error", "BOF", ... "String"; "%itemType(9)" outside the table.
std::string ItemTypeName(ItemType t);
// Double-quoted literal with backslash escapes, as parser messages show text:
// \" \\ \a \b \f \n \r \t \v, \xNN for other control bytes, DEL and bytes that
// are not valid UTF-8, \uNNNN / \UNNNNNNNN for other unprintable characters.
std::string QuoteText(std::string_view s);
// "(Ident \"proto\" 36)"; a non-error item whose text is longer than 25 bytes
// shows its first 25 characters followed by "..." after the closing quote.
std::string FormatItem(const Item& it);

class Lexer {
 public:
  // `input` must outlive the lexer.
  Lexer(std::string_view name, std::string_view input);
  // The next item; after the end or an error, EOF items for ever.
  Item NextItem();
  // Stops lexing and drops queued items.
  void Stop();
  std::string_view name() const { return name_; }

 private:
  enum class State {
    kNone,
    kKeyword,
    kComment,
    kPackage,
    kPackageName,
    kConfig,
    kConfigType,
    kOptionalName,
    kOption,
    kList,
    kOptionName,
    kValue,
    kQuoted,
    kUnquoted
  };
  static constexpr char32_t kEnd = static_cast<char32_t>(-1);

  State Step(State s);
  char32_t Next();
  void Backup() { pos_ -= width_; }
  char32_t Peek();
  void Ignore() { start_ = pos_; }
  void AcceptIdent();
  void SkipBlanks();
  void Emit(ItemType t);
  State Errorf(std::string msg);
  State LexKeyword();
  State LexPackageName();
  State LexOptionalName();
  State LexQuoted();
  State LexUnquoted();

  std::string_view name_;
  std::string_view input_;
  std::size_t start_ = 0;
  std::size_t pos_ = 0;
  std::size_t width_ = 0;
  State state_ = State::kKeyword;
  std::deque<Item> items_;
};

enum class ScanToken : int { kError = 0, kEnd = 1, kPackage = 2, kSection = 3, kOption = 4, kList = 5 };

// A statement: package [name], section [type, name?], option/list [name,
// value]; an error token holds one item whose val is the message.
struct Token {
  ScanToken typ = ScanToken::kEnd;
  std::vector<Item> items;
};

class Scanner {
 public:
  explicit Scanner(Lexer lexer);
  // The next token; after the end or an error, end tokens for ever.
  Token NextToken();
  // Passes each token (error tokens included) to handler until the end
  // (true) or until handler returns false (the scanner stops; false).
  // The handler may take the items' text (moved out).
  bool Each(const std::function<bool(Token&)>& handler);
  // Stops scanning; the lexer stops too and its queued items are dropped, so
  // only the first error is ever seen.
  void Stop();

 private:
  enum class State { kNone, kStart, kPackage, kSection, kOption, kOptionName, kListName, kOptionValue, kListValue };
  State Step(State s);
  Item Read();
  void Unread(Item it);
  void EmitToken(ScanToken t);
  State Fail(std::string msg);

  Lexer lexer_;
  State state_ = State::kStart;
  std::vector<Item> last_;  // at most one item pushed back
  std::vector<Item> curr_;
  std::deque<Token> tokens_;
};

}  // namespace tl::uci
