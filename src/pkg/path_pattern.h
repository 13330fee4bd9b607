// Small helpers that storage, network-status, guide and app-package code use
// to test for files and to pick values out of command output and
// configuration files.
//
//   auto m = matchStringOnce(mount_text, "\\/dev\\/" + RegexLiteral(name) + " on ([^ ]*)");
//   if (!m.empty()) mount_point = m[1];
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::pkg {

// True when the path's status can be read, following symbolic links; false
// on any error (missing, a dangling link, a directory that is not searchable).
bool canAccessPath(std::string_view path);

// An absolute path with its symbolic links and "." / ".." resolved through
// the longest prefix that exists; the missing rest must be plain names (no
// "..", "." or empty part). None for a relative path or a bad rest.
std::optional<std::string> ResolvePathBelowExisting(std::string_view path);

// Whether `path` lies strictly below `dir`, compared component by component
// ("/mntx" is not below "/mnt", nor is "/mnt" itself). Both already resolved.
bool PathStrictlyBelow(std::string_view path, std::string_view dir);

// The leftmost-first match of `pattern` in `text` (RE2 syntax: non-greedy
// operators, "(?m)", \s \d \w; "." never crosses a line feed). Element 0 is
// the whole match, element i group i; a group that took no part is "". No
// match gives an empty list. The pattern is compiled on every call; callers
// pass only fixed patterns or ones whose inserted values went through
// RegexLiteral. A pattern that does not compile is a programming error and
// matches nothing.
std::vector<std::string> matchStringOnce(std::string_view text, std::string_view pattern);

// Every non-overlapping match in text order, each as matchStringOnce gives
// it. An empty match right after the previous match is skipped.
std::vector<std::vector<std::string>> matchAllWithStr(std::string_view text, std::string_view pattern);

// `value` as a pattern that matches exactly that text.
std::string RegexLiteral(std::string_view value);

// `value` as a POSIX basic regular expression (grep's default) that matches
// exactly that text: . [ ] * ^ $ \ get a backslash. Shell-quote the result
// where it lands in a command.
std::string GrepBasicLiteral(std::string_view value);

// `value` as a POSIX extended regular expression (pgrep, grep -E) that
// matches exactly that text: . [ ] ( ) { } * + ? | ^ $ \ get a backslash.
std::string ExtendedRegexLiteral(std::string_view value);

}  // namespace tl::pkg
