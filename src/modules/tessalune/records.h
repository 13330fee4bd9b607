// The tessalune area's requests and replies: generic access to the options of
// the program's own configuration section.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "ownconfig/ownconfig_records.h"

namespace tl::tessalune {

struct TessaluneConfigRequest {
  std::string key;
  std::string type;  // "list": append; anything else: overwrite
  std::vector<std::string> values;
};

struct TessaluneKeyRequest {  // get and delete
  std::string key;
};

using TessaluneConfigResponse = json::FlatReply<ownconfig::ConfigValue>;

Status FromJSON(const json::Value& v, TessaluneConfigRequest& r);
Status FromJSON(const json::Value& v, TessaluneKeyRequest& r);
void to_json(json::Value& v, const TessaluneConfigRequest& r);
void to_json(json::Value& v, const TessaluneKeyRequest& r);

}  // namespace tl::tessalune
