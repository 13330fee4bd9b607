// The process's UCI tree, each package re-read with force before it is read.
#include "netbasics/config_reader.h"
#include "uci/uci.h"

namespace tl::netbasics {
namespace {

class SystemConfigReader final : public ConfigReader {
 public:
  std::vector<std::string> Values(std::string_view package, std::string_view section,
                                  std::string_view option) override {
    if (!uci::LoadConfig(package, true)) return {};
    return uci::Get(package, section, option).first;
  }
  std::vector<std::string> Sections(std::string_view package, std::string_view type) override {
    if (!uci::LoadConfig(package, true)) return {};
    return uci::GetSections(package, type).first;
  }
};

}  // namespace

std::shared_ptr<ConfigReader> NewSystemConfigReader() { return std::make_shared<SystemConfigReader>(); }

}  // namespace tl::netbasics
