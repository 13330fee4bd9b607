/*
 * Turns smartctl's brief report into a SmartInfo with a section state: key-value lines in the
 * information section, attribute rows or key-value lines in the data section, and the
 * overall-health line anywhere in data. get_smart_info seeds the record from the parted reader
 * first, while SystemSmartReader::Health parses into an empty record. ParseSmartConfig runs
 * whole-text patterns over smartd.conf for the switch, the device limits and the test schedules,
 * and SmartGetConfig feeds it the file and a memoized process check.
 */
#include "storage/smart.h"

#include "core/read_file.h"
#include "core/request_memo.h"
#include "core/text.h"
#include "exec/shell.h"
#include "pkg/app_installed.h"
#include "pkg/path_pattern.h"

namespace tl::storage {
namespace {

// Where the line walk is: kNone before the first header, after the information section ends, and
// until a recognized header follows.
enum class Section { kNone, kInformation, kData };

constexpr std::string_view kHeader = R"(^=== START OF (.*) SECTION ===)";
// The lazy key stops at the first colon followed by whitespace: "Serial Number:    X1" gives key
// "Serial Number" and value "X1".
constexpr std::string_view kKeyValue = R"(^(.+?):\s+(.+))";
// Captures the row's ID and the fifth digit-or-dash column after the flags: "194
// Temperature_Celsius -O---K 100 100 000 - 36 (Min/Max 20/45)" gives "194" and "36", which
// ApplyKey turns into "36°C".
constexpr std::string_view kAttributeRow =
    R"(^([0-9 ]+)\s+[^ ]+\s+[POSRCK-]+\s+[0-9-]+\s+[0-9-]+\s+[0-9-]+\s+[0-9-]+\s+([0-9-]+))";
constexpr std::string_view kOverallHealth = R"(.+overall-health.+: (.+))";

// Unknown keys are ignored, and a key seen again overwrites the earlier value. Power mode and
// temperature are the exception: they keep the old value when the new one has no word or no
// digits.
void ApplyKey(SmartInfo& info, std::string_view key, const std::string& value) {
  if (key == "Power mode is" || key == "Power mode was") {
    auto m = pkg::matchStringOnce(value, R"((\S+))");
    if (!m.empty()) info.status = m[1];
  } else if (key == "Serial Number") {
    info.serial = value;
  } else if (key == "Rotation Rate") {
    info.rota_rate = value;
  } else if (key == "SATA Version is") {
    info.sata_ver = value;
  } else if (key == "NVMe Version") {
    info.nvme_ver = value;
  } else if (key == "194" || key == "Temperature") {
    auto m = pkg::matchStringOnce(value, R"((\d+))");
    if (!m.empty()) info.temp = m[1] + "°C";
  }
}

// The first overall-health line of the data section wins.
void TakeHealth(SmartInfo& info, std::string_view line) {
  if (!info.health.empty()) return;
  auto m = pkg::matchStringOnce(line, kOverallHealth);
  if (!m.empty()) info.health = m[1];
}

}  // namespace

SmartInfo ParseSmartctlInfo(std::string_view output, SmartInfo info) {
  Section section = Section::kNone;
  for (std::string_view line : SplitLines(output)) {
    // A header that names neither section leaves the current section as it was.
    if (auto h = pkg::matchStringOnce(line, kHeader); !h.empty()) {
      if (h[1].find("INFORMATION") != std::string::npos) {
        section = Section::kInformation;
      } else if (h[1].find("SMART DATA") != std::string::npos) {
        section = Section::kData;
      }
      continue;
    }
    std::vector<std::string> m;
    // NVMe drives print key-value pairs in the data section too; this only works when their
    // information section, which sets nvme_ver, came first.
    if (section == Section::kInformation || (section == Section::kData && !info.nvme_ver.empty())) {
      m = pkg::matchStringOnce(line, kKeyValue);
    } else if (section == Section::kData) {
      m = pkg::matchStringOnce(line, kAttributeRow);
      // Trimmed so a space-padded ID still equals "194".
      if (!m.empty()) m[1] = std::string(TrimSpace(m[1]));
    }
    // Checked on every data line, including those that match neither pattern.
    if (section == Section::kData) TakeHealth(info, line);
    if (m.empty()) {
      // A non-matching data line, unlike one in the information section, keeps the section open.
      if (section == Section::kInformation) section = Section::kNone;
      continue;
    }
    ApplyKey(info, m[1], m[2]);
  }
  return info;
}

namespace {

// The drive's own report over a start record; the health needs no start.
SmartInfo ReadSmartctl(ports::CommandRunner& runner, const Context& ctx, std::string_view name,
                       unsigned timeout_seconds, SmartInfo start) {
  // The name is shell-quoted so it reaches smartctl as one argument.
  ports::CommandResult r =
      runner.Batch(ctx, {"smartctl -H -A -i -n standby -f brief /dev/" + exec::ShellQuote(name)}, timeout_seconds);
  return ParseSmartctlInfo(TrimLineFeeds(r.out), std::move(start));
}

}  // namespace

Result<SmartInfo> get_smart_info(ports::CommandRunner& runner, const SystemPartedStoreOptions& parted,
                                 std::string_view name, unsigned timeout_seconds) {
  // As get_parted_info: a client that goes away cancels nothing.
  const Context ctx = Context::Background();
  SystemPartedStore store(runner, parted);
  auto disk = PartedInfoService(store).Read(ctx, name, false);
  if (!disk) return Fail(disk.error());
  // The parted record supplies identity and size; smartctl's keys are added on top of it.
  SmartInfo start{.model = disk->vender_model, .name = disk->name, .path = disk->path, .size_str = disk->size};
  return ReadSmartctl(runner, ctx, name, timeout_seconds, std::move(start));
}

SmartConfig ParseSmartConfig(std::string_view text, bool running) {
  SmartConfig cfg;
  // Without a DEFAULT -n line the power mode reads as standby.
  SmartConfigGlobal global{.enable = running, .powermode = "standby"};
  // A "# smartd state" line overrides whether the daemon is running now.
  if (auto m = pkg::matchStringOnce(text, "# smartd state (true|false)"); !m.empty()) global.enable = m[1] == "true";
  if (auto m = pkg::matchStringOnce(text, R"(DEFAULT -n (\w+))"); !m.empty()) global.powermode = m[1];
  cfg.global = global;
  // "/dev/sda -W 4,40,45" gives device_path "/dev/sda", tmp_diff 4 and tmp_max 45; the middle
  // number is dropped.
  for (const auto& m : pkg::matchAllWithStr(text, R"((/dev/\w+) -W (\d+),\d+,(\d+))")) {
    // Digits only, so these parse; a number beyond 64 bits reads as 0.
    cfg.devices.push_back({.device_path = m[1],
                           .tmp_diff = ParseDecimalInt64(m[2]).value_or(0),
                           .tmp_max = ParseDecimalInt64(m[3]).value_or(0)});
  }
  // A field made only of dots means every value and becomes "*".
  auto every = [](const std::string& field, std::string_view dots) { return field == dots ? "*" : field; };
  for (const auto& m :
       pkg::matchAllWithStr(text, R"((/dev/\w+) -a -s (\w)/([\d.]{2})/([\d.]{2})/([\d.])/([\d.]{2}))")) {
    std::string type;
    // Any other letter leaves type empty, which to_json omits.
    if (m[2] == "S") type = "short";
    if (m[2] == "L") type = "long";
    if (m[2] == "O") type = "offline";
    if (m[2] == "C") type = "conveyance";
    cfg.tasks.push_back({.day_per_month = every(m[4], ".."),
                         .day_per_week = every(m[5], "."),
                         .device_path = m[1],
                         .hour = every(m[6], ".."),
                         .month = every(m[3], ".."),
                         .type = std::move(type)});
  }
  return cfg;
}

Result<SmartConfig> SmartGetConfig(const std::string& path) { return SmartGetConfig(Context::Background(), path); }

Result<SmartConfig> SmartGetConfig(const Context& ctx, const std::string& path) {
  // Only the access check fails; a read error after it yields the defaults of an empty text.
  if (!pkg::canAccessPath(path)) return Fail(std::string(kSmartdConfMissing));
  std::string text = ReadFile(path).value_or("");
  // A disk list asks this for every disk: the process check once.
  bool running = ReadOncePerRequest<bool>(ctx, "pgrep smartd", [] { return pkg::CheckAppIsRunning("smartd"); });
  return ParseSmartConfig(text, running);
}

Result<std::optional<SmartMonitoring>> SystemSmartReader::Config(const Context& ctx) {
  auto cfg = SmartGetConfig(ctx);
  if (!cfg) return Fail(cfg.error());
  // Only the -W devices are listed, in file order; the tasks play no part.
  SmartMonitoring out{.enable = cfg->global && cfg->global->enable, .device_paths = {}};
  for (const auto& d : cfg->devices) out.device_paths.push_back(d.device_path);
  return std::optional<SmartMonitoring>(std::move(out));
}

// The request context is ignored in favour of a background context, which leaves the time-out as
// the only bound.
Result<std::string> SystemSmartReader::Health(const Context&, std::string_view disk_name) {
  // A disk listing asks this per watched disk: the drive's report alone, not
  // the partition read that the SMART page's own list adds to it.
  return ReadSmartctl(*runner_, Context::Background(), disk_name, kSmartInfoTimeoutSeconds, {}).health;
}

}  // namespace tl::storage
