// Helpers shared by the files of the UCI library; not part of its interface.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "uci/uci.h"

namespace tl::uci {

// dir + "/" + name, without doubling a trailing slash.
std::string JoinPath(std::string_view dir, std::string_view name);

// UnwritableDetail unless the option (name, kind and every value) reads back.
Status CheckOptionWritable(const std::string& config, const std::string& section, const Option& o);
// UnwritableDetail unless a new section of this type and name reads back and
// can be found again by its name.
Status CheckSectionWritable(const std::string& config, std::string_view section, std::string_view type);

}  // namespace tl::uci
