// CPU temperature sources and the one-time choice among them. Paths are read
// under a root directory ("" on the router) so tests can lay a fake /sys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace tl::thermal {

// Whole degrees Celsius.
class Getter {
 public:
  virtual ~Getter() = default;
  virtual Result<int64_t> CPUTemperature() = 0;
  // What the source reads, for logs and tests: "zone thermal_zone0", "hwmon 1 2", "autocore".
  virtual std::string Describe() const = 0;
};

// Line feeds trimmed at both ends, decimal integer (unparsable counts as 0),
// divided by 1000 toward zero.
int64_t ParseMilliCelsius(std::string_view text);

Result<int64_t> ReadZoneTemperature(const std::string& root, const std::string& zone);
Result<int64_t> ReadHwmonTemperature(const std::string& root, int hwmon, int temp_idx);
// thermal_zone0..7: first matching zone whose temperature reads, else the last
// matching zone, else "".
std::string DetectZone(const std::string& root);

// Runs one shell command and returns its standard output.
using ShellOutput = std::function<Result<std::string>(const std::string& command)>;

std::unique_ptr<Getter> NewZoneTemperature(std::string root, std::string zone);
std::unique_ptr<Getter> NewHwmonTemperature(std::string root, int hwmon, int temp_idx);
std::unique_ptr<Getter> NewAutocoreTemperature(ShellOutput shell);

struct Choice {
  std::unique_ptr<Getter> source;
  // The debug lines the choice writes on the "service" facility, in order.
  std::vector<std::string> debug_lines;
};

// The source choice made once when the back end is built.
Choice ChooseSource(const std::string& root, ShellOutput shell);

}  // namespace tl::thermal
