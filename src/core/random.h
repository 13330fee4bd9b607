// Bytes from the operating system's random source, for identifiers that a
// peer must not be able to guess.
#pragma once

#include <cstddef>
#include <span>

#include "core/error.h"

namespace tl {

// Fills out completely or fails (the source is not ready or not there).
Status RandomBytes(std::span<std::byte> out);

}  // namespace tl
