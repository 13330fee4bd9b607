/*
 * Converts DhnsStatic to and from a JSON object with keys ip, mask, gateway and networkCheck;
 * reading returns the ObjectReader's accumulated status.
 */
#include "dhns/static_records.h"

#include "json/record.h"

namespace tl::dhns {

void to_json(json::Value& v, const DhnsStatic& s) {
  json::ObjectWriter(v).Field("ip", s.ip).Field("mask", s.mask).Field("gateway", s.gateway).Field("networkCheck",
                                                                                                   s.network_check);
}

Status FromJSON(const json::Value& v, DhnsStatic& s) {
  json::ObjectReader in(v);
  in.Get("ip", s.ip).Get("mask", s.mask).Get("gateway", s.gateway).Get("networkCheck", s.network_check);
  return in.status();
}

}  // namespace tl::dhns
