#include "modules/lancontrol/records.h"

#include "json/record.h"

namespace tl::lancontrol {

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

}  // namespace tl::lancontrol
