/*
 * Implements the handler-side request and reply helpers: query lookup with percent-decoding, an
 * ordered header list whose names compare case-insensitively, and a reply that keeps the first
 * status it is given. Write always goes through WriteHeader(200), so a status set earlier wins and
 * a bare Write means 200. Hijack hands the connection over only before any status is set.
 * WriteError builds on these calls, so an error reply follows the same status rule.
 */
#include "httpapi/http.h"

#include <algorithm>

namespace tl::httpapi {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-component unescaping; false on a broken "%" escape.
bool QueryUnescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out += ' ';
    } else if (in[i] == '%') {
      // A "%" needs two hex digits after it: "%41" gives 4*16+1 = 65 ('A'), while "%4" at the end
      // or "%G1" fails the whole component.
      int hi = i + 1 < in.size() ? HexDigit(in[i + 1]) : -1;
      int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return true;
}

}  // namespace

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string QueryValue(const Request& r, std::string_view name) {
  std::string_view q = r.raw_query;
  std::string key, value;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // A pair holding ";" is skipped whole, so "a=1;b=2" matches neither "a" nor "b".
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // The key is decoded before it is compared, so "my%20key" or "my+key" matches the name "my
    // key". A pair whose value fails to decode is skipped, and the search goes on to later pairs
    // with the same key.
    if (!QueryUnescape(k, key) || key != name) continue;
    if (!QueryUnescape(v, value)) continue;
    return value;
  }
  return "";
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFold(f.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

void Response::WriteHeader(int status) {
  // A status of 0 means none is set yet, so only the first call sticks.
  if (status_ == 0) status_ = status;
}

void Response::Write(std::string_view data) {
  WriteHeader(200);
  body_.append(data);
}

Result<Hijacked> Response::Hijack() {
  if (hijacked_) return Fail("connection already hijacked");
  if (!hijacker_) return Fail("connection cannot be hijacked");
  // Checked before the hijacker runs, so a reply that has started is never split off its
  // connection. The hijacked flag is set only when the hand-over succeeds.
  if (wrote_header()) return Fail("reply already started");
  auto r = hijacker_();
  if (r) hijacked_ = true;
  return r;
}

void WriteError(Response& w, std::string_view text, int status) {
  // The body is replaced, so any length a handler set would no longer match.
  w.header().Del("Content-Length");
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

}  // namespace tl::httpapi
