// The checks every sharing write makes before anything is written, and the
// texts of its refusals.
#pragma once

#include <string_view>

namespace tl::share {

// The sharing service's package, its reload, and the mode its file is kept
// at: it holds the share users' passwords in clear.
inline constexpr std::string_view kPackage = "cordashe";
inline constexpr std::string_view kReload = "/etc/init.d/cordashe reload";
inline constexpr unsigned kPackageFileMode = 0600;

inline constexpr std::string_view kParamMissing = "param missing";
inline constexpr std::string_view kInvalidPath = "invalid path";
inline constexpr std::string_view kInvalidUser = "invalid user";
inline constexpr std::string_view kInvalidUsername = "invalid username";
inline constexpr std::string_view kInvalidPassword = "invalid password";
inline constexpr std::string_view kInvalidPort = "invalid port";
inline constexpr std::string_view kInvalidWorkgroup = "invalid workgroup";
inline constexpr std::string_view kInvalidDescription = "invalid description";

// Share and user names: a lower-case ASCII letter, then lower-case letters,
// digits, "_" and "-" (^[a-z][a-z0-9_-]*$).
bool ValidShareName(std::string_view name);

}  // namespace tl::share
