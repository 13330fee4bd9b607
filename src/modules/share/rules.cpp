/*
 * Checks share and user names byte by byte against the lower-case pattern declared in rules.h.
 */
#include "modules/share/rules.h"

namespace tl::share {

bool ValidShareName(std::string_view name) {
  // An empty name or one starting outside a-z fails at once, so "1abc" is refused while "a-1"
  // passes.
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tl::share
