// The records of the bandix-to-native rate-limit migration: the plan that
// classifies every bandix rule, the apply and rollback requests and their
// result. Light: both the rate-limit library and the LAN control area
// include it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/device_policy.h"
#include "models/staged_apply.h"

namespace tl::ratelimit {

// One bandix rule. Keys in this order: "id", "mac", "disposition", "reason"
// (left out when empty), the two byte rates (always written), the two bit
// rates (left out when 0, set only for "convert"), "desired" (left out when
// absent; for "convert" the rule in whole Mbit/s, rounded up).
struct RateLimitMigrationItem {
  std::string id;           // the rule's id as text ("<nil>" when it had none)
  std::string mac;          // normalised, "" when it does not normalise
  std::string disposition;  // "convert", "unsupported" or "conflict"
  std::string reason;
  int64_t uploadBytesPerSecond = 0;
  int64_t downloadBytesPerSecond = 0;
  int64_t uploadBitsPerSecond = 0;
  int64_t downloadBitsPerSecond = 0;
  std::optional<models::DeviceSpeedPolicy> desired;
};
void to_json(json::Value& v, const RateLimitMigrationItem& r);
Status FromJSON(const json::Value& v, RateLimitMigrationItem& r);

// Keys in this order, all written but "error" (left out when absent): version,
// source, target, canApply, items, convertibleCount, unsupportedCount,
// conflictCount, requiredActions, error.
struct RateLimitMigrationPlan {
  std::string version;  // 24 lower-case hex digits over the items
  std::string source;   // "bandix"
  std::string target;   // "tessalune-native"
  bool canApply = false;
  std::vector<RateLimitMigrationItem> items;
  int64_t convertibleCount = 0;
  int64_t unsupportedCount = 0;
  int64_t conflictCount = 0;
  std::vector<std::string> requiredActions;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const RateLimitMigrationPlan& r);
Status FromJSON(const json::Value& v, RateLimitMigrationPlan& r);

// "expectedVersion", "plan" (as the client received it).
struct RateLimitMigrationRequest {
  std::string expectedVersion;
  std::optional<RateLimitMigrationPlan> plan;
};
Status FromJSON(const json::Value& v, RateLimitMigrationRequest& r);

struct RateLimitMigrationRollbackRequest {
  std::string migrationId;
};
Status FromJSON(const json::Value& v, RateLimitMigrationRollbackRequest& r);

// "plan" (left out when absent), "migrationId" (left out when empty),
// "changed" (always written), "rolledBack" (left out when false), "error"
// (left out when absent).
struct RateLimitMigrationResult {
  std::optional<RateLimitMigrationPlan> plan;
  std::string migrationId;
  bool changed = false;
  bool rolledBack = false;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const RateLimitMigrationResult& r);
using RateLimitMigrationResponse = json::ResultReply<RateLimitMigrationResult>;

}  // namespace tl::ratelimit
