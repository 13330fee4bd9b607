// Line-by-line reading of files and command output with a bounded line length,
// so a corrupt lease file or a runaway command cannot make us buffer without
// limit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tl::devices {

// Longest line accepted (without its line feed).
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// The pieces of a line between runs of white space.
std::vector<std::string_view> SplitFields(std::string_view line);

using LineFn = std::function<void(std::string_view)>;

// Calls fn for every line, without the line feed and a carriage return before
// it. A longer line than kMaxLineBytes stops the scan with "line too long";
// the lines before it have been handed over already.
Status ScanLines(std::string_view text, const LineFn& fn);

// The same over a file. Open and read errors are system errors (SysError), so
// a missing file is told by its ENOENT.
Status ScanFileLines(const std::string& path, const LineFn& fn);

}  // namespace tl::devices
