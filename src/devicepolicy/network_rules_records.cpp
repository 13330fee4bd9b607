/*
 * Turns the network rule records into JSON objects and reads a bulk request back, field by field
 * through the json record writer and reader. Keys are written in the order the writers list them,
 * and OmitEmpty drops a key whose value is empty or absent.
 */
#include "devicepolicy/network_rules_records.h"

#include "json/record.h"

namespace tl::devicepolicy {

// id, kind, status, source, summary and orphaned are always written, so even an orphaned rule with
// no device fields shows its status and flag.
void to_json(json::Value& v, const NetworkRule& r) {
  json::ObjectWriter(v)
      .Field("id", r.id)
      .Field("kind", r.kind)
      .OmitEmpty("deviceId", r.deviceId)
      .OmitEmpty("displayName", r.displayName)
      .OmitEmpty("mac", r.mac)
      .OmitEmpty("ip", r.ip)
      .Field("status", r.status)
      .Field("source", r.source)
      .Field("summary", r.summary)
      .Field("orphaned", r.orphaned)
      .OmitEmpty("targetId", r.targetId)
      .OmitEmpty("issueCode", r.issueCode)
      .OmitEmpty("nextAction", r.nextAction);
}

void to_json(json::Value& v, const NetworkRulesResult& r) {
  json::ObjectWriter(v).Field("rules", r.rules).Field("version", r.version).OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const NetworkRulesBulkRequest& r) {
  json::ObjectWriter(v)
      .Field("action", r.action)
      .Field("ruleIds", r.ruleIds)
      .OmitEmpty("expectedVersion", r.expectedVersion);
}

// The three Get calls chain on one reader, and that reader's status() is the result of reading the
// request.
Status FromJSON(const json::Value& v, NetworkRulesBulkRequest& r) {
  json::ObjectReader in(v);
  in.Get("action", r.action).Get("ruleIds", r.ruleIds).Get("expectedVersion", r.expectedVersion);
  return in.status();
}

void to_json(json::Value& v, const NetworkRulesBulkPlan& r) {
  json::ObjectWriter(v)
      .Field("canApply", r.canApply)
      .Field("action", r.action)
      .Field("ruleIds", r.ruleIds)
      .Field("affectedCount", r.affectedCount)
      .Field("version", r.version)
      .Field("rollbackScope", r.rollbackScope)
      .OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const NetworkRulesBulkResult& r) {
  // plan goes through OmitEmpty as an optional, so a result built without a plan has no "plan"
  // key.
  json::ObjectWriter(v).OmitEmpty("plan", r.plan).Field("changed", r.changed).OmitEmpty("error", r.error);
}

}  // namespace tl::devicepolicy
