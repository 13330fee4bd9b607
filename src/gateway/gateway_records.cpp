/*
 * Encodes the gateway module's records to JSON and decodes its two request kinds, each through the
 * json record helpers. Each writer chains one Field call per key, in the order the header gives.
 * Keys the header leaves out when empty or absent go through OmitEmpty instead. Each decoder
 * chains one Get per key into the record it is given, then returns the reader's status once all
 * keys are read.
 */
#include "gateway/gateway_records.h"

#include "json/record.h"

namespace tl::gateway {

void to_json(json::Value& v, const GatewayPlanChange& r) {
  json::ObjectWriter(v).Field("kind", r.kind).Field("description", r.description);
}

void to_json(json::Value& v, const GatewayAssignmentPlan& r) {
  // deviceId and currentTargetId drop out when empty, and error drops out when absent. changes and
  // affectedDevices are optionals written through Field, so a plan whose lists were never filled
  // shows null for them, not [].
  json::ObjectWriter(v)
      .Field("action", r.action)
      .OmitEmpty("deviceId", r.deviceId)
      .Field("targetId", r.targetId)
      .OmitEmpty("currentTargetId", r.currentTargetId)
      .Field("version", r.version)
      .Field("rollbackPoint", r.rollbackPoint)
      .Field("changes", r.changes)
      .Field("affectedDevices", r.affectedDevices)
      .Field("requiresRenewal", r.requiresRenewal)
      .Field("canApply", r.canApply)
      .OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const GatewayReferenceSummary& r) {
  json::ObjectWriter(v)
      .Field("devices", r.devices)
      .Field("groups", r.groups)
      .Field("globalPolicy", r.globalPolicy)
      .Field("lanDefault", r.lanDefault);
}

void to_json(json::Value& v, const GatewayTargetMutationPlan& r) {
  json::ObjectWriter(v)
      .Field("action", r.action)
      .OmitEmpty("target", r.target)
      .OmitEmpty("replacementTargetId", r.replacementTargetId)
      .Field("referenceSummary", r.referenceSummary)
      .Field("affectedDevices", r.affectedDevices)
      .Field("version", r.version)
      .Field("rollbackPoint", r.rollbackPoint)
      .Field("canApply", r.canApply)
      .OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const GatewayAssignmentRequest& r) {
  json::ObjectWriter(v)
      .Field("action", r.action)
      .OmitEmpty("deviceId", r.deviceId)
      .Field("targetId", r.targetId)
      .OmitEmpty("expectedVersion", r.expectedVersion);
}

// The keys are read into r in place, and the outcome is the reader's status after all four Get
// calls, so callers must check it before trusting r.
Status FromJSON(const json::Value& v, GatewayAssignmentRequest& r) {
  json::ObjectReader in(v);
  in.Get("action", r.action)
      .Get("deviceId", r.deviceId)
      .Get("targetId", r.targetId)
      .Get("expectedVersion", r.expectedVersion);
  return in.status();
}

void to_json(json::Value& v, const GatewayAssignmentApplyResult& r) {
  json::ObjectWriter(v)
      .Field("plan", r.plan)
      .Field("changed", r.changed)
      .Field("effectState", r.effectState)
      .OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const GatewayTargetListResult& r) {
  json::ObjectWriter(v).Field("targets", r.targets).Field("version", r.version).Field("health", r.health);
}

void to_json(json::Value& v, const GatewayReferencesResult& r) {
  json::ObjectWriter(v).Field("targetId", r.targetId).Field("references", r.references);
}

// This encoding is the target apply's journal payload, so a key added here must also be read by
// the FromJSON below for a stored request to decode whole.
void to_json(json::Value& v, const GatewayTargetMutationRequest& r) {
  json::ObjectWriter(v)
      .Field("action", r.action)
      .OmitEmpty("targetId", r.targetId)
      .OmitEmpty("name", r.name)
      .OmitEmpty("kind", r.kind)
      .OmitEmpty("gateway", r.gateway)
      .OmitEmpty("replacementTargetId", r.replacementTargetId)
      .OmitEmpty("expectedVersion", r.expectedVersion)
      .OmitEmpty("idempotencyKey", r.idempotencyKey);
}

Status FromJSON(const json::Value& v, GatewayTargetMutationRequest& r) {
  json::ObjectReader in(v);
  in.Get("action", r.action)
      .Get("targetId", r.targetId)
      .Get("name", r.name)
      .Get("kind", r.kind)
      .Get("gateway", r.gateway)
      .Get("replacementTargetId", r.replacementTargetId)
      .Get("expectedVersion", r.expectedVersion)
      .Get("idempotencyKey", r.idempotencyKey);
  return in.status();
}

// Unlike transaction and error, a missing plan is not left out: it is written as null.
void to_json(json::Value& v, const GatewayTargetMutationApplyResult& r) {
  json::ObjectWriter(v)
      .Field("plan", r.plan)
      .Field("changed", r.changed)
      .OmitEmpty("transaction", r.transaction)
      .OmitEmpty("error", r.error);
}

}  // namespace tl::gateway
