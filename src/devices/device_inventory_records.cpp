/*
 * Maps the inventory's records to JSON, and reads the three inbound ones back, through chained
 * ObjectWriter and ObjectReader calls with camelCase keys. Writers use Field for keys that are
 * always written and OmitEmpty for keys that may be left out. The three readers are for the add
 * request, a history item and a manual device record. Each reader chains its Gets and returns the
 * reader's single status at the end, so a caller sees one result for the whole object.
 */
#include "devices/device_inventory_records.h"

#include "json/record.h"

namespace tl::devices {

void to_json(json::Value& v, const DeviceInventoryIdentity& r) {
  json::ObjectWriter(v).Field("kind", r.kind).Field("scope", r.scope);
}
void to_json(json::Value& v, const DeviceInventoryAddress& r) {
  // primary goes through OmitEmpty, so a list normally carries the key only on its flagged
  // address.
  json::ObjectWriter(v).Field("family", r.family).Field("address", r.address).OmitEmpty("primary", r.primary);
}
void to_json(json::Value& v, const DeviceInventoryAddresses& r) {
  json::ObjectWriter(v).Field("current", r.current).Field("historical", r.historical);
}
void to_json(json::Value& v, const DeviceInventoryConnection& r) { json::ObjectWriter(v).Field("kind", r.kind); }
// mac and identity are written through Field even for devices whose mac is empty.
void to_json(json::Value& v, const DeviceInventoryItem& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .OmitEmpty("displayName", r.display_name)
      .OmitEmpty("hostname", r.hostname)
      .Field("online", r.online)
      .Field("presenceState", r.presence_state)
      .Field("lastSeenAt", r.last_seen_at)
      .Field("mac", r.mac)
      .OmitEmpty("vendor", r.vendor)
      .Field("classification", r.classification)
      .Field("icon", r.icon)
      .Field("identity", r.identity)
      .Field("addresses", r.addresses)
      .Field("connection", r.connection);
}
void to_json(json::Value& v, const DeviceInventoryHealth& r) {
  // A "ready" state normally has no reasons, and the key can then be left out.
  json::ObjectWriter(v).Field("state", r.state).OmitEmpty("reasons", r.reasons);
}
void to_json(json::Value& v, const DeviceInventoryResult& r) {
  json::ObjectWriter(v).Field("devices", r.devices).Field("health", r.health);
}
void to_json(json::Value& v, const DeviceInventoryAddRequest& r) {
  json::ObjectWriter(v).Field("mac", r.mac).OmitEmpty("alias", r.alias);
}
// Reads mac and alias with no checks beyond the reader's own; normalising and validating the MAC
// is left to the caller.
Status FromJSON(const json::Value& v, DeviceInventoryAddRequest& r) {
  json::ObjectReader in(v);
  in.Get("mac", r.mac).Get("alias", r.alias);
  return in.status();
}
void to_json(json::Value& v, const DeviceInventoryRuntimeDiagnostics& r) {
  json::ObjectWriter(v)
      .Field("cacheReady", r.cache_ready)
      .Field("cacheAgeMs", r.cache_age_ms)
      .Field("cacheTtlMs", r.cache_ttl_ms)
      .Field("refreshInFlight", r.refresh_in_flight)
      .Field("historyEntries", r.history_entries)
      .Field("historyLimit", r.history_limit)
      .Field("lastPersistAgeMs", r.last_persist_age_ms);
}

// Identity kind and scope may be absent from a stored entry; InventoryHistoryIdentity then infers
// them from the id.
void to_json(json::Value& v, const DeviceInventoryHistoryItem& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("mac", r.mac)
      .OmitEmpty("hostname", r.hostname)
      .OmitEmpty("identityKind", r.identity_kind)
      .OmitEmpty("identityScope", r.identity_scope)
      .Field("lastSeenAt", r.last_seen_at)
      .OmitEmpty("addresses", r.addresses);
}
// Addresses are read as raw texts; HistoryAddressSet canonicalises them later.
Status FromJSON(const json::Value& v, DeviceInventoryHistoryItem& r) {
  json::ObjectReader in(v);
  in.Get("deviceId", r.device_id)
      .Get("mac", r.mac)
      .Get("hostname", r.hostname)
      .Get("identityKind", r.identity_kind)
      .Get("identityScope", r.identity_scope)
      .Get("lastSeenAt", r.last_seen_at)
      .Get("addresses", r.addresses);
  return in.status();
}
void to_json(json::Value& v, const DeviceInventoryHistory& r) {
  // Written as a whole, with bootId beside the device map.
  json::ObjectWriter(v).Field("bootId", r.boot_id).Field("devices", r.devices);
}
void to_json(json::Value& v, const ManualDeviceRecord& r) {
  json::ObjectWriter(v).Field("mac", r.mac).Field("createdAt", r.created_at);
}
Status FromJSON(const json::Value& v, ManualDeviceRecord& r) {
  json::ObjectReader in(v);
  in.Get("mac", r.mac).Get("createdAt", r.created_at);
  return in.status();
}
void to_json(json::Value& v, const ManualDeviceDocument& r) {
  // schemaVersion is always written, 1 unless the caller set another value.
  json::ObjectWriter(v).Field("schemaVersion", r.schema_version).Field("devices", r.devices);
}

}  // namespace tl::devices
