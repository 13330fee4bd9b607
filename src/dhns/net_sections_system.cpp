// The section reader over a UCI tree.
#include "dhns/net_sections.h"
#include "uci/uci.h"

namespace tl::dhns {

// Without a private tree the call goes to the process-wide uci functions, so it sees whatever the
// process last loaded; Sections chooses the same way.
std::pair<std::string, bool> UciTreeReader::Last(std::string_view package, std::string_view section,
                                                 std::string_view option) {
  return tree_ ? tree_->GetLast(package, section, option) : uci::GetLast(package, section, option);
}

std::pair<std::vector<std::string>, bool> UciTreeReader::Sections(std::string_view package, std::string_view type) {
  return tree_ ? tree_->GetSections(package, type) : uci::GetSections(package, type);
}

SectionReader& ProcessTreeReader() {
  // One function-local static serves every caller, built once on first use.
  static UciTreeReader reader;  // stateless
  return reader;
}

}  // namespace tl::dhns
