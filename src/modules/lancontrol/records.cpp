/*
 * Converts the LAN control records to and from JSON by naming each field's key against a shared
 * value, one function per direction and record. Writers chain ObjectWriter calls, choosing per
 * field between Field and OmitEmpty. Readers chain ObjectReader Get calls and report the reader's
 * status after the whole chain has run. Keys are camelCase while members are mixed, so renaming
 * either a member or a key means editing each function that names it. Some records are only
 * written and some only read.
 */
#include "modules/lancontrol/records.h"

#include "json/record.h"

namespace tl::lancontrol {

// Writes the same four keys that the FromJSON below reads, so a request written here and read back
// keeps all four fields.
void to_json(json::Value& v, const ManagementProbeRequest& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("address", r.address)
      .Field("scheme", r.scheme)
      .Field("port", r.port);
}

// The status is taken only after all four Gets, so one call reports the outcome of the whole
// chain.
Status FromJSON(const json::Value& v, ManagementProbeRequest& r) {
  json::ObjectReader in(v);
  in.Get("deviceId", r.device_id).Get("address", r.address).Get("scheme", r.scheme).Get("port", r.port);
  return in.status();
}

// "reachable" and "durationMs" go through Field, while the status code, URL and error go through
// OmitEmpty.
void to_json(json::Value& v, const ManagementProbeResult& r) {
  json::ObjectWriter(v)
      .Field("reachable", r.reachable)
      .OmitEmpty("statusCode", r.status_code)
      .OmitEmpty("url", r.url)
      .Field("durationMs", r.duration_ms)
      .OmitEmpty("error", r.error);
}

// Keys match the member names exactly, unlike the snake_case records above.
Status FromJSON(const json::Value& v, LANCtrlDhcpTagConfigRequest& r) {
  json::ObjectReader in(v);
  in.Get("action", r.action).Get("dhcpOption", r.dhcpOption).Get("tagName", r.tagName).Get("tagTitle", r.tagTitle);
  return in.status();
}

Status FromJSON(const json::Value& v, LANCtrlDhcpGatewayConfigRequest& r) {
  json::ObjectReader in(v);
  in.Get("dhcpEnabled", r.dhcpEnabled).Get("dhcpGateway", r.dhcpGateway);
  return in.status();
}

// Reads the seven keys that the to_json below writes; every one of them is written through
// OmitEmpty.
Status FromJSON(const json::Value& v, LANCtrlFloatGatewayModule& r) {
  json::ObjectReader in(v);
  in.Get("checkIP", r.checkIP)
      .Get("checkUrl", r.checkUrl)
      .Get("checkUrlTimeout", r.checkUrlTimeout)
      .Get("enabled", r.enabled)
      .Get("installed", r.installed)
      .Get("role", r.role)
      .Get("setIP", r.setIP);
  return in.status();
}

void to_json(json::Value& v, const LANCtrlFloatGatewayModule& r) {
  json::ObjectWriter(v)
      .OmitEmpty("checkIP", r.checkIP)
      .OmitEmpty("checkUrl", r.checkUrl)
      .OmitEmpty("checkUrlTimeout", r.checkUrlTimeout)
      .OmitEmpty("enabled", r.enabled)
      .OmitEmpty("installed", r.installed)
      .OmitEmpty("role", r.role)
      .OmitEmpty("setIP", r.setIP);
}

// "speedLimit" and "floatGateway" use Field, unlike the other three capabilities.
void to_json(json::Value& v, const DeviceManagementCapabilities& r) {
  json::ObjectWriter(v)
      .OmitEmpty("items", r.items)
      .OmitEmpty("internetAccess", r.internetAccess)
      .Field("speedLimit", r.speedLimit)
      .Field("floatGateway", r.floatGateway)
      .OmitEmpty("trafficInsights", r.trafficInsights);
}

void to_json(json::Value& v, const LANDhcpGatewaySel& r) {
  json::ObjectWriter(v).OmitEmpty("gateway", r.gateway).OmitEmpty("title", r.title);
}

// "gatewaySels" uses Field, while the other two settings use OmitEmpty.
void to_json(json::Value& v, const LANDhcpGlobalConfig& r) {
  json::ObjectWriter(v)
      .OmitEmpty("dhcpEnabled", r.dhcpEnabled)
      .OmitEmpty("dhcpGateway", r.dhcpGateway)
      .Field("gatewaySels", r.gatewaySels);
}

void to_json(json::Value& v, const RateLimitProviderOption& r) {
  json::ObjectWriter(v)
      .Field("id", r.id)
      .Field("available", r.available)
      .Field("installed", r.installed)
      .OmitEmpty("reason", r.reason);
}

// Writes the same six keys that the reader at the next FromJSON takes, including the nested
// provider list.
void to_json(json::Value& v, const LANCtrlSpeedLimitModule& r) {
  json::ObjectWriter(v)
      .OmitEmpty("downloadSpeed", r.downloadSpeed)
      .OmitEmpty("enabled", r.enabled)
      .OmitEmpty("installed", r.installed)
      .OmitEmpty("uploadSpeed", r.uploadSpeed)
      .OmitEmpty("provider", r.provider)
      .OmitEmpty("providers", r.providers);
}

// Reads the four keys of a provider; these are the elements of the "providers" list read by the
// next function.
Status FromJSON(const json::Value& v, RateLimitProviderOption& r) {
  json::ObjectReader in(v);
  in.Get("id", r.id).Get("available", r.available).Get("installed", r.installed).Get("reason", r.reason);
  return in.status();
}

Status FromJSON(const json::Value& v, LANCtrlSpeedLimitModule& r) {
  json::ObjectReader in(v);
  in.Get("downloadSpeed", r.downloadSpeed)
      .Get("enabled", r.enabled)
      .Get("installed", r.installed)
      .Get("uploadSpeed", r.uploadSpeed)
      .Get("provider", r.provider)
      .Get("providers", r.providers);
  return in.status();
}

// Only the text is read here; GetSpeedsForOneDevice refuses an empty "ip".
Status FromJSON(const json::Value& v, SpeedsForOneDeviceRequest& r) {
  json::ObjectReader in(v);
  in.Get("ip", r.ip);
  return in.status();
}

// Twelve keys, every one through OmitEmpty.
void to_json(json::Value& v, const LANDevice& r) {
  json::ObjectWriter(v)
      .OmitEmpty("downloadSpeed", r.downloadSpeed)
      .OmitEmpty("downloadSpeedStr", r.downloadSpeedStr)
      .OmitEmpty("hostImg", r.hostImg)
      .OmitEmpty("hostname", r.hostname)
      .OmitEmpty("intr", r.intr)
      .OmitEmpty("ip", r.ip)
      .OmitEmpty("mac", r.mac)
      .OmitEmpty("vendor", r.vendor)
      .OmitEmpty("speedLimit", r.speedLimit)
      .OmitEmpty("staticAssigned", r.staticAssigned)
      .OmitEmpty("uploadSpeed", r.uploadSpeed)
      .OmitEmpty("uploadSpeedStr", r.uploadSpeedStr);
}

void to_json(json::Value& v, const LANDeviceResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("devices", r.devices).OmitEmpty("dhcpTags", r.dhcpTags);
}

void to_json(json::Value& v, const LANCtrlGlobalConfig& r) {
  json::ObjectWriter(v)
      .OmitEmpty("capabilities", r.capabilities)
      .OmitEmpty("dhcpGlobal", r.dhcpGlobal)
      .OmitEmpty("dhcpTags", r.dhcpTags)
      .OmitEmpty("floatGateway", r.floatGateway)
      .OmitEmpty("speedLimit", r.speedLimit);
}

// The snake_case members map to camelCase keys, for example load_duration_ms to "loadDurationMs".
void to_json(json::Value& v, const DeviceOUIRuntimeDiagnostics& r) {
  json::ObjectWriter(v)
      .Field("entries", r.entries)
      .Field("sourceBytes", r.source_bytes)
      .Field("loadDurationMs", r.load_duration_ms)
      .Field("heapAllocBytes", r.heap_alloc_bytes);
}

// Each of the four parts is written through Field under its own key.
void to_json(json::Value& v, const DeviceRuntimeDiagnostics& r) {
  json::ObjectWriter(v)
      .Field("inventory", r.inventory)
      .Field("traffic", r.traffic)
      .Field("sampler", r.sampler)
      .Field("oui", r.oui);
}

}  // namespace tl::lancontrol

namespace tl::lancontrol {

// The five fields here are the ones lanDHCPSettingsEqual compares and the store reads and writes,
// so the reply and the request use the same shape.
void to_json(json::Value& v, const LanDHCPSettings& r) {
  json::ObjectWriter(v)
      .Field("enabled", r.enabled)
      .Field("poolStart", r.pool_start)
      .Field("poolEnd", r.pool_end)
      .Field("leaseTime", r.lease_time)
      .Field("defaultTargetId", r.default_target_id);
}

Status FromJSON(const json::Value& v, LanDHCPSettings& r) {
  json::ObjectReader in(v);
  in.Get("enabled", r.enabled)
      .Get("poolStart", r.pool_start)
      .Get("poolEnd", r.pool_end)
      .Get("leaseTime", r.lease_time)
      .Get("defaultTargetId", r.default_target_id);
  return in.status();
}

// "settings" goes through Field; "expectedVersion" goes through OmitEmpty and, when read back, is
// what Apply checks against the SHA-256 version of /etc/config/dhcp.
void to_json(json::Value& v, const LanDHCPSettingsApplyRequest& r) {
  json::ObjectWriter(v)
      .Field("settings", r.settings)
      .OmitEmpty("confirmDisable", r.confirm_disable)
      .OmitEmpty("expectedVersion", r.expected_version)
      .OmitEmpty("idempotencyKey", r.idempotency_key);
}

// Reads the four keys written above, with "settings" going through the LanDHCPSettings reader.
Status FromJSON(const json::Value& v, LanDHCPSettingsApplyRequest& r) {
  json::ObjectReader in(v);
  in.Get("settings", r.settings)
      .Get("confirmDisable", r.confirm_disable)
      .Get("expectedVersion", r.expected_version)
      .Get("idempotencyKey", r.idempotency_key);
  return in.status();
}

void to_json(json::Value& v, const LanDHCPConflict& r) {
  json::ObjectWriter(v).Field("address", r.address).Field("kind", r.kind);
}

// Refusals and failures after the read are carried in "error", which uses OmitEmpty. The counters
// and flags, such as "canApply" and "changed", always go through Field.
void to_json(json::Value& v, const LanDHCPSettingsResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("settings", r.settings)
      .Field("version", r.version)
      .Field("editable", r.editable)
      .OmitEmpty("readOnlyReason", r.read_only_reason)
      .Field("affectedDevices", r.affected_devices)
      .OmitEmpty("recoveryGuidance", r.recovery_guidance)
      .Field("conflicts", r.conflicts)
      .Field("reloadServices", r.reload_services)
      .Field("canApply", r.can_apply)
      .Field("changed", r.changed)
      .OmitEmpty("transaction", r.transaction)
      .OmitEmpty("error", r.error);
}

}  // namespace tl::lancontrol
