// What the router knows of its disks' SMART state, below the areas because
// every view that lists disks reads it: the parser of `smartctl`'s
// information output and the reader of one disk (get_smart_info), the reader
// of the monitoring daemon's configuration (SmartGetConfig, ParseSmartConfig),
// and the disk status list's SMART reader over both.
//
//   auto info = storage::get_smart_info(*runner, storage::DefaultPartedStoreOptions(), "sda");
//   auto cfg = storage::SmartGetConfig();   // "smartd.conf文件不存在" without the file
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "ports/command_runner.h"
#include "storage/disk_status.h"
#include "storage/parted_info.h"
#include "storage/smart_records.h"

namespace tl::storage {

// The daemon's configuration file, the only store of its settings.
inline constexpr std::string_view kSmartdConfPath = "/etc/smartd.conf";
inline constexpr std::string_view kSmartdConfMissing = "smartd.conf文件不存在";
// The information read of one disk runs on a context no request cancels; a
// disk that hangs must not hang every page that lists disks.
inline constexpr unsigned kSmartInfoTimeoutSeconds = 10;

// smartctl's "-H -A -i -f brief" output over a record that already holds the
// disk's name, path, model and size. Sections start at "=== START OF ...
// SECTION ===" lines; the information section ends at its first line that is
// not "key: value". Output without sections (a sleeping disk) leaves the
// record as it was.
SmartInfo ParseSmartctlInfo(std::string_view output, SmartInfo start);

// One disk: the parted reader's record, then
// "smartctl -H -A -i -n standby -f brief /dev/<name>" (a sleeping disk stays
// asleep) on a background context under `timeout_seconds`; what it printed
// before a time-out is parsed all the same. Its exit status is not examined.
// Only the parted reader's error fails it.
Result<SmartInfo> get_smart_info(ports::CommandRunner& runner, const SystemPartedStoreOptions& parted,
                                 std::string_view name, unsigned timeout_seconds = kSmartInfoTimeoutSeconds);

// The configuration file's text as a record; `running` (whether smartd runs
// now) decides the switch when the file has no "# smartd state" line. Every
// pattern runs over the whole text, so commented lines count too.
SmartConfig ParseSmartConfig(std::string_view text, bool running);

// Reads `path` (a read error counts as an empty text) and whether smartd
// runs. Fails only when the file cannot be accessed.
Result<SmartConfig> SmartGetConfig(const std::string& path = std::string(kSmartdConfPath));
// The same, asking whether smartd runs once per request that carries a memo
// (the file is read at every call).
Result<SmartConfig> SmartGetConfig(const Context& ctx, const std::string& path = std::string(kSmartdConfPath));

// The status list's SMART reader: the configuration file and each disk's
// health from the drive's own report (no partition read).
class SystemSmartReader final : public SMARTReader {
 public:
  SystemSmartReader(std::shared_ptr<ports::CommandRunner> runner, SystemPartedStoreOptions parted)
      : runner_(std::move(runner)), parted_(std::move(parted)) {}
  Result<std::optional<SmartMonitoring>> Config(const Context& ctx) override;
  Result<std::string> Health(const Context& ctx, std::string_view disk_name) override;

 private:
  std::shared_ptr<ports::CommandRunner> runner_;
  SystemPartedStoreOptions parted_;
};

}  // namespace tl::storage
