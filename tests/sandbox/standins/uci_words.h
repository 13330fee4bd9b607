// Words of "uci batch" input, quoted the way uci reads them: blanks and tabs
// separate words, a line feed ends a command; '...' is literal, "..." takes a
// backslash as escaping the next character, and outside quotes a backslash
// does the same (a backslash before a line feed joins the lines). Quoted and
// unquoted parts next to each other form one word, so 'it'\''s' is it's. A
// quoted part may span lines. A word starting with "#" begins a comment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tl::sandbox {

class BatchWords {
 public:
  explicit BatchWords(std::string_view text) : text_(text) {}
  // The next command's words; nothing at the end of the input. An
  // unterminated quote is an error naming the line where the command began.
  std::optional<Result<std::vector<std::string>>> Next();

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace tl::sandbox
