// Reads of the current UCI configuration through the process-wide tree,
// each re-reading its package from disk first (so they see what `uci commit`
// wrote; unsaved in-memory changes to that package are dropped).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/replaceable.h"

namespace tl::exec {

// Whether a section of that type has exactly that name. A package that
// cannot be read counts as having none (the load error is ignored).
bool haveUciSection(std::string_view package, std::string_view type, std::string_view name);

// The values of a list (or plain) option in order; empty, never absent, when
// the package cannot be loaded or the option is missing or empty.
std::vector<std::string> ListOption(std::string_view package, std::string_view section, std::string_view option);

// ListOption's two steps, the default tree's LoadConfig and Get unless a
// test replaced them. Process steps: ListOption is a free helper that no
// constructor reaches.
extern Replaceable<Status(std::string_view package, bool force)> ListOptionLoad;
extern Replaceable<std::pair<std::vector<std::string>, bool>(std::string_view package, std::string_view section,
                                                             std::string_view option)>
    ListOptionGet;

}  // namespace tl::exec
