// The LAN device inventory: one record per device, merged from the
// observation sources, enriched with vendor, classification, icon and the
// user's profile. Devices seen earlier in this boot stay listed as offline
// through a history file in /tmp; devices added by MAC before they were ever
// seen are listed as "never_seen". Lists are cached for 10 s and at most one
// refresh runs at a time, shared by every caller that arrives meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "devices/classifier.h"
#include "devices/device_icons.h"
#include "devices/device_profile_store.h"
#include "devices/device_inventory_merge.h"
#include "devices/device_inventory_records.h"
#include "devices/device_sources.h"
#include "json/envelope.h"
#include "json/json.h"

namespace tl::devices {

inline constexpr std::string_view kDeviceHistoryPath = "/tmp/tessalune-device-inventory-v2.json";
inline constexpr std::string_view kManualDevicesPath = "/etc/tessalune/manual-devices.json";
inline constexpr std::string_view kBootIDPath = "/proc/sys/kernel/random/boot_id";
inline constexpr int64_t kDeviceInventoryLimit = 2048;
inline constexpr std::chrono::seconds kDeviceInventoryCacheTTL{10};
inline constexpr std::chrono::seconds kHistoryPersistInterval{600};
inline constexpr std::chrono::seconds kDeviceInventoryRefreshAhead{8};

// Health reasons the module adds to those of the sources.
inline constexpr const char* kReasonProfileStore = "device_profile_store_invalid";
inline constexpr const char* kReasonCapacity = "inventory_capacity_reached";
inline constexpr const char* kReasonHistoryPersist = "history_persist_failed";

// /proc/sys/kernel/random/boot_id trimmed, or "unknown".
std::string ReadDeviceInventoryBootID(const std::string& path = std::string(kBootIDPath));

using InventoryList = std::shared_ptr<const DeviceInventoryResponse>;

// Carried by the error a waiter gets after a failed refresh: the list that was
// cached before it, if any.
struct PreviousInventoryDetail : ErrorDetail {
  explicit PreviousInventoryDetail(InventoryList l) : list(std::move(l)) {}
  InventoryList list;
};

// How device traffic, groups and the other readers see the inventory.
class DeviceInventorySnapshotter {
 public:
  virtual ~DeviceInventorySnapshotter() = default;
  virtual Result<InventoryList> Snapshot(const Context& ctx) = 0;
};

struct DeviceInventoryOptions {
  std::shared_ptr<DeviceInventorySource> source;
  std::shared_ptr<const DeviceClassifierInterface> classifier;
  std::shared_ptr<DeviceClassificationOverrideStore> profiles;
  // Vendor of a MAC ("" when unknown); may wait for the vendor table.
  std::function<std::string(std::string_view mac)> vendor;
  std::string history_path = std::string(kDeviceHistoryPath);
  std::string manual_path = std::string(kManualDevicesPath);
  std::string boot_id;
  Clock clock;
  int64_t limit = kDeviceInventoryLimit;
  std::chrono::milliseconds cache_ttl = kDeviceInventoryCacheTTL;
  // When set (the router's module: kDeviceInventoryRefreshAhead), a Snapshot
  // that meets a list at least this old, and younger than the cache time, is
  // served from it and starts one refresh in the background, so a list in use
  // is renewed before it runs out and callers do not wait for the sources.
  std::chrono::milliseconds refresh_ahead{0};
  PersistFn persist_manual = WriteFileAtomic;
  PersistFn persist_history = WriteFileAtomic;
};

class DeviceInventoryModule final : public DeviceInventorySnapshotter {
 public:
  explicit DeviceInventoryModule(DeviceInventoryOptions opts);
  // Cancels a refresh running in the background and waits for it.
  ~DeviceInventoryModule() override;
  DeviceInventoryModule(const DeviceInventoryModule&) = delete;
  DeviceInventoryModule& operator=(const DeviceInventoryModule&) = delete;

  // The current list, from the cache or a refresh. The list is shared and
  // never changes after it is published. Errors: "device inventory source is
  // unavailable" and the caller's context error; a waiter of a failed refresh
  // gets that refresh's error with PreviousInventoryDetail attached. Where
  // the caller may not wait (core/no_wait.h) only a cached list is served;
  // anything else fails with WouldWait().
  Result<InventoryList> Snapshot(const Context& ctx) override;
  // Drops the cached list; a refresh in flight still stores its result.
  void Invalidate();
  // Records a device by MAC (and an optional alias) and returns a fresh list.
  Result<InventoryList> AddManual(const Context& ctx, const DeviceInventoryAddRequest* req);
  DeviceInventoryRuntimeDiagnostics Diagnostics();
  // Callers waiting for the refresh in flight (tests use it to line up).
  int Waiting();

  const std::shared_ptr<DeviceClassificationOverrideStore>& profiles() const { return opts_.profiles; }

 private:
  struct RefreshSignal {
    bool done = false;
    InventoryList list;
    std::optional<Error> err;
  };

  SysTime CurrentTime() const;
  int64_t DeviceLimit() const;
  Result<InventoryList> RefreshSnapshot(const Context& ctx);
  // Publishes a refresh's outcome under cache_mu_ and ends its signal.
  void LandRefreshLocked(const std::shared_ptr<RefreshSignal>& sig, const Result<InventoryList>& res);
  void StartRefreshAheadLocked();
  void LoadHistoryLocked();
  Status PersistHistoryLocked(SysTime now);
  Result<ManualDeviceDocument> ReadManualDocument(bool strict) const;

  DeviceInventoryOptions opts_;

  std::mutex mu_;  // history, manual file, the whole build phase of a refresh
  bool loaded_ = false;
  DeviceInventoryHistory history_;
  // The history as last written or loaded: a refresh compares with it
  // before anything is encoded.
  std::optional<DeviceInventoryHistory> persisted_;
  std::optional<SysTime> last_persist_at_;

  std::mutex cache_mu_;  // the cache fields; never held with mu_
  std::condition_variable_any cache_cv_;
  InventoryList cached_;
  std::optional<SysTime> cached_at_;
  std::shared_ptr<RefreshSignal> refreshing_;
  std::optional<Error> refresh_err_;
  int waiting_ = 0;
  int background_ = 0;  // refreshes running ahead
  const Context stop_ = Context::WithCancel(Context::Background());
};

// Diagnostics of a module that may be absent: "historyLimit" 2048 and zeros.
DeviceInventoryRuntimeDiagnostics DeviceInventoryDiagnostics(DeviceInventoryModule* m);

// Wired for the router: the system source, the rule classifier, the profile
// store on its real paths, the vendor table, boot id read now; Wi-Fi
// associations through the given selector.
std::shared_ptr<DeviceInventoryModule> NewDeviceInventoryModule(WifiSelector select_wifi);

}  // namespace tl::devices
