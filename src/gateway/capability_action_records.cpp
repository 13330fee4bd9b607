/*
 * Converts the capability-action records to and from JSON with the shared object reader and
 * writer. A request is both read and written; plans and results are only written. Optional, empty
 * or zero fields are left out, so the page sees only what applies.
 */
#include "gateway/capability_action_records.h"

#include "json/record.h"

namespace tl::gateway {

// All five keys are read through one reader, and the status it has gathered is what the caller
// gets back.
Status FromJSON(const json::Value& v, CapabilityActionRequest& r) {
  json::ObjectReader in(v);
  in.Get("capabilityKey", r.capabilityKey)
      .Get("action", r.action)
      .Get("draftToken", r.draftToken)
      .Get("confirm", r.confirm)
      .Get("expectedState", r.expectedState);
  return in.status();
}

void to_json(json::Value& v, const CapabilityActionRequest& r) {
  json::ObjectWriter(v)
      .Field("capabilityKey", r.capabilityKey)
      .Field("action", r.action)
      .OmitEmpty("draftToken", r.draftToken)
      .OmitEmpty("confirm", r.confirm)
      .OmitEmpty("expectedState", r.expectedState);
}

void to_json(json::Value& v, const CapabilityActionPlan& r) {
  json::ObjectWriter(v)
      .Field("capabilityKey", r.capabilityKey)
      .Field("action", r.action)
      .OmitEmpty("current", r.current)
      .OmitEmpty("target", r.target)
      .OmitEmpty("draftToken", r.draftToken)
      .OmitEmpty("requiredFreeBytes", r.requiredFreeBytes)
      .OmitEmpty("availableFreeBytes", r.availableFreeBytes)
      .Field("requiresConfirmation", r.requiresConfirmation)
      .Field("canApply", r.canApply)
      .OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const CapabilityActionResult& r) {
  // A result without a plan has no "plan" key at all, while "changed" is written even when false,
  // so the page can always test it.
  json::ObjectWriter(v)
      .OmitEmpty("plan", r.plan)
      .Field("changed", r.changed)
      .OmitEmpty("cancelled", r.cancelled)
      .OmitEmpty("current", r.current)
      .OmitEmpty("error", r.error);
}

}  // namespace tl::gateway
