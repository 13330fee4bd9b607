/*
 * Turns the guide's JSON request bodies into request records and writes its read replies. Each
 * FromJSON chains its field reads on one ObjectReader and returns the status the reader holds at
 * the end. Each reply writer leaves out empty text fields but always writes manualDnsIp, as null
 * when the list is absent or empty.
 */
#include "modules/guidecore/records.h"

#include "json/record.h"

namespace tl::guidecore {
namespace {

// An absent or empty list is written as null, never [].
std::optional<std::vector<std::string>> NullWhenEmpty(const std::optional<std::vector<std::string>>& v) {
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

Status FromJSON(const json::Value& v, GuideDNSConfigRequest& r) {
  json::ObjectReader in(v);
  // The reader's status, checked after all three fields, is the decode's only outcome.
  in.Get("dnsProto", r.dns_proto).Get("interfaceName", r.interface_name).Get("manualDnsIp", r.manual_dns_ip);
  return in.status();
}

Status FromJSON(const json::Value& v, GuideClientModeRequest& r) {
  json::ObjectReader in(v);
  in.Get("dnsProto", r.dns_proto)
      .Get("enableLanDhcp", r.enable_lan_dhcp)
      .Get("gateway", r.gateway)
      .Get("manualDnsIp", r.manual_dns_ip)
      .Get("staticIp", r.static_ip)
      .Get("subnetMask", r.subnet_mask)
      .Get("wanProto", r.wan_proto);
  return in.status();
}

Status FromJSON(const json::Value& v, GuidePppoeRequest& r) {
  json::ObjectReader in(v);
  in.Get("account", r.account).Get("enableLanDhcp", r.enable_lan_dhcp).Get("password", r.password);
  return in.status();
}

Status FromJSON(const json::Value& v, GuideLanSettingRequest& r) {
  json::ObjectReader in(v);
  in.Get("dhcpEnd", r.dhcp_end)
      .Get("dhcpStart", r.dhcp_start)
      .Get("enableDhcp", r.enable_dhcp)
      .Get("lanIp", r.lan_ip)
      .Get("netMask", r.net_mask);
  return in.status();
}

void to_json(json::Value& v, const GuideDNSConfigResponseResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("dnsProto", r.dns_proto)
      .OmitEmpty("interfaceName", r.interface_name)
      .Field("manualDnsIp", NullWhenEmpty(r.manual_dns_ip));
}

void to_json(json::Value& v, const GuideClientModeResponseResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("dnsProto", r.dns_proto)
      .OmitEmpty("gateway", r.gateway)
      .Field("manualDnsIp", NullWhenEmpty(r.manual_dns_ip))
      .OmitEmpty("staticIp", r.static_ip)
      .OmitEmpty("subnetMask", r.subnet_mask)
      .OmitEmpty("wanProto", r.wan_proto);
}

void to_json(json::Value& v, const GuidePppoeStatusResponseResult& r) {
  // Only the account is written, and it is left out when empty.
  json::ObjectWriter(v).OmitEmpty("account", r.account);
}

}  // namespace tl::guidecore
