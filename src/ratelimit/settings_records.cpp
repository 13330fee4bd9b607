/*
 * Converts the rate-limit settings records to and from JSON with chained field writers and
 * readers. Each FromJSON reads every key in turn and then returns the reader's status. Each
 * to_json writes keys in the order listed, leaving out the fields marked OmitEmpty when they are
 * empty.
 */
#include "ratelimit/settings_records.h"

#include "json/record.h"

namespace tl::ratelimit {

void to_json(json::Value& v, const RateLimitSettings& r) {
  json::ObjectWriter(v)
      .Field("enabled", r.enabled)
      .Field("uploadSpeed", r.uploadSpeed)
      .Field("downloadSpeed", r.downloadSpeed)
      .Field("provider", r.provider);
}

Status FromJSON(const json::Value& v, RateLimitSettings& r) {
  json::ObjectReader in(v);
  // Keys are read into the existing record, so a field's value before the call stays unless the
  // reader sets it.
  in.Get("enabled", r.enabled)
      .Get("uploadSpeed", r.uploadSpeed)
      .Get("downloadSpeed", r.downloadSpeed)
      .Get("provider", r.provider);
  return in.status();
}

void to_json(json::Value& v, const RateLimitSettingsRequest& r) {
  // An empty expected version or idempotency key leaves its key out, which is the same as sending
  // it empty.
  json::ObjectWriter(v)
      .Field("settings", r.settings)
      .OmitEmpty("expectedVersion", r.expectedVersion)
      .OmitEmpty("idempotencyKey", r.idempotencyKey);
}

Status FromJSON(const json::Value& v, RateLimitSettingsRequest& r) {
  json::ObjectReader in(v);
  in.Get("settings", r.settings).Get("expectedVersion", r.expectedVersion).Get("idempotencyKey", r.idempotencyKey);
  return in.status();
}

void to_json(json::Value& v, const RateLimitSettingsResult& r) {
  // "changes" and "reloadServices" use Field, not OmitEmpty, so an unset optional is still written
  // as a key.
  json::ObjectWriter(v)
      .OmitEmpty("current", r.current)
      .OmitEmpty("desired", r.desired)
      .Field("changes", r.changes)
      .Field("reloadServices", r.reloadServices)
      .Field("version", r.version)
      .Field("rollbackPoint", r.rollbackPoint)
      .Field("canApply", r.canApply)
      .OmitEmpty("changed", r.changed)
      .OmitEmpty("error", r.error)
      .OmitEmpty("transaction", r.transaction);
}

}  // namespace tl::ratelimit
