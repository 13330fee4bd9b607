// The LAN control operations on one device's classification and profile:
// read them, set or clear the category override, patch or reset the profile.
// Both modules change the profile store the inventory holds (never a second
// store on the same file) and answer with the device as the inventory shows
// it afterwards. Every refusal or failure comes back inside the reply as a
// DevicePolicyError, never as an error of the call; neither module records
// an audit event.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "devices/classifier.h"
#include "devices/device_icons.h"
#include "devices/device_inventory.h"
#include "devices/device_profile_records.h"
#include "devices/device_profile_store.h"
#include "journal/task_journal.h"

namespace tl::devices {

// ---- shared pieces ----

// The profile store map a device's profile lives in: "boot" exactly when
// its identity's scope is "boot", else "persistent".
std::string ProfileScopeOf(const DeviceInventoryItem& device);

// The request check of a profile change; the error text is the reply's
// message ("unsupported device profile action", "at least one profile field
// is required", the store's own field checks ...).
Status ValidateDeviceProfileMutation(const DeviceProfileApplyRequest& req);

// ---- the modules ----

class DeviceClassificationModule {
 public:
  // inventory may be null: every call then answers "not_found".
  explicit DeviceClassificationModule(std::shared_ptr<DeviceInventoryModule> inventory);

  // The device's classification and override, or "not_found".
  DeviceClassificationResponse Get(const Context& ctx, std::string_view device_id);
  // "set" a category override (one of the eleven categories) or "reset" it,
  // in the device's scope. Refusals in this order: "deviceId is required",
  // "not_found", "classification override store is unavailable",
  // "invalid device category" / "action must be set or reset", the store's
  // error ("write_failed"). No lock and no journal: the store serialises.
  DeviceClassificationResponse Apply(const Context& ctx, const DeviceClassificationApplyRequest& req);

 private:
  std::shared_ptr<DeviceInventoryModule> inventory_;
};

class DeviceProfileModule {
 public:
  // journal null: an in-memory journal of the module's own. The service
  // passes its one shared journal, so profile changes are journalled with
  // every other task.
  DeviceProfileModule(std::shared_ptr<DeviceInventoryModule> inventory,
                      std::shared_ptr<journal::TaskTransactionJournal> journal);

  // The device's profile; "not_found" or "read_failed". Takes no lock.
  DeviceProfileResponse Get(const Context& ctx, std::string_view device_id);
  // A staged change as task "profile" under the request's idempotency key,
  // with the module's mutex held from the first check to the reply:
  // validate, Begin (replay / conflict), "apply" (store change; a failure is
  // "rolled_back" with the store's text hidden), "verify" (inventory
  // invalidated, device and stored record read back; a failure is
  // "recovery_required"), then "committed" or "unchanged".
  DeviceProfileResponse Apply(const Context& ctx, const DeviceProfileApplyRequest& req);

  const std::shared_ptr<journal::TaskTransactionJournal>& journal() const { return journal_; }

 private:
  std::mutex mu_;  // held for a whole Apply: one profile change at a time
  std::shared_ptr<DeviceInventoryModule> inventory_;
  std::shared_ptr<journal::TaskTransactionJournal> journal_;
};

// The success reply of a profile read or change.
DeviceProfileResponse DeviceProfileSuccess(const DeviceInventoryItem& device, bool changed,
                                           const DeviceProfileRecord& record);

std::shared_ptr<DeviceClassificationModule> NewDeviceClassificationModule(
    std::shared_ptr<DeviceInventoryModule> inventory);
std::shared_ptr<DeviceProfileModule> NewDeviceProfileModule(std::shared_ptr<DeviceInventoryModule> inventory,
                                                            std::shared_ptr<journal::TaskTransactionJournal> journal);

}  // namespace tl::devices
