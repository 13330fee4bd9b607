// The records of the device classification and profile operations: what the
// LAN control routes decode and what the modules answer.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "devices/device_records.h"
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

// The envelope's keys (left out when empty), then "result" (always set by
// the module).
using DeviceClassificationResponse = json::ResultReply<DeviceClassificationResult>;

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

// The envelope's keys (left out when empty), then "result" (always set by
// the module).
using DeviceProfileResponse = json::ResultReply<DeviceProfileResult>;

}  // namespace tl::devices
