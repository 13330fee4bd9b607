/*
 * Encodes the guide's LAN reply result and the transparent-gateway settings, and decodes the
 * gateway settings. Every key is written with OmitEmpty, so false switches and empty addresses
 * vanish from the output.
 */
#include "models/guide.h"

#include "json/record.h"

namespace tl::models {

void to_json(json::Value& v, const GuideLanSettingResponseResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("dhcpEnd", r.dhcp_end)
      .OmitEmpty("dhcpStart", r.dhcp_start)
      .OmitEmpty("enableDhcp", r.enable_dhcp)
      .OmitEmpty("lanIp", r.lan_ip)
      .OmitEmpty("netMask", r.net_mask);
}

void to_json(json::Value& v, const GuideGatewayRouterRequest& r) {
  // Because false and empty values are dropped, a request with every switch off and no addresses
  // encodes as {}, and its encoded form cannot tell an explicit false from an unset field.
  json::ObjectWriter(v)
      .OmitEmpty("dhcp6c", r.dhcp6c)
      .OmitEmpty("enableDhcp", r.enable_dhcp)
      .OmitEmpty("enableNat", r.enable_nat)
      .OmitEmpty("gateway", r.gateway)
      .OmitEmpty("staticDnsIp", r.static_dns_ip)
      .OmitEmpty("staticLanIp", r.static_lan_ip)
      .OmitEmpty("subnetMask", r.subnet_mask);
}

Status FromJSON(const json::Value& v, GuideGatewayRouterRequest& r) {
  json::ObjectReader in(v);
  // Reads the same seven keys the writer emits.
  in.Get("dhcp6c", r.dhcp6c)
      .Get("enableDhcp", r.enable_dhcp)
      .Get("enableNat", r.enable_nat)
      .Get("gateway", r.gateway)
      .Get("staticDnsIp", r.static_dns_ip)
      .Get("staticLanIp", r.static_lan_ip)
      .Get("subnetMask", r.subnet_mask);
  return in.status();
}

}  // namespace tl::models
