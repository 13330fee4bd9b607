// JSON forms of OptionType. The raw text is compared as it stands, so only
// the exact spellings are accepted (no escapes, no case folding).
#include <cstdio>

#include "uci/uci.h"

namespace tl::uci {

Result<std::string> MarshalOptionType(OptionType t) {
  switch (t) {
    case OptionType::kOption: return std::string("\"option\"");
    case OptionType::kList: return std::string("\"list\"");
  }
  // Lower-case hex, at least two digits, the sign in front.
  const int v = static_cast<int>(t);
  char buf[32];
  if (v < 0) {
    std::snprintf(buf, sizeof buf, "-%x", -static_cast<unsigned>(v));
  } else {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(v));
  }
  return Fail(NewErrUnknownOptionType(std::string("!OptionType(") + buf + ")"));
}

Result<OptionType> UnmarshalOptionType(std::string_view raw) {
  if (raw == "\"option\"" || raw == "null" || raw.empty()) return OptionType::kOption;
  if (raw == "\"list\"") return OptionType::kList;
  return Fail(NewErrUnknownOptionType(std::string(raw)));
}

}  // namespace tl::uci
