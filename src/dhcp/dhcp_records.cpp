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

}  // namespace tl::dhcp
