/*
 * Wraps text in single quotes, writing each ' as '\'' so that it's becomes 'it'\''s'.
 */
#include "exec/shell.h"

namespace tl::exec {

std::string ShellQuote(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q.push_back('\'');
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q.push_back(c);
    }
  }
  q.push_back('\'');
  return q;
}

}  // namespace tl::exec
