/*
 * JSON conversion for the migration's records. Each writer emits its keys in the order of its
 * ObjectWriter calls, and OmitEmpty leaves out an empty or absent value. Each reader fills the
 * record from the named keys and returns the reader's status. The request and the receipt can be
 * read as well as written; items, plans and results are only written.
 */
#include "modules/lancontrol/lan_device_migration_records.h"

#include "json/record.h"

namespace tl::lancontrol {

void to_json(json::Value& v, const LanDeviceMigrationItem& r) {
  json::ObjectWriter(v)
      .Field("id", r.id)
      .Field("kind", r.kind)
      .Field("source", r.source)
      .Field("target", r.target)
      .Field("disposition", r.disposition)
      .Field("summary", r.summary)
      .OmitEmpty("reason", r.reason);
}

void to_json(json::Value& v, const LanDeviceMigrationPlan& r) {
  json::ObjectWriter(v)
      .Field("modelVersion", r.modelVersion)
      .Field("mode", r.mode)
      .Field("version", r.version)
      .Field("canApply", r.canApply)
      .Field("alreadyApplied", r.alreadyApplied)
      .Field("items", r.items)
      .Field("conflictCount", r.conflictCount)
      .Field("unresolvedCount", r.unresolvedCount)
      .Field("snapshotPaths", r.snapshotPaths)
      .OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const LanDeviceMigrationRequest& r) {
  json::ObjectWriter(v).Field("expectedVersion", r.expectedVersion);
}

Status FromJSON(const json::Value& v, LanDeviceMigrationRequest& r) {
  json::ObjectReader in(v);
  in.Get("expectedVersion", r.expectedVersion);
  return in.status();
}

void to_json(json::Value& v, const LanDeviceMigrationResult& r) {
  // The plan and the error are left out when absent, so a reply that carries only an error still
  // has "changed".
  json::ObjectWriter(v).OmitEmpty("plan", r.plan).Field("changed", r.changed).OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const lanDeviceMigrationReceipt& r) {
  // Nothing is omitted here, so every written receipt carries the model version and mode that
  // readMigrationReceipt checks before its source version counts.
  json::ObjectWriter(v)
      .Field("modelVersion", r.modelVersion)
      .Field("mode", r.mode)
      .Field("sourceVersion", r.sourceVersion)
      .Field("mappings", r.mappings);
}

Status FromJSON(const json::Value& v, lanDeviceMigrationReceipt& r) {
  json::ObjectReader in(v);
  // The keys match the writer's, so a receipt this module wrote decodes back into the same four
  // fields.
  in.Get("modelVersion", r.modelVersion).Get("mode", r.mode).Get("sourceVersion", r.sourceVersion).Get("mappings", r.mappings);
  return in.status();
}

}  // namespace tl::lancontrol
