// SHA-256 digests as the state files and plan versions write them.
#pragma once

#include <string>
#include <string_view>

namespace tl {

// The SHA-256 of data as 64 lower-case hexadecimal digits. Callers that
// need a shorter form (section names, short versions) take a prefix of it.
std::string Sha256Hex(std::string_view data);

}  // namespace tl
