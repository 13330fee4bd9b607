// Input repair and limits shared by the JSON readers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tl::json::detail {

// Bytes that are not UTF-8 and escapes of half a surrogate pair become
// U+FFFD; nothing when the text needs no repair.
std::optional<std::string> RepairInput(std::string_view s);

// Deeper nesting is refused: copying and freeing a document recurse per level.
inline constexpr size_t kMaxParseDepth = 1000;

}  // namespace tl::json::detail
