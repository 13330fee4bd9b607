/*
 * Finds one cookie's value by splitting each "Cookie" field on ';', trimming each part, checking
 * that its name is a token equal to the one asked for and that its value holds only allowed
 * characters, and returning the first pair that passes.
 */
#include "httpapi/cookie.h"

namespace tl::httpapi {
namespace {

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> Value(std::string_view v) {
  // Quotes are stripped only when both ends have one: a value like "abc with a lone quote keeps it
  // and is rejected below.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  for (unsigned char c : v) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == ';' || c == '\\') return std::nullopt;
  }
  return std::string(v);
}

}  // namespace

std::optional<std::string> RequestCookie(const Request& r, std::string_view name) {
  for (const auto& [field, line] : r.header.fields()) {
    if (!EqualFold(field, "Cookie")) continue;
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = TrimOWS(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view n = part.substr(0, eq);
      // A pair that fails is skipped, and the search goes on through later pairs and fields.
      if (!IsToken(n) || n != name) continue;
      if (auto v = Value(part.substr(eq + 1))) return v;
    }
  }
  return std::nullopt;
}

}  // namespace tl::httpapi
