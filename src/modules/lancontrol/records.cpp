#include "modules/lancontrol/records.h"

#include "json/record.h"

namespace tl::lancontrol {

void to_json(json::Value& v, const ManagementProbeRequest& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("address", r.address)
      .Field("scheme", r.scheme)
      .Field("port", r.port);
}

Status FromJSON(const json::Value& v, ManagementProbeRequest& r) {
  json::ObjectReader in(v);
  in.Get("deviceId", r.device_id).Get("address", r.address).Get("scheme", r.scheme).Get("port", r.port);
  return in.status();
}

void to_json(json::Value& v, const ManagementProbeResult& r) {
  json::ObjectWriter(v)
      .Field("reachable", r.reachable)
      .OmitEmpty("statusCode", r.status_code)
      .OmitEmpty("url", r.url)
      .Field("durationMs", r.duration_ms)
      .OmitEmpty("error", r.error);
}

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

void to_json(json::Value& v, const LANCtrlSpeedLimitModule& r) {
  json::ObjectWriter(v)
      .OmitEmpty("downloadSpeed", r.downloadSpeed)
      .OmitEmpty("enabled", r.enabled)
      .OmitEmpty("installed", r.installed)
      .OmitEmpty("uploadSpeed", r.uploadSpeed)
      .OmitEmpty("provider", r.provider)
      .OmitEmpty("providers", r.providers);
}

void to_json(json::Value& v, const LANCtrlGlobalConfig& r) {
  json::ObjectWriter(v)
      .OmitEmpty("capabilities", r.capabilities)
      .OmitEmpty("dhcpGlobal", r.dhcpGlobal)
      .OmitEmpty("dhcpTags", r.dhcpTags)
      .OmitEmpty("floatGateway", r.floatGateway)
      .OmitEmpty("speedLimit", r.speedLimit);
}

void to_json(json::Value& v, const DeviceOUIRuntimeDiagnostics& r) {
  json::ObjectWriter(v)
      .Field("entries", r.entries)
      .Field("sourceBytes", r.source_bytes)
      .Field("loadDurationMs", r.load_duration_ms)
      .Field("heapAllocBytes", r.heap_alloc_bytes);
}

void to_json(json::Value& v, const DeviceRuntimeDiagnostics& r) {
  json::ObjectWriter(v)
      .Field("inventory", r.inventory)
      .Field("traffic", r.traffic)
      .Field("sampler", r.sampler)
      .Field("oui", r.oui);
}

}  // namespace tl::lancontrol
