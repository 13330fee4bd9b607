// The LAN device model migration's records: the plan's items and the plan,
// the apply request and the reply, and the receipt file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"

namespace tl::lancontrol {

// Keys in this order, all written; "reason" left out when empty.
struct LanDeviceMigrationItem {
  std::string id;
  std::string kind;
  std::string source = "network_rules";
  std::string target;
  std::string disposition;  // "adopt", "normalize", "conflict" or "unresolved"
  std::string summary;
  std::string reason;
  bool operator==(const LanDeviceMigrationItem&) const = default;
};
void to_json(json::Value& v, const LanDeviceMigrationItem& r);

// Keys in this order, all written; "error" left out when absent.
struct LanDeviceMigrationPlan {
  int64_t modelVersion = 1;
  std::string mode = "adopt_in_place";
  std::string version;
  bool canApply = false;
  bool alreadyApplied = false;
  std::vector<LanDeviceMigrationItem> items;
  int64_t conflictCount = 0;
  int64_t unresolvedCount = 0;
  std::vector<std::string> snapshotPaths;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const LanDeviceMigrationPlan& r);

struct LanDeviceMigrationRequest {
  std::string expectedVersion;
};
void to_json(json::Value& v, const LanDeviceMigrationRequest& r);
Status FromJSON(const json::Value& v, LanDeviceMigrationRequest& r);

// "plan" (left out when absent), "changed" (always), "error" (left out when
// absent).
struct LanDeviceMigrationResult {
  std::optional<LanDeviceMigrationPlan> plan;
  bool changed = false;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const LanDeviceMigrationResult& r);
using LanDeviceMigrationResponse = json::ResultReply<LanDeviceMigrationResult>;

// The receipt file: compact JSON, the mapping keys (rule ids) in byte order.
struct lanDeviceMigrationReceipt {
  int64_t modelVersion = 1;
  std::string mode = "adopt_in_place";
  std::string sourceVersion;
  std::map<std::string, std::string> mappings;  // rule id -> target
};
void to_json(json::Value& v, const lanDeviceMigrationReceipt& r);
Status FromJSON(const json::Value& v, lanDeviceMigrationReceipt& r);

}  // namespace tl::lancontrol
