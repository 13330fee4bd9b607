/*
 * Maps the guide's DDNS and remote-access records to and from JSON by their camelCase keys.
 * Decoders return the reader's status, and encoders leave out every empty field.
 */
#include "modules/guideddns/records.h"

#include "json/record.h"

namespace tl::guideddns {

Status FromJSON(const json::Value& v, GuideDdnsRequest& r) {
  json::ObjectReader in(v);
  in.Get("domain", r.domain)
      .Get("ipVersion", r.ip_version)
      .Get("password", r.password)
      .Get("serviceName", r.service_name)
      .Get("userName", r.user_name);
  return in.status();
}

void to_json(json::Value& v, const GuideDdnsResponseResult& r) {
  // Empty strings are left out, so a domain the status read did not find simply has no key.
  json::ObjectWriter(v)
      .OmitEmpty("remvixDomain", r.remvix_domain)
      .OmitEmpty("ipv4Domain", r.ipv4_domain)
      .OmitEmpty("ipv6Domain", r.ipv6_domain);
}

Status FromJSON(const json::Value& v, GuideRemvixRequest& r) {
  json::ObjectReader in(v);
  in.Get("token", r.token);
  return in.status();
}

Status FromJSON(const json::Value& v, GuideRemvixAddressRequest& r) {
  json::ObjectReader in(v);
  in.Get("address", r.address);
  return in.status();
}

void to_json(json::Value& v, const GuideRemvixConfigResponseResult& r) {
  // An empty device id, as when the id command fails, drops deviceId from the reply.
  json::ObjectWriter(v).OmitEmpty("deviceId", r.device_id).OmitEmpty("netAddr", r.net_addr);
}

}  // namespace tl::guideddns
