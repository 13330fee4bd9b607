// Laying fixtures into a sandbox root (on the host, before any namespace).
#pragma once

#include <filesystem>
#include <vector>

#include "core/error.h"

namespace tl::sandbox {

// Copies the fixture trees into <root>/fs, in order, once: a root that is
// already prepared is left as it is, so state survives between runs.
Status PrepareRoot(const std::filesystem::path& root, const std::vector<std::filesystem::path>& fixtures);

// Refuses roots the overlays cannot use: below a layered host directory (the
// layers would overlap) or with characters that overlay options cannot carry.
Status CheckRootLocation(const std::filesystem::path& root);

}  // namespace tl::sandbox
