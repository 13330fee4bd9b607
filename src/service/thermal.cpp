/*
 * Provides three temperature getters. One reads a thermal zone file, one reads an hwmon input
 * file, and one parses the output of /sbin/cpuinfo. Zone and hwmon files hold integer
 * millidegrees, which ParseMilliCelsius converts. ChooseSource probes under root once and picks
 * the first that applies: an executable cpuinfo, a CPU-like thermal zone, an hwmon chip with a
 * known name, hwmon1 temp1, and finally thermal_zone0. Because the last step is unconditional, the
 * choice always holds a source. Each step appends its debug line.
 */
#include "service/thermal.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/read_file.h"
#include "core/text.h"

namespace tl::thermal {
namespace {

// True when any listed prefix starts s; an empty list gives false.
bool HasPrefix(std::string_view s, std::initializer_list<std::string_view> ps) {
  for (auto p : ps) {
    if (s.starts_with(p)) return true;
  }
  return false;
}

class ZoneTemperature : public Getter {
 public:
  ZoneTemperature(std::string root, std::string zone) : root_(std::move(root)), zone_(std::move(zone)) {}
  Result<int64_t> CPUTemperature() override { return ReadZoneTemperature(root_, zone_); }
  std::string Describe() const override { return "zone " + zone_; }

 private:
  std::string root_, zone_;
};

class HwmonTemperature : public Getter {
 public:
  HwmonTemperature(std::string root, int hwmon, int idx) : root_(std::move(root)), hwmon_(hwmon), idx_(idx) {}
  Result<int64_t> CPUTemperature() override { return ReadHwmonTemperature(root_, hwmon_, idx_); }
  std::string Describe() const override { return fmt::format("hwmon {} {}", hwmon_, idx_); }

 private:
  std::string root_;
  int hwmon_, idx_;
};

class AutocoreTemperature : public Getter {
 public:
  explicit AutocoreTemperature(ShellOutput shell) : shell_(std::move(shell)) {}
  Result<int64_t> CPUTemperature() override {
    // The pipeline keeps only the first number matched by the temperature pattern.
    auto out = shell_("/sbin/cpuinfo | grep -Eom1 '[ (]\\+?[0-9.]+\xC2\xB0" "C' | head -1 | grep -Eom1 '[0-9.]+'");
    if (!out) return Fail(out.error());
    std::string t(TrimLineFeeds(*out));
    char* end = nullptr;
    // strtod only sets errno on a range error, so errno must be cleared first for the check below
    // to mean anything.
    errno = 0;
    double v = std::strtod(t.c_str(), &end);
    // A shell failure is returned as an error, but output that is empty or unparsable counts as 0
    // degrees.
    if (t.empty() || end != t.c_str() + t.size() || errno != 0 || !std::isfinite(v)) return 0;
    // Truncates toward zero: "45.8" gives 45 and "-3.7" gives -3.
    return static_cast<int64_t>(std::trunc(v));
  }
  std::string Describe() const override { return "autocore"; }

 private:
  ShellOutput shell_;
};

}  // namespace

int64_t ParseMilliCelsius(std::string_view text) {
  std::string_view t = TrimLineFeeds(text);
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole trimmed text must parse, so "42000 C" gives 0.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
  // Integer division truncates toward zero: 42999 gives 42 and -1500 gives -1.
  return v / 1000;
}

Result<int64_t> ReadZoneTemperature(const std::string& root, const std::string& zone) {
  auto data = ReadFile(root + "/sys/class/thermal/" + zone + "/temp");
  if (!data) return Fail(data.error());
  return ParseMilliCelsius(*data);
}

Result<int64_t> ReadHwmonTemperature(const std::string& root, int hwmon, int temp_idx) {
  auto data = ReadFile(fmt::format("{}/sys/class/hwmon/hwmon{}/temp{}_input", root, hwmon, temp_idx));
  if (!data) return Fail(data.error());
  return ParseMilliCelsius(*data);
}

std::string DetectZone(const std::string& root) {
  std::string found;
  // Only zones 0 to 7 are probed, and a zone without a readable type file is skipped.
  for (int n = 0; n <= 7; ++n) {
    std::string zone = fmt::format("thermal_zone{}", n);
    auto type = ReadFile(root + "/sys/class/thermal/" + zone + "/type");
    if (!type) continue;
    // Lowercasing makes the "x86", "cpu" and "soc" matches case-insensitive.
    std::string lower = AsciiLower(*type);
    if (lower.find("x86") == std::string::npos && lower.find("cpu") == std::string::npos &&
        lower.find("soc") == std::string::npos) {
      continue;
    }
    // Set for every matching zone, so if none of them reads, the last match is returned. For
    // example, with unreadable "cpu" zone1 and "soc" zone3, the result is "thermal_zone3".
    found = zone;
    // The first matching zone whose temperature reads ends the search.
    if (ReadZoneTemperature(root, zone)) break;
  }
  return found;
}

std::unique_ptr<Getter> NewZoneTemperature(std::string root, std::string zone) {
  return std::make_unique<ZoneTemperature>(std::move(root), std::move(zone));
}
std::unique_ptr<Getter> NewHwmonTemperature(std::string root, int hwmon, int temp_idx) {
  return std::make_unique<HwmonTemperature>(std::move(root), hwmon, temp_idx);
}
std::unique_ptr<Getter> NewAutocoreTemperature(ShellOutput shell) {
  return std::make_unique<AutocoreTemperature>(std::move(shell));
}

Choice ChooseSource(const std::string& root, ShellOutput shell) {
  Choice c;
  // Only the executable check is made under root; the command itself runs /sbin/cpuinfo by its
  // absolute path.
  if (::access((root + "/sbin/cpuinfo").c_str(), X_OK) == 0) {
    c.debug_lines.push_back("autocoreTemperature");
    c.source = NewAutocoreTemperature(std::move(shell));
    return c;
  }
  // This line is written on every non-cpuinfo path, whatever the actual architecture.
  c.debug_lines.push_back("arch x86_64");
  if (std::string zone = DetectZone(root); !zone.empty()) {
    c.debug_lines.push_back("thermalZoneTemperature " + zone);
    c.source = NewZoneTemperature(root, zone);
    return c;
  }
  for (int i = 0; i <= 4; ++i) {
    auto name_data = ReadFile(fmt::format("{}/sys/class/hwmon/hwmon{}/name", root, i));
    // The scan stops at the first missing hwmon name, so hwmon chips after a gap are never looked
    // at.
    if (!name_data) break;
    std::string name(TrimLineFeeds(*name_data));
    // A chip with one of these names wins at once with its first readable input among temp1 to
    // temp5; if none of them reads, the scan goes on.
    if (HasPrefix(name, {"k8temp", "k10temp", "coretemp", "intel5500"})) {
      bool chosen = false;
      for (int j = 1; j <= 5; ++j) {
        if (ReadHwmonTemperature(root, i, j)) {
          c.debug_lines.push_back(fmt::format("hwmonTemperature {} {} {}", name, i, j));
          c.source = NewHwmonTemperature(root, i, j);
          chosen = true;
          break;
        }
      }
      if (chosen) return c;
    } else if (HasPrefix(name, {"it86", "it87", "via_cputemp"})) {
      if (ReadHwmonTemperature(root, i, 1)) {
        c.debug_lines.push_back(fmt::format("hwmonTemperature candidate {} {} 1", name, i));
        c.source = NewHwmonTemperature(root, i, 1);
      }
    }
  }
  if (c.source) return c;
  // The default is hwmon1 temp1, used only if it reads.
  if (ReadHwmonTemperature(root, 1, 1)) {
    c.debug_lines.push_back("hwmonTemperature default 1 1");
    c.source = NewHwmonTemperature(root, 1, 1);
    return c;
  }
  // This last fallback is chosen without reading it, so it can fail on every later call.
  c.debug_lines.push_back("thermalZoneTemperature default thermal_zone0");
  c.source = NewZoneTemperature(root, "thermal_zone0");
  return c;
}

}  // namespace tl::thermal
