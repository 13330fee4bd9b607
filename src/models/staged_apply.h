// Reply records shared by every change that runs as a staged apply (plan,
// validate, snapshot, apply, verify, rollback, recover) under the task
// journal: the transaction state a reply shows and the typed refusal placed
// under "result"."error".
#pragma once

#include <string>

#include "core/error.h"
#include "json/json.h"

namespace tl::models {

// The state of one task as replies show it. JSON: "task", "idempotencyKey"
// (left out when empty), "stage", "status", "replayed" (left out when
// false), "recoveryAction" (left out when empty).
struct TaskTransaction {
  std::string task;
  std::string idempotency_key;
  std::string stage;
  std::string status;
  bool replayed = false;
  std::string recovery_action;

  bool operator==(const TaskTransaction&) const = default;
};
void to_json(json::Value& v, const TaskTransaction& r);
Status FromJSON(const json::Value& v, TaskTransaction& r);

// A refusal or failure of a device, policy, group, gateway, rule, bundle,
// capability or rate-limit call. JSON: "code" (snake case, e.g.
// "validation_failed", "conflict", "not_found") and "message", both always
// written.
struct DevicePolicyError {
  std::string code;
  std::string message;

  bool operator==(const DevicePolicyError&) const = default;
};
void to_json(json::Value& v, const DevicePolicyError& r);
Status FromJSON(const json::Value& v, DevicePolicyError& r);

// One change a plan would make, as its "changes" list shows it: "kind" and
// "description", both always written.
struct PolicyPlanChange {
  std::string kind;
  std::string description;

  bool operator==(const PolicyPlanChange&) const = default;
};
void to_json(json::Value& v, const PolicyPlanChange& r);
Status FromJSON(const json::Value& v, PolicyPlanChange& r);

}  // namespace tl::models
