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
