/*
 * Writes the two DHCP records as JSON objects in a fixed key order and reads a static assignment
 * back. Each to_json chains an ObjectWriter over the value, and FromJSON chains Get calls over an
 * ObjectReader.
 */
#include "dhcp/dhcp_records.h"

#include "json/record.h"

namespace tl::dhcp {

void to_json(json::Value& v, const LANCtrlDhcpTagInfo& r) {
  json::ObjectWriter(v)
      .OmitEmpty("autoCreated", r.autoCreated)
      .Field("dhcpOption", r.dhcpOption)
      .OmitEmpty("gateway", r.gateway)
      .OmitEmpty("lanName", r.lanName)
      .OmitEmpty("tagName", r.tagName)
      .OmitEmpty("tagTitle", r.tagTitle);
}

void to_json(json::Value& v, const LANStaticAssigned& r) {
  json::ObjectWriter(v)
      .OmitEmpty("action", r.action)
      .OmitEmpty("assignedIP", r.assignedIP)
      .OmitEmpty("assignedMac", r.assignedMac)
      .OmitEmpty("bindIP", r.bindIP)
      .OmitEmpty("dhcpGateway", r.dhcpGateway)
      .OmitEmpty("hostname", r.hostname)
      .OmitEmpty("tagName", r.tagName)
      .OmitEmpty("tagTitle", r.tagTitle);
}

Status FromJSON(const json::Value& v, LANStaticAssigned& r) {
  json::ObjectReader in(v);
  in.Get("action", r.action)
      .Get("assignedIP", r.assignedIP)
      .Get("assignedMac", r.assignedMac)
      .Get("bindIP", r.bindIP)
      .Get("dhcpGateway", r.dhcpGateway)
      .Get("hostname", r.hostname)
      .Get("tagName", r.tagName)
      .Get("tagTitle", r.tagTitle);
  // The outcome is taken once, from the reader's status, after the whole chain.
  return in.status();
}

}  // namespace tl::dhcp
