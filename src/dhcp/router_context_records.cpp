/*
 * Converts the router-context records to JSON through ObjectWriter, one to_json per record. Key
 * order follows the order of the calls. RouterContext's writer nests RouteEditability and the
 * evidence list, which the other two overloads write.
 */
#include "dhcp/router_context_records.h"

#include "json/record.h"

namespace tl::dhcp {

void to_json(json::Value& v, const RouteEditability& r) {
  // "editable" is written even when false, so the client always gets the decision.
  json::ObjectWriter(v).Field("editable", r.editable).OmitEmpty("reason", r.reason).OmitEmpty("guidance", r.guidance);
}

void to_json(json::Value& v, const RouterContextEvidence& r) {
  json::ObjectWriter(v)
      .Field("kind", r.kind)
      .Field("source", r.source)
      .OmitEmpty("value", r.value)
      .Field("confidence", r.confidence);
}

void to_json(json::Value& v, const RouterContext& r) {
  json::ObjectWriter(v)
      .Field("lan", r.lan)
      .Field("topologyPosition", r.topologyPosition)
      .OmitEmpty("localAddress", r.localAddress)
      .Field("upstreamGateways", r.upstreamGateways)
      .Field("localDhcpConfigured", r.localDhcpConfigured)
      .Field("localDhcpHealthy", r.localDhcpHealthy)
      .Field("dhcpAuthority", r.dhcpAuthority)
      .Field("externalDhcpServers", r.externalDhcpServers)
      .Field("routeEditability", r.routeEditability)
      .Field("evidence", r.evidence);
}

}  // namespace tl::dhcp
