/*
 * Path and pattern helpers: existence tests through stat, resolution of a path whose tail may not
 * exist yet, and a textual below-directory test. It also provides RE2 searches that return the
 * captured texts, and escaping that makes text a literal in RE2, basic or extended syntax. The
 * match functions compile the pattern on each call and return nothing for a pattern RE2 rejects.
 * matchAllWithStr steps past repeated empty matches by whole UTF-8 characters, so no result starts
 * inside a character.
 */
#include "pkg/path_pattern.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace tl::pkg {

bool canAccessPath(std::string_view path) {
  struct stat st{};
  // Any path stat succeeds on counts, with symbolic links followed; read permission on the target
  // is not asked.
  return ::stat(std::string(path).c_str(), &st) == 0;
}

namespace {

// Empty parts are kept: "/a/" gives "", "a", "", and an empty path gives one empty part.
std::vector<std::string_view> PathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::optional<std::string> RealPath(const std::string& p) {
  char buf[PATH_MAX];
  // On success the result holds no symbolic links, "." or ".."; a missing component makes it fail.
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

}  // namespace

std::optional<std::string> ResolvePathBelowExisting(std::string_view path) {
  // Only absolute paths are taken; trailing slashes are stripped, so "/tmp/x/" is treated as
  // "/tmp/x".
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string prefix(path);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  std::string rest;
  // Walk back to the longest prefix that resolves.
  for (;;) {
    // Example: for /tmp/new/f with only /tmp existing, /tmp/new/f and /tmp/new fail to resolve and
    // /tmp resolves. rest is then new/f, so the result is the real /tmp followed by /new/f.
    if (auto real = RealPath(prefix.empty() ? "/" : prefix)) {
      for (std::string_view part : PathParts(rest)) {
        // A fully existing path leaves rest empty, and its single empty part must not be refused.
        if (rest.empty()) break;
        // realpath has not seen the unresolved tail, so an empty, "." or ".." part there refuses
        // the whole path.
        if (part.empty() || part == "." || part == "..") return std::nullopt;
      }
      std::string out = *real;
      if (!rest.empty()) {
        // Avoids a double slash when the resolved prefix is the root.
        if (out != "/") out += '/';
        out += rest;
      }
      return out;
    }
    size_t slash = prefix.rfind('/');
    // Reached only when even "/" does not resolve, since prefix "" is tried as "/".
    if (slash == std::string::npos) return std::nullopt;
    std::string name = prefix.substr(slash + 1);
    rest = rest.empty() ? name : name + "/" + rest;
    prefix.resize(slash);
  }
}

// Lexical only: parts are compared as text with empty parts dropped. So "/mnt/sda1//x" is below
// "/mnt/sda1/", "/mnt/sda10/x" is not below "/mnt/sda1", and a path is never below itself.
bool PathStrictlyBelow(std::string_view path, std::string_view dir) {
  std::vector<std::string_view> p = PathParts(path), d = PathParts(dir);
  auto strip = [](std::vector<std::string_view>& v) {
    std::erase(v, std::string_view{});
  };
  strip(p);
  strip(d);
  if (p.size() <= d.size()) return false;
  for (size_t i = 0; i < d.size(); ++i) {
    if (p[i] != d[i]) return false;
  }
  return true;
}

namespace {

// Runs one search from `pos`; fills `groups` (whole match first) and returns
// false when nothing matches.
bool SearchFrom(const RE2& re, std::string_view text, size_t pos, std::vector<re2::StringPiece>& groups) {
  return re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, groups.data(),
                  static_cast<int>(groups.size()));
}

std::vector<std::string> Texts(const std::vector<re2::StringPiece>& groups) {
  std::vector<std::string> out;
  out.reserve(groups.size());
  // A group that took no part in the match has a null data pointer and becomes an empty string.
  for (const auto& g : groups) out.emplace_back(g.data() == nullptr ? std::string() : std::string(g));
  return out;
}

// Length of the UTF-8 sequence that starts at text[pos] (1 for a stray byte),
// so the search after an empty match never lands inside a character.
size_t StepAt(std::string_view text, size_t pos) {
  auto c = static_cast<unsigned char>(text[pos]);
  // Lead bytes 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx give 1 to 4; e.g. C3 A9 (é) gives 2. A
  // short or broken sequence counts as one byte.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  for (size_t i = 1; i < n; ++i) {
    if (pos + i >= text.size() || (static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

std::vector<std::string> matchStringOnce(std::string_view text, std::string_view pattern) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), RE2::Quiet);
  if (!re.ok()) return {};
  // Slot 0 is the whole match, followed by one slot per capturing group.
  std::vector<re2::StringPiece> groups(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  if (!SearchFrom(re, text, 0, groups)) return {};
  return Texts(groups);
}

std::vector<std::vector<std::string>> matchAllWithStr(std::string_view text, std::string_view pattern) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), RE2::Quiet);
  std::vector<std::vector<std::string>> out;
  if (!re.ok()) return out;
  std::vector<re2::StringPiece> groups(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  size_t pos = 0;
  size_t prev_end = std::string_view::npos;
  // pos may equal text.size(), so an empty match at the very end is still found.
  while (pos <= text.size() && SearchFrom(re, text, pos, groups)) {
    size_t start = static_cast<size_t>(groups[0].data() - text.data());
    size_t end = start + groups[0].size();
    // Example: "a*" on "ba" yields "" at 0, then "a" at 1. The empty match at 2 lands where "a"
    // ended and at the end of the text, so the loop stops.
    if (groups[0].empty() && start == prev_end) {
      // An empty match where the last one ended: move on one character.
      if (start >= text.size()) break;
      pos = start + StepAt(text, start);
      continue;
    }
    out.push_back(Texts(groups));
    prev_end = end;
    // After an empty match the next search starts one character later, or the loop ends at the end
    // of the text.
    if (end > start) {
      pos = end;
    } else {
      if (end >= text.size()) break;
      pos = end + StepAt(text, end);
    }
  }
  return out;
}

// Escapes for RE2's own syntax, not for grep or pgrep.
std::string RegexLiteral(std::string_view value) {
  return RE2::QuoteMeta(re2::StringPiece(value.data(), value.size()));
}

std::string GrepBasicLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // E.g. "a.b*" becomes "a\.b\*"; the characters + ? | ( ) { } are left as they are in this
    // basic form.
    if (c == '.' || c == '[' || c == ']' || c == '*' || c == '^' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ExtendedRegexLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // E.g. "c++" becomes "c\+\+".
    if (std::string_view(".[](){}*+?|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tl::pkg
