// Records of the program's own configuration store.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "json/json.h"

namespace tl::ownconfig {

// The five folders the router's apps share.
struct GlobalFolders {
  std::string caches;
  std::string configs;
  std::string downloads;
  std::string home;
  std::string public_dir;  // "public"
};

// One option of section main as read back.
struct ConfigValue {
  std::string key;
  std::string type;  // "option" or "list"
  std::vector<std::string> values;
};

Status FromJSON(const json::Value& v, GlobalFolders& r);
void to_json(json::Value& v, const GlobalFolders& r);
void to_json(json::Value& v, const ConfigValue& r);

}  // namespace tl::ownconfig
