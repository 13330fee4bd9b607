#include "modules/network/records.h"

#include "json/record.h"

namespace tl::network {

Status FromJSON(const json::Value& v, NetworkCheckPublicNetRequest& r) {
  json::ObjectReader in(v);
  in.Get("ipVersion", r.ip_version);
  return in.status();
}

void to_json(json::Value& v, const NetworkCheckPublicNetResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("address", r.address);
}

void to_json(json::Value& v, const NetworkHomeBoxEnableResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("port", r.port);
}

}  // namespace tl::network
