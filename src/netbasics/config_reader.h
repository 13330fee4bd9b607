// Committed UCI configuration as the network basics read it: every read
// re-reads its package from /etc/config first, so it sees what `uci commit`
// wrote and never what is only staged. Tests hand in a map of their own.
//
//   std::shared_ptr<netbasics::ConfigReader> r = netbasics::NewSystemConfigReader();
//   std::vector<std::string> dns = r->Values("network", "wan", "dns");
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tl::netbasics {

class ConfigReader {
 public:
  virtual ~ConfigReader() = default;
  // The option's values in order; empty when the package, the section or
  // the option is missing.
  virtual std::vector<std::string> Values(std::string_view package, std::string_view section,
                                          std::string_view option) = 0;
  // The sections of a type in file order, unnamed ones by their "@type[N]"
  // selector; empty when the package cannot be read.
  virtual std::vector<std::string> Sections(std::string_view package, std::string_view type) = 0;
};

// The last value; "" when there is none.
std::string LastValue(ConfigReader& r, std::string_view package, std::string_view section, std::string_view option);

// Over the process's UCI tree.
std::shared_ptr<ConfigReader> NewSystemConfigReader();

}  // namespace tl::netbasics
