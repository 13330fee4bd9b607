/*
 * Turns UCI configuration text into items, then groups the items into statements. The lexer is a
 * state machine: NextItem returns queued items first, and when the queue is empty it runs Step on
 * the current state until that state queues more items or reaches kNone, after which it returns
 * EOF items only. Each Lex* step moves pos_ forward, and Emit, Errorf and Ignore keep start_ at
 * the start of the next item's text. The Scanner pulls items through Read, with a one-item
 * pushback through Unread. It collects a statement's items in curr_ and queues finished tokens in
 * tokens_; Stop on the scanner also stops the lexer. QuoteText and FormatItem render text for
 * error messages, reading UTF-8 with DecodeRune.
 */
#include "uci/lexer.h"

#include <cstdio>
#include <utility>

namespace tl::uci {
namespace {

// Marks an undecodable byte. A real, well-formed U+FFFD has width 3, so QuoteText tells the two
// apart by width.
constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
  char32_t r;
  std::size_t width;
};

// One UTF-8 character at the start of s (s not empty). Anything that is not
// a valid, shortest encoding of a scalar value reads as U+FFFD of width 1, so
// stray bytes are counted one by one and kept as they are.
Rune DecodeRune(std::string_view s) {
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  auto at = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which
  // are overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) return {(static_cast<char32_t>(b0 & 0x1F) << 6) | at(1), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t r = (static_cast<char32_t>(b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
      // The 0x800 floor rejects overlong three-byte forms: E0 80 80 would give 0. The range
      // D800–DFFF is rejected because surrogates are not scalar values.
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t r = (static_cast<char32_t>(b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
      // The upper bound rejects F4 90 80 80 and above, which would give 0x110000.
      if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
  }
  // The width is 1 so that the caller resumes at the very next byte. A truncated sequence such as
  // E2 82 therefore reads as two separate stray bytes.
  return {kRuneError, 1};
}

// Characters a message shows as they are. Control, format, separator (other
// than the plain space), private-use and non-character code points are
// escaped so that a message never carries invisible or layout-changing text.
bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD || r == 0x1680 || r == 0x180E) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Matches the last two code points of every plane, for example 0xFFFE, 0xFFFF, 0x1FFFE and
  // 0x10FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;
  // Covers the two supplementary private-use planes, from 0xF0000 up to the top of the code space.
  if (r >= 0xF0000) return false;
  return true;
}

// Writes v as zero-padded lower-case hex: v=7 with digits 2 gives "\x07". The 16-byte buffer holds
// the longest form used, "\U" plus 8 digits plus the terminator.
void AppendHex(std::string& out, const char* prefix, unsigned long v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*lx", prefix, digits, v);
  out += buf;
}

// ASCII only. Any byte of a multi-byte UTF-8 character ends an identifier run.
bool IsIdent(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string ItemTypeName(ItemType t) {
  switch (t) {
    case ItemType::kError: return "Error";
    case ItemType::kBOF: return "BOF";
    case ItemType::kEOF: return "EOF";
    case ItemType::kPackage: return "Package";
    case ItemType::kConfig: return "Config";
    case ItemType::kOption: return "Option";
    case ItemType::kList: return "List";
    case ItemType::kIdent: return "Ident";
    case ItemType::kString: return "String";
  }
  // Reached only for values outside the enumerators, for example 9 gives "%itemType(9)".
  return "%itemType(" + std::to_string(static_cast<int>(t)) + ")";
}

std::string QuoteText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    Rune ru = DecodeRune(s.substr(i));
    // Only an undecodable byte gets here, shown as its own value, for example byte 0xFF becomes
    // \xff. A genuine U+FFFD is printable and is copied as is.
    if (ru.r == kRuneError && ru.width == 1) {
      AppendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
    } else if (ru.r == '"' || ru.r == '\\') {
      out += '\\';
      out += static_cast<char>(ru.r);
    } else if (Printable(ru.r)) {
      // Copies the original bytes of the character rather than re-encoding it.
      out.append(s.substr(i, ru.width));
    } else {
      switch (ru.r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (ru.r < ' ' || ru.r == 0x7F) {
            AppendHex(out, "\\x", ru.r, 2);
          } else if (ru.r < 0x10000) {
            AppendHex(out, "\\u", ru.r, 4);
          } else {
            // Characters beyond the BMP, for example U+E0001 becomes \U000e0001.
            AppendHex(out, "\\U", ru.r, 8);
          }
      }
    }
    i += ru.width;
  }
  out += '"';
  return out;
}

std::string FormatItem(const Item& it) {
  std::string out = "(" + ItemTypeName(it.typ) + " ";
  // Error items are never shortened. The length test counts bytes, but the cut counts characters.
  // A value of ten 3-byte characters (30 bytes) passes the test, yet all ten characters fit within
  // the 25-character cut, so it prints whole and is still followed by "...".
  if (it.typ != ItemType::kError && it.val.size() > 25) {
    // Cut by characters, not bytes: a stray byte counts as one.
    std::size_t end = 0;
    for (int n = 0; n < 25 && end < it.val.size(); ++n) end += DecodeRune(std::string_view(it.val).substr(end)).width;
    out += QuoteText(std::string_view(it.val).substr(0, end));
    out += "...";
  } else {
    out += QuoteText(it.val);
  }
  // pos is the byte offset just past the item's text, not its start.
  out += " " + std::to_string(it.pos) + ")";
  return out;
}

// ---------------------------------------------------------------------------
// Lexer

Lexer::Lexer(std::string_view name, std::string_view input) : name_(name), input_(input) {}

Item Lexer::NextItem() {
  for (;;) {
    if (!items_.empty()) {
      Item it = std::move(items_.front());
      items_.pop_front();
      return it;
    }
    if (state_ == State::kNone) {
      // The EOF item carries whatever text lies between start_ and pos_, normally empty. After
      // Stop or an error, state_ stays kNone, so every later call lands here.
      return Item{ItemType::kEOF, std::string(input_.substr(start_, pos_ - start_)), pos_};
    }
    state_ = Step(state_);
  }
}

void Lexer::Stop() {
  state_ = State::kNone;
  items_.clear();
}

// At the end, width_ is set to 0 so that a following Backup does not move pos_. kEnd lies outside
// the Unicode range, so it cannot be confused with a decoded character.
char32_t Lexer::Next() {
  if (pos_ >= input_.size()) {
    width_ = 0;
    return kEnd;
  }
  Rune ru = DecodeRune(input_.substr(pos_));
  width_ = ru.width;
  pos_ += ru.width;
  return ru.r;
}

// Relies on Backup undoing exactly the width that Next just recorded.
char32_t Lexer::Peek() {
  char32_t r = Next();
  Backup();
  return r;
}

// Scans bytes directly, not through Next. Clearing width_ keeps a later Backup from stepping back
// into the run by a stale width.
void Lexer::AcceptIdent() {
  while (pos_ < input_.size() && IsIdent(input_[pos_])) ++pos_;
  width_ = 0;
}

// Skips only spaces and tabs, never a newline, and discards them by moving start_ forward.
void Lexer::SkipBlanks() {
  while (pos_ < input_.size() && (input_[pos_] == ' ' || input_[pos_] == '\t')) ++pos_;
  width_ = 0;
  Ignore();
}

// start_ moves to pos_, so the next item's text begins right after this one.
void Lexer::Emit(ItemType t) {
  items_.push_back(Item{t, std::string(input_.substr(start_, pos_ - start_)), pos_});
  start_ = pos_;
}

// Returning kNone ends lexing. NextItem hands out this error item once, then only EOF items.
Lexer::State Lexer::Errorf(std::string msg) {
  items_.push_back(Item{ItemType::kError, std::move(msg), pos_});
  return State::kNone;
}

Lexer::State Lexer::Step(State s) {
  switch (s) {
    case State::kNone: return State::kNone;
    case State::kKeyword: return LexKeyword();
    // Stops before the newline. LexKeyword skips that newline as a blank.
    case State::kComment:
      while (pos_ < input_.size() && input_[pos_] != '\n') ++pos_;
      Ignore();
      return State::kKeyword;
    case State::kPackage:
      // The keyword length is skipped directly because LexKeyword has already matched the prefix.
      // Blanks after "package" are left for LexPackageName.
      pos_ += 7;
      Emit(ItemType::kPackage);
      return State::kPackageName;
    case State::kPackageName: return LexPackageName();
    case State::kConfig:
      pos_ += 6;
      Emit(ItemType::kConfig);
      SkipBlanks();
      return State::kConfigType;
    case State::kConfigType:
      AcceptIdent();
      // An empty type run emits no item, so the scanner sees the next item where it expects an
      // Ident and reports it.
      if (pos_ > start_) Emit(ItemType::kIdent);
      SkipBlanks();
      return State::kOptionalName;
    case State::kOptionalName: return LexOptionalName();
    case State::kOption:
      pos_ += 6;
      Emit(ItemType::kOption);
      SkipBlanks();
      return State::kOptionName;
    case State::kList:
      pos_ += 4;
      Emit(ItemType::kList);
      SkipBlanks();
      return State::kOptionName;
    case State::kOptionName:
      AcceptIdent();
      if (pos_ > start_) Emit(ItemType::kIdent);
      SkipBlanks();
      return State::kValue;
    case State::kValue: {
      // At end of input Peek yields kEnd, which takes the unquoted path and ends in "unterminated
      // unquoted string".
      char32_t r = Peek();
      return (r == '\'' || r == '"') ? State::kQuoted : State::kUnquoted;
    }
    case State::kQuoted: return LexQuoted();
    case State::kUnquoted: return LexUnquoted();
  }
  return State::kNone;
}

Lexer::State Lexer::LexKeyword() {
  while (pos_ < input_.size() && (input_[pos_] == ' ' || input_[pos_] == '\t' || input_[pos_] == '\n')) ++pos_;
  Ignore();
  std::string_view rest = input_.substr(pos_);
  if (rest.starts_with("#")) return State::kComment;
  // Prefix matches, in this order: "configfoo" reads as "config foo".
  if (rest.starts_with("package")) return State::kPackage;
  if (rest.starts_with("config")) return State::kConfig;
  if (rest.starts_with("option")) return State::kOption;
  if (rest.starts_with("list")) return State::kList;
  // Only blanks remained, so the input ends cleanly with EOF.
  if (rest.empty()) return State::kNone;
  // The first 10 bytes may end inside a multi-byte character. QuoteText then shows the cut bytes
  // as \x escapes.
  std::string got(rest.substr(0, 10));
  if (rest.size() > 10) got += "\u2026";
  return Errorf("expected keyword (package, config, option, list) or eof, got " + QuoteText(got));
}

Lexer::State Lexer::LexPackageName() {
  // Only a quoted name leads on. Other characters are read past until a quote appears, and a
  // newline or the end of input before any quote gives the error.
  for (;;) {
    char32_t r = Next();
    if (r == ' ' || r == '\t') {
      Ignore();
    } else if (r == '\'' || r == '"') {
      Backup();
      return State::kQuoted;
    } else if (r == '\n' || r == kEnd) {
      return Errorf("incomplete package name");
    }
  }
}

Lexer::State Lexer::LexOptionalName() {
  char32_t r = Next();
  if (r == '\'' || r == '"') {
    Backup();
    return State::kQuoted;
  }
  // A newline right after the type means an unnamed section, for example "config interface\n".
  if (r == '\n') {
    Ignore();
    return State::kKeyword;
  }
  // Any one character starts an unquoted name ("config foo #x" names the
  // section "#x"); the identifier run that follows completes it.
  AcceptIdent();
  // Example: "config interface lan\n" leaves pos_ at 'l'. Next consumes 'l', AcceptIdent takes
  // "an", and the String item is "lan". At the end of input Next does not move pos_, so no item is
  // emitted and LexKeyword then finishes.
  if (pos_ > start_) Emit(ItemType::kString);
  return State::kKeyword;
}

Lexer::State Lexer::LexQuoted() {
  // Consumes the opening quote. Only the same character closes the value.
  const char32_t quote = Next();
  std::size_t seg = pos_;  // start of the current quoted part
  std::string joined;
  bool is_joined = false;
  for (;;) {
    char32_t r = Next();
    if (r == kEnd) return Errorf("unterminated quoted string");
    if (r == '\\') {
      // The backslash and the character after it both stay in the text. This is how \" inside a
      // double-quoted value avoids closing it.
      if (Next() == kEnd) return Errorf("unterminated quoted string");
      continue;
    }
    if (r != quote) continue;  // line breaks included: multi-line values
    // The quote is one byte, so the value's text ends just before pos_ - 1.
    std::size_t close = pos_ - 1;
    // 'it'\''s': the router's own tools write an apostrophe as end quote,
    // escaped quote, new quote. Read the parts as one value.
    if (quote == '\'' && input_.substr(pos_).starts_with("\\''")) {
      joined.append(input_.substr(seg, close - seg));
      joined += '\'';
      pos_ += 3;
      width_ = 0;
      seg = pos_;
      is_joined = true;
      continue;
    }
    std::string text;
    if (is_joined) {
      joined.append(input_.substr(seg, close - seg));
      text = std::move(joined);
    } else {
      text = std::string(input_.substr(seg, close - seg));
    }
    // The item's pos is just past the closing quote. Blanks after it are dropped, and the next
    // statement starts at LexKeyword.
    items_.push_back(Item{ItemType::kString, std::move(text), pos_});
    start_ = pos_;
    SkipBlanks();
    return State::kKeyword;
  }
}

Lexer::State Lexer::LexUnquoted() {
  for (;;) {
    // Running out of input before a terminator is an error, so an unquoted value on the last line
    // needs a trailing newline.
    char32_t r = Next();
    if (r == kEnd) return Errorf("unterminated unquoted string");
    if (r == '\\') {
      if (Next() == kEnd) return Errorf("unterminated unquoted string");
      continue;
    }
    if (r == ' ' || r == '\t' || r == '\n' || r == '#') {
      Backup();
      // A value that starts with a blank or "#" emits no String. The scanner then reports the
      // missing value.
      if (pos_ > start_) Emit(ItemType::kString);
      SkipBlanks();
      // Consumes at most one newline. A "#" after the blanks is left for LexKeyword to read as a
      // comment.
      if (pos_ < input_.size() && input_[pos_] == '\n') ++pos_;
      Ignore();
      return State::kKeyword;
    }
  }
}

// ---------------------------------------------------------------------------
// Scanner

Scanner::Scanner(Lexer lexer) : lexer_(std::move(lexer)) { curr_.reserve(3); }

Token Scanner::NextToken() {
  for (;;) {
    if (!tokens_.empty()) {
      Token t = std::move(tokens_.front());
      tokens_.pop_front();
      return t;
    }
    // The end token has no items.
    if (state_ == State::kNone) return Token{ScanToken::kEnd, {}};
    state_ = Step(state_);
    // Stopping the lexer also drops any items it still has queued.
    if (state_ == State::kNone) lexer_.Stop();
  }
}

bool Scanner::Each(const std::function<bool(Token&)>& handler) {
  for (;;) {
    Token t = NextToken();
    if (t.typ == ScanToken::kEnd) return true;
    // Stop runs before returning false, so a later NextToken yields only end tokens.
    if (!handler(t)) {
      Stop();
      return false;
    }
  }
}

void Scanner::Stop() {
  state_ = State::kNone;
  tokens_.clear();
  lexer_.Stop();
}

Item Scanner::Read() {
  // A pushed-back item is always returned before the lexer is asked for more.
  if (!last_.empty()) {
    Item it = std::move(last_.back());
    last_.pop_back();
    return it;
  }
  return lexer_.NextItem();
}

void Scanner::Unread(Item it) { last_.push_back(std::move(it)); }

void Scanner::EmitToken(ScanToken t) {
  tokens_.push_back(Token{t, std::move(curr_)});
  // A moved-from vector has unspecified contents, so it is reset before reuse.
  curr_ = {};
  curr_.reserve(3);
}

Scanner::State Scanner::Fail(std::string msg) {
  // Partial items are dropped, but tokens already queued are still delivered ahead of the error
  // token. The error item's pos is 0; the lexer's offset is not carried over.
  curr_.clear();
  tokens_.push_back(Token{ScanToken::kError, {Item{ItemType::kError, std::move(msg), 0}}});
  return State::kNone;
}

Scanner::State Scanner::Step(State s) {
  if (s == State::kNone) return State::kNone;
  // Each step reads exactly one item, apart from the section lookahead below.
  Item it = Read();
  // An error from the lexer ends the scan with its message unchanged, except
  // where a name is expected (no item is shown there).
  const bool lex_error = it.typ == ItemType::kError;
  switch (s) {
    case State::kNone: break;
    case State::kStart:
      // EOF is accepted only here, between statements.
      if (it.typ == ItemType::kEOF) return State::kNone;
      if (it.typ == ItemType::kPackage) return State::kPackage;
      if (it.typ == ItemType::kConfig) return State::kSection;
      if (lex_error) return Fail(std::move(it.val));
      return Fail("expected package or config token, got " + FormatItem(it));
    case State::kPackage:
      if (it.typ == ItemType::kString) {
        curr_.push_back(std::move(it));
        EmitToken(ScanToken::kPackage);
        return State::kStart;
      }
      if (lex_error) return Fail(std::move(it.val));
      return Fail("expected string value while parsing package, got " + FormatItem(it));
    case State::kSection:
      if (it.typ == ItemType::kIdent) {
        curr_.push_back(std::move(it));
        // A section name is optional. Anything other than a String is pushed back for kOption to
        // read.
        Item name = Read();
        if (name.typ == ItemType::kString) {
          curr_.push_back(std::move(name));
        } else {
          Unread(std::move(name));
        }
        EmitToken(ScanToken::kSection);
        return State::kOption;
      }
      if (lex_error) return Fail(std::move(it.val));
      return Fail("expected identifier while parsing config section, got " + FormatItem(it));
    case State::kOption:
      if (it.typ == ItemType::kOption) return State::kOptionName;
      if (it.typ == ItemType::kList) return State::kListName;
      if (lex_error) return Fail(std::move(it.val));
      // Any other item, for example the next "config" or EOF, goes back to kStart, which decides
      // whether it is valid.
      Unread(std::move(it));
      return State::kStart;
    case State::kOptionName:
    case State::kListName:
      if (it.typ == ItemType::kIdent) {
        curr_.push_back(std::move(it));
        return s == State::kOptionName ? State::kOptionValue : State::kListValue;
      }
      Unread(std::move(it));
      // Unlike the other states, a lexer error is replaced here by this fixed message.
      return Fail("expected option name");
    case State::kOptionValue:
    case State::kListValue:
      if (it.typ == ItemType::kString) {
        curr_.push_back(std::move(it));
        // The token's items are [name, value].
        EmitToken(s == State::kOptionValue ? ScanToken::kOption : ScanToken::kList);
        return State::kOption;
      }
      if (lex_error) return Fail(std::move(it.val));
      return Fail("expected option value, got " + FormatItem(it));
  }
  return State::kNone;
}

}  // namespace tl::uci
