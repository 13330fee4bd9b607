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
#include "devices/device_profile_store.h"
#include "journal/task_journal.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"

namespace tl::devices {

// ---- requests ----

// "deviceId", "action" ("set" or "reset"), "category" (for "set").
struct DeviceClassificationApplyRequest {
  std::string device_id;
  std::string action;
  std::string category;
};
Status FromJSON(const json::Value& v, DeviceClassificationApplyRequest& r);

// "deviceId", "idempotencyKey", "action" ("patch", "reset", "reset_icon",
// "reset_brand", "reset_category") and five optional texts that keep absent
// (left alone) apart from present "" (cleared).
struct DeviceProfileApplyRequest {
  std::string device_id;
  std::string idempotency_key;
  std::string action;
  std::optional<std::string> alias;
  std::optional<std::string> brand;
  std::optional<std::string> category;
  std::optional<std::string> icon_mode;
  std::optional<std::string> icon_key;
};
// The journal payload: keys in declaration order, an empty "idempotencyKey"
// and absent optional texts left out, present ones written even when empty.
// Deterministic, so a replay after a restart fingerprints the same.
void to_json(json::Value& v, const DeviceProfileApplyRequest& r);
Status FromJSON(const json::Value& v, DeviceProfileApplyRequest& r);

// ---- replies ----

// "active" (the classification's source is "manual", also for a brand-only
// profile), "category" (left out when empty), "scope" ("boot" or
// "persistent").
struct DeviceClassificationOverride {
  bool active = false;
  std::string category;
  std::string scope;
};
void to_json(json::Value& v, const DeviceClassificationOverride& r);

// "deviceId" and "changed" always written; "classification", "override" and
// "error" left out when absent.
struct DeviceClassificationResult {
  std::string device_id;
  std::optional<DeviceClassification> classification;
  std::optional<DeviceClassificationOverride> override_;
  bool changed = false;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const DeviceClassificationResult& r);

// The envelope's keys (left out when empty), then "result".
struct DeviceClassificationResponse {
  json::JSONResponse envelope;
  DeviceClassificationResult result;
};
void to_json(json::Value& v, const DeviceClassificationResponse& r);

// "deviceId"; "alias" (the display name when it differs from the host name;
// left out when empty); "originalHostname" (left out when empty); "scope";
// "classification" (as the inventory shows it, profile overrides included);
// "manualBrand" and "manualCategory" (the stored record's; left out when
// empty); "icon".
struct DeviceProfile {
  std::string device_id;
  std::string alias;
  std::string original_hostname;
  std::string scope;
  DeviceClassification classification;
  std::string manual_brand;
  std::string manual_category;
  DeviceIconVisual icon;
};
void to_json(json::Value& v, const DeviceProfile& r);

// "profile" (left out when absent), "changed" (always), "error" and
// "transaction" (left out when absent).
struct DeviceProfileResult {
  std::optional<DeviceProfile> profile;
  bool changed = false;
  std::optional<models::DevicePolicyError> error;
  std::optional<models::TaskTransaction> transaction;
};
void to_json(json::Value& v, const DeviceProfileResult& r);

struct DeviceProfileResponse {
  json::JSONResponse envelope;
  DeviceProfileResult result;
};
void to_json(json::Value& v, const DeviceProfileResponse& r);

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
