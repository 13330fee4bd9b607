/*
 * Serialises the two replies as JSON objects through json::ObjectWriter. The rule list always
 * writes both arrays. The plan writes every field except the four current and desired policies and
 * "error", which it leaves out when they are absent.
 */
#include "devicepolicy/device_policy_records.h"

#include "json/record.h"

namespace tl::devicepolicy {

void to_json(json::Value& v, const DevicePolicyRulesResult& r) {
  json::ObjectWriter(v).Field("static", r.static_rules).Field("speed", r.speed);
}

void to_json(json::Value& v, const DeviceRestrictionPlanResult& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("kind", r.kind)
      .OmitEmpty("currentSpeed", r.current_speed)
      .OmitEmpty("desiredSpeed", r.desired_speed)
      .OmitEmpty("currentAccess", r.current_access)
      .OmitEmpty("desiredAccess", r.desired_access)
      .Field("changes", r.changes)
      .Field("reloadServices", r.reload_services)
      .Field("recoveryAction", r.recovery_action)
      .Field("version", r.version)
      .Field("rollbackPoint", r.rollback_point)
      .Field("canApply", r.can_apply)
      .OmitEmpty("error", r.error);
}

}  // namespace tl::devicepolicy
