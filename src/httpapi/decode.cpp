#include "httpapi/decode.h"

#include <cctype>

namespace tl::httpapi {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool AllSpace(std::string_view s) {
  for (char c : s) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

// The offset just past a string whose opening quote is at i.
size_t StringEnd(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// The offset just past the first value of t, which the parser has accepted
// as one complete value: only its extent is found here, not its validity.
size_t FirstValueEnd(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && IsSpace(t[i])) ++i;
  if (i == t.size()) return i;
  if (t[i] == '"') return StringEnd(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        i = StringEnd(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  // A number or a literal: it ends at the first byte that cannot continue it.
  while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '+' || t[i] == '-' ||
                          t[i] == '.')) {
    ++i;
  }
  return i;
}

}  // namespace

Result<json::Value> ParseBoundedBody(const Request* r, int64_t limit) {
  if (r == nullptr || limit <= 0) return Fail("invalid JSON request");
  std::string_view window(r->body);
  if (window.size() > static_cast<uint64_t>(limit) + 1) window = window.substr(0, static_cast<size_t>(limit) + 1);
  Result<json::Value> first = json::Parse(window, json::Mode::kFirstValue);
  if (!first) return Fail(first.error());
  std::string_view rest = window.substr(FirstValueEnd(window));
  if (AllSpace(rest)) return first;
  Result<json::Value> second = json::Parse(rest, json::Mode::kFirstValue);
  if (!second) return Fail(second.error());
  return Fail("multiple JSON values are not allowed");
}

}  // namespace tl::httpapi
