/*
 * Serialises the device groups page's records to JSON, one to_json per record, and builds the
 * reply that carries only a refusal. The page reply nests the others: DeviceGroupsResult writes
 * its effective policies, events and last batch through these overloads, and the batch writes its
 * items in turn. Each to_json fills the given value in place with an ObjectWriter, and the field
 * order written here is the order the keys appear in.
 */
#include "devicepolicy/device_groups_records.h"

#include "journal/staged_apply.h"
#include "json/record.h"

namespace tl::devicepolicy {

// "result" is emplaced so that even a refusal carries a result object. "events" is emplaced as an
// empty list so that it serialises as [] rather than the null written when no event was ever
// recorded. Every other list and text keeps its default empty value.
DeviceGroupsResponse DeviceGroupsRefusal(std::string_view code, std::string_view message) {
  DeviceGroupsResponse out;
  DeviceGroupsResult& r = out.result.emplace();
  r.events.emplace();
  r.error = journal::Refusal(code, message);
  return out;
}

void to_json(json::Value& v, const EffectiveGroupPolicy& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("networkAccess", r.network_access)
      .Field("speed", r.speed)
      .Field("targetId", r.target_id)
      .Field("quota", r.quota)
      .Field("managed", r.managed)
      .Field("sources", r.sources)
      .Field("reasons", r.reasons)
      .Field("evaluatedAt", r.evaluated_at)
      .OmitEmpty("nextScheduleAt", r.next_schedule_at);
}

void to_json(json::Value& v, const DeviceGroupEvent& r) {
  json::ObjectWriter(v)
      .Field("at", r.at)
      .OmitEmpty("deviceId", r.device_id)
      .Field("state", r.state)
      .OmitEmpty("reason", r.reason);
}

void to_json(json::Value& v, const DeviceGroupBatchItem& r) {
  // Unlike the other lists in these records, "sources" is written as an explicit null when empty
  // rather than as [].
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("status", r.status)
      .OmitEmpty("reason", r.reason)
      .Field("sources", r.sources.empty() ? json::Value(nullptr) : json::ToValue(r.sources));
}

void to_json(json::Value& v, const DeviceGroupBatchResult& r) {
  json::ObjectWriter(v)
      .Field("status", r.status)
      .Field("planned", r.planned)
      .Field("applied", r.applied)
      .Field("skipped", r.skipped)
      .Field("failed", r.failed)
      .Field("reloads", r.reloads)
      .Field("items", r.items)
      .Field("evaluatedAt", r.evaluated_at)
      .Field("durationMs", r.duration_ms);
}

// "error" and "lastBatch" are left out entirely when unset, while the optional "globalPolicy" and
// "events" go through Field and are written even when they are unset.
void to_json(json::Value& v, const DeviceGroupsResult& r) {
  json::ObjectWriter(v)
      .Field("globalPolicy", r.global_policy)
      .Field("groups", r.groups)
      .Field("devicePolicies", r.device_policies)
      .Field("effective", r.effective)
      .Field("events", r.events)
      .Field("timezone", r.timezone)
      .Field("nextEvaluationAt", r.next_evaluation_at)
      .Field("version", r.version)
      .OmitEmpty("error", r.error)
      .OmitEmpty("lastBatch", r.last_batch);
}

}  // namespace tl::devicepolicy
