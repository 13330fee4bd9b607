// The SMART area's default stores: /dev, smartctl and the parted reader
// (storage/smart.h), /etc/smartd.conf and the daemon's init script.
#include <algorithm>
#include <filesystem>

#include "core/atomic_file.h"
#include "core/no_destroy.h"
#include "core/temp_sweep.h"
#include "logger/logger.h"
#include "modules/smart/ports.h"
#include "pkg/app_installed.h"
#include "storage/parted_info.h"
#include "storage/smart.h"

namespace tl::smart {
namespace {

// The device list's reads run under the same limit as the information read:
// one hung disk must not hang the pages that list disks.
constexpr unsigned kScanTimeoutSeconds = storage::kSmartInfoTimeoutSeconds;

// The inventory over the live system: it lists /dev, runs smartctl's scan through the shared
// runner, and reads each disk through storage with the parted options.
class SystemInventoryStore final : public InventoryStore {
 public:
  SystemInventoryStore(std::shared_ptr<ports::CommandRunner> runner, storage::SystemPartedStoreOptions parted)
      : runner_(std::move(runner)), parted_(std::move(parted)) {}

  std::vector<std::string> DeviceNames(const Context&) override {
    std::vector<std::string> names;
    std::error_code ec;
    // Errors come back through ec rather than as exceptions. A failure at the open or at any step
    // ends the loop, and then every gathered name is dropped.
    for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) return {};
    // Sorted by byte order, so "mmcblk0" comes before "nvme0n1" and "sda".
    std::ranges::sort(names);
    return names;
  }
  Result<storage::SmartInfo> Info(const Context&, std::string_view name) override {
    return storage::get_smart_info(*runner_, parted_, name);
  }
  Result<std::string> Scan(const Context& ctx) override {
    // One shell line under the scan limit. A failed status is returned as the error and the output
    // is dropped.
    ports::CommandResult r = runner_->Batch(ctx, {"smartctl --scan"}, kScanTimeoutSeconds);
    if (!r.status) return Fail(r.status.error());
    return std::move(r.out);
  }

 private:
  std::shared_ptr<ports::CommandRunner> runner_;
  storage::SystemPartedStoreOptions parted_;
};

// Its disk list is InventoryService::List over the same inventory object, so a reload sees exactly
// the disks the list page shows.
class SystemConfigStore final : public ConfigStore {
 public:
  SystemConfigStore(std::shared_ptr<ports::CommandRunner> runner, std::shared_ptr<InventoryStore> inventory)
      : runner_(std::move(runner)), inventory_(std::move(inventory)) {}

  Result<FileLock> Lock() override { return LockFileExclusive(std::string(kSmartdConfLockPath)); }
  Result<storage::SmartConfig> Read(const Context&) override { return storage::SmartGetConfig(); }
  Status Write(const std::string& text) override { return WriteSmartdConf(std::string(storage::kSmartdConfPath), text); }
  bool Running() override { return pkg::CheckAppIsRunning("smartd"); }
  // The init script's outcome is discarded, so a failed start or stop goes unreported.
  void Service(const Context& ctx, std::string_view verb) override {
    (void)runner_->Run(ctx, {std::string(kSmartdInitScript), std::string(verb)});
  }
  Result<std::vector<storage::SmartInfo>> Disks(const Context& ctx) override {
    auto list = InventoryService(*inventory_).List(ctx);
    if (!list) return Fail(list.error());
    // A reply without a result counts as no disks, not as a failure.
    return list->result ? std::move(list->result->disks) : std::vector<storage::SmartInfo>{};
  }

 private:
  std::shared_ptr<ports::CommandRunner> runner_;
  std::shared_ptr<InventoryStore> inventory_;
};

// A write killed mid-way leaves its temporary file beside smartd.conf; the
// first write of a later process removes it.
TempSweep& SmartdConfSweep() {
  static NoDestroy<TempSweep> sweep{std::string(kSmartdConfTempPrefix)};
  return sweep.value;
}

}  // namespace

Status WriteSmartdConf(const std::string& path, std::string_view text) {
  // The sweep runs before this write makes its own temporary file, so that file is not among those
  // swept.
  SmartdConfSweep().FirstWriteTo(DirOf(path));
  return WriteFileAtomicWith(path, text, {.temp_prefix = kSmartdConfTempPrefix, .mode = 0644});
}

// One runner serves all three stores, and the config store is handed the same inventory instance
// the ports expose.
SmartPorts DefaultSmartPorts() {
  auto runner = ports::NewSystemCommandRunner();
  auto inventory = std::make_shared<SystemInventoryStore>(runner, storage::DefaultPartedStoreOptions());
  auto config = std::make_shared<SystemConfigStore>(runner, inventory);
  return SmartPorts{.runner = std::move(runner), .inventory = std::move(inventory), .config = std::move(config)};
}

void SmartReloadDisks(const SmartPorts& ports) {
  // Only a failed write is logged. A reload that skips, because the file or the list is unreadable
  // or the result is refused, returns success and logs nothing.
  if (Status s = ConfigService(*ports.config).ReloadDisks(Context::Background()); !s) {
    logger::ServiceLog().Warnf("write {}: {}", storage::kSmartdConfPath, s.error().text());
  }
}

}  // namespace tl::smart
