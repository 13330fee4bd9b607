/*
 * Splits batch input into commands one call at a time. pos_ and line_ are kept between calls, so
 * each Next resumes after the line feed that ended the previous command.
 */
#include "sandbox/standins/uci_words.h"

namespace tl::sandbox {

std::optional<Result<std::vector<std::string>>> BatchWords::Next() {
  while (pos_ < text_.size()) {
    int first_line = line_;
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool comment = false;
    auto end_word = [&] {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    };
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '\n') {
        ++line_;
        break;
      }
      if (comment) continue;
      if (c == ' ' || c == '\t' || c == '\r') {
        end_word();
      } else if (c == '#' && !in_word) {
        comment = true;
      } else if (c == '\\') {
        // A backslash at the very end of the input is dropped.
        if (pos_ >= text_.size()) break;
        char n = text_[pos_++];
        if (n == '\n') {
          ++line_;  // a continued line
          continue;
        }
        word += n;
        in_word = true;
      } else if (c == '\'' || c == '"') {
        in_word = true;
        bool closed = false;
        while (pos_ < text_.size()) {
          char q = text_[pos_++];
          if (q == '\n') ++line_;
          if (q == c) {
            closed = true;
            break;
          }
          // Only double quotes escape. Inside single quotes a backslash is kept as it is.
          if (c == '"' && q == '\\' && pos_ < text_.size()) {
            q = text_[pos_++];
            if (q == '\n') ++line_;
          }
          word += q;
        }
        if (!closed) {
          // Jumping to the end makes every later call return nothing.
          pos_ = text_.size();
          return Result<std::vector<std::string>>(
              Fail("unterminated quote in the command of line " + std::to_string(first_line)));
        }
      } else {
        word += c;
        in_word = true;
      }
    }
    end_word();
    // Blank and comment-only lines give no words, so the loop reads on to the next line.
    if (!words.empty()) return Result<std::vector<std::string>>(std::move(words));
  }
  return std::nullopt;
}

}  // namespace tl::sandbox
