// The address the service hands the namespace client (POST
// "/api/dhns/static/"): put ip/mask (and a default route through gateway,
// when given) on dheth1, or only check the network through it.
#pragma once

#include <string>

#include "core/error.h"
#include "json/json.h"

namespace tl::dhns {

struct DhnsStatic {
  std::string ip;
  std::string mask;     // dotted
  std::string gateway;  // empty: no default route
  bool network_check = false;

  friend bool operator==(const DhnsStatic&, const DhnsStatic&) = default;
};
void to_json(json::Value& v, const DhnsStatic& s);
Status FromJSON(const json::Value& v, DhnsStatic& s);

}  // namespace tl::dhns
