// SHA-256 digests and keyed digests as the state files, plan versions and
// webhook pseudonyms write them, with the hexadecimal text they use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tl {

// The SHA-256 of data as 64 lower-case hexadecimal digits. Callers that
// need a shorter form (section names, short versions) take a prefix of it.
std::string Sha256Hex(std::string_view data);

// HMAC-SHA-256 of data under key: the 32 raw digest bytes.
std::string HmacSha256(std::string_view key, std::string_view data);

// Each byte as two lower-case hexadecimal digits.
std::string HexLower(std::string_view bytes);
// The bytes of an even-length text of hexadecimal digits (either case);
// nullopt for anything else.
std::optional<std::string> HexDecode(std::string_view text);

}  // namespace tl
