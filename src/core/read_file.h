// The program's two file readers: a whole file (ReadFile) and a file line by
// line (ScanFileLines), both with the system's own wording on failure
// (SysError: "open <path>: <reason>", "read <path>: <reason>"), so callers
// tell a missing file by HasErrno(err, ENOENT). Lines are bounded, so a
// corrupt lease file or a runaway table cannot make us buffer without limit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace tl {

// The file's whole content.
Result<std::string> ReadFile(const std::string& path);

struct ReadFileOptions {
  // For files in world-writable directories (/tmp): opened without following
  // a link, and refused ("refusing <path>: not a regular file of this user")
  // unless it is a regular file of our effective user.
  bool owned_regular_only = false;
  // Larger files fail with "<path>: file too large"; 0 means no limit.
  size_t max_bytes = 0;
  // When set, receives the file's modification time.
  SysTime* mtime = nullptr;
};
Result<std::string> ReadFile(const std::string& path, const ReadFileOptions& opts);

// Longest line accepted by default (without its line feed).
inline constexpr size_t kMaxLineBytes = 64 * 1024;
// For tables whose lines are never bounded.
inline constexpr size_t kNoLineLimit = static_cast<size_t>(-1);

using LineFn = std::function<void(std::string_view)>;

// Calls fn for every line, without the line feed and a carriage return before
// it; a last line without a line feed counts. A line longer than max_line
// stops the scan ("line of <max_line+1> bytes or more"); the lines before it
// have been handed over already, and a line cut off by an error never is.
Status ScanLines(std::string_view text, const LineFn& fn, size_t max_line = kMaxLineBytes);

// The same over a file; the too-long error reads "read <path>: line of ...".
Status ScanFileLines(const std::string& path, const LineFn& fn, size_t max_line = kMaxLineBytes);

// ScanFileLines for a search: fn answers true to stop at that line, and
// nothing after it is read (a bad line further on is never met).
using LineUntilFn = std::function<bool(std::string_view)>;
Status ScanFileLinesUntil(const std::string& path, const LineUntilFn& fn, size_t max_line = kMaxLineBytes);

}  // namespace tl
