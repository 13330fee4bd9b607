/*
 * Writes the floating gateway records as JSON objects, and reads back the two that arrive as
 * input: the configuration and the apply request. Each writer chains fields onto an ObjectWriter.
 * Field always writes its value, while OmitEmpty leaves out empty strings, a zero number and
 * absent optionals. The status, plan, result and drill plan have writers only.
 */
#include "gateway/floating_gateway_records.h"

#include "json/record.h"

namespace tl::gateway {

void to_json(json::Value& v, const FloatingGatewayConfig& r) {
  // "enabled" and "peerIPs" use Field, so a disabled configuration and an empty peer list still
  // appear as false and [].
  json::ObjectWriter(v)
      .Field("enabled", r.enabled)
      .OmitEmpty("role", r.role)
      .OmitEmpty("virtualIP", r.virtualIP)
      .Field("peerIPs", r.peerIPs)
      .OmitEmpty("healthURL", r.healthURL)
      .OmitEmpty("healthTimeoutSec", r.healthTimeoutSec);
}

Status FromJSON(const json::Value& v, FloatingGatewayConfig& r) {
  json::ObjectReader in(v);
  // The six Gets run in a chain on one reader, and their outcome is collected in the reader's
  // status.
  in.Get("enabled", r.enabled)
      .Get("role", r.role)
      .Get("virtualIP", r.virtualIP)
      .Get("peerIPs", r.peerIPs)
      .Get("healthURL", r.healthURL)
      .Get("healthTimeoutSec", r.healthTimeoutSec);
  // Reports the reader's collected status once every field has been read.
  return in.status();
}

void to_json(json::Value& v, const FloatingGatewayApplyRequest& r) {
  // An absent config and an empty expectedVersion both drop out of the object.
  json::ObjectWriter(v).OmitEmpty("config", r.config).OmitEmpty("expectedVersion", r.expectedVersion);
}

Status FromJSON(const json::Value& v, FloatingGatewayApplyRequest& r) {
  json::ObjectReader in(v);
  in.Get("config", r.config).Get("expectedVersion", r.expectedVersion);
  return in.status();
}

void to_json(json::Value& v, const FloatingGatewayStatus& r) {
  json::ObjectWriter(v)
      .Field("capability", r.capability)
      .Field("state", r.state)
      .Field("holder", r.holder)
      .Field("serviceRunning", r.serviceRunning)
      .Field("peerState", r.peerState)
      .Field("externalState", r.externalState)
      .OmitEmpty("reason", r.reason);
}

void to_json(json::Value& v, const FloatingGatewayPlan& r) {
  // The three lists use Field, so an empty plan still carries [] for each of them.
  json::ObjectWriter(v)
      .Field("canApply", r.canApply)
      .Field("changed", r.changed)
      .Field("changes", r.changes)
      .Field("warnings", r.warnings)
      .Field("affectedDevices", r.affectedDevices)
      .Field("version", r.version)
      .Field("requiresDrill", r.requiresDrill)
      .OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const FloatingGatewayResult& r) {
  // Each optional record is written only when present, but "changed" is always written.
  json::ObjectWriter(v)
      .OmitEmpty("config", r.config)
      .OmitEmpty("status", r.status)
      .OmitEmpty("plan", r.plan)
      .Field("changed", r.changed)
      .OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const FloatingGatewayDrillPlan& r) {
  // "steps", "stopConditions" and "recovery" are written as [] when empty.
  json::ObjectWriter(v)
      .Field("canRun", r.canRun)
      .Field("steps", r.steps)
      .Field("stopConditions", r.stopConditions)
      .Field("recovery", r.recovery)
      .OmitEmpty("error", r.error);
}

}  // namespace tl::gateway
