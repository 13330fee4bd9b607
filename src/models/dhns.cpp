/*
 * Encodes and decodes the two hook request bodies with the shared object writer and reader. Every
 * key is written with Field, in declaration order, and each decoder reads back the same keys.
 */
#include "models/dhns.h"

#include "json/record.h"

namespace tl::models {

void to_json(json::Value& v, const DHNSChangeRequest& r) {
  // params goes through Field, so an absent list is written as "params":null instead of being
  // dropped.
  json::ObjectWriter(v).Field("action", r.action).Field("params", r.params);
}

Status FromJSON(const json::Value& v, DHNSChangeRequest& r) {
  json::ObjectReader in(v);
  in.Get("action", r.action).Get("params", r.params);
  return in.status();
}

void to_json(json::Value& v, const DHNSDhcpValidRequest& r) {
  json::ObjectWriter(v).Field("ip", r.ip).Field("gateway", r.gateway).Field("subnet", r.subnet).Field("dns", r.dns);
}

Status FromJSON(const json::Value& v, DHNSDhcpValidRequest& r) {
  json::ObjectReader in(v);
  in.Get("ip", r.ip).Get("gateway", r.gateway).Get("subnet", r.subnet).Get("dns", r.dns);
  return in.status();
}

}  // namespace tl::models
