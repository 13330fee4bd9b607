#pragma once

#include <string>

namespace tl::net {

// True when the path can be examined (stat succeeds); any error is false.
bool Exists(const std::string& path);

}  // namespace tl::net
