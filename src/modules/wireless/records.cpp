/*
 * Reads a quick setup request's optional "wifi2g" and "wifi5g" members and returns the reader's
 * status.
 */
#include "modules/wireless/records.h"

#include "json/record.h"

namespace tl::wireless {

Status FromJSON(const json::Value& v, WirelessQuickSetupRequest& r) {
  json::ObjectReader in(v);
  in.Get("wifi2g", r.wifi2g).Get("wifi5g", r.wifi5g);
  return in.status();
}

}  // namespace tl::wireless
