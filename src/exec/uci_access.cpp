/*
 * Reads UCI sections and list options from the shared tree after reloading the package from disk.
 * ListOption's load and get steps sit in replaceable hooks that tests can swap.
 */
#include "exec/uci_access.h"

#include <algorithm>

#include "uci/uci.h"

namespace tl::exec {

Replaceable<Status(std::string_view, bool)> ListOptionLoad(
    [](std::string_view package, bool force) { return uci::LoadConfig(package, force); });

Replaceable<std::pair<std::vector<std::string>, bool>(std::string_view, std::string_view, std::string_view)>
    ListOptionGet([](std::string_view package, std::string_view section, std::string_view option) {
      return uci::Get(package, section, option);
    });

bool haveUciSection(std::string_view package, std::string_view type, std::string_view name) {
  (void)uci::LoadConfig(package, true);  // on failure the copy in memory is used
  auto [names, found] = uci::GetSections(package, type);
  // A type with no sections answers false before any name is compared.
  if (!found) return false;
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> ListOption(std::string_view package, std::string_view section, std::string_view option) {
  // A failed load returns empty. Get's found flag is dropped, so a missing option and an empty one
  // look the same.
  if (!ListOptionLoad(package, true)) return {};
  return ListOptionGet(package, section, option).first;
}

}  // namespace tl::exec
