/*
 * Encodes and decodes the staged-apply reply records: the task transaction, the typed refusal and
 * one plan change. Each decoder reads exactly the keys its writer emits, in the same order, and
 * returns the reader's status after the whole chain.
 */
#include "models/staged_apply.h"

#include "json/record.h"

namespace tl::models {

void to_json(json::Value& v, const TaskTransaction& r) {
  // task, stage and status are always written, so a first, non-replayed run without a key encodes
  // with only those three, e.g. {"task":"t","stage":"apply","status":"done"}.
  json::ObjectWriter(v)
      .Field("task", r.task)
      .OmitEmpty("idempotencyKey", r.idempotency_key)
      .Field("stage", r.stage)
      .Field("status", r.status)
      .OmitEmpty("replayed", r.replayed)
      .OmitEmpty("recoveryAction", r.recovery_action);
}

Status FromJSON(const json::Value& v, TaskTransaction& r) {
  json::ObjectReader in(v);
  in.Get("task", r.task)
      .Get("idempotencyKey", r.idempotency_key)
      .Get("stage", r.stage)
      .Get("status", r.status)
      .Get("replayed", r.replayed)
      .Get("recoveryAction", r.recovery_action);
  return in.status();
}

void to_json(json::Value& v, const DevicePolicyError& r) {
  // Both keys are always written, so an empty message still appears as "message":"".
  json::ObjectWriter(v).Field("code", r.code).Field("message", r.message);
}

Status FromJSON(const json::Value& v, DevicePolicyError& r) {
  json::ObjectReader in(v);
  in.Get("code", r.code).Get("message", r.message);
  return in.status();
}

void to_json(json::Value& v, const PolicyPlanChange& r) {
  json::ObjectWriter(v).Field("kind", r.kind).Field("description", r.description);
}

Status FromJSON(const json::Value& v, PolicyPlanChange& r) {
  json::ObjectReader in(v);
  in.Get("kind", r.kind).Get("description", r.description);
  return in.status();
}

}  // namespace tl::models
