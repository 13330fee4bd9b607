/*
 * JSON conversion for the folder and option records: folders map to the keys caches, configs,
 * downloads, home and public in both directions, and empty fields are left out when writing.
 */
#include "ownconfig/ownconfig_records.h"

#include "json/record.h"

namespace tl::ownconfig {

Status FromJSON(const json::Value& v, GlobalFolders& r) {
  json::ObjectReader in(v);
  in.Get("caches", r.caches)
      .Get("configs", r.configs)
      .Get("downloads", r.downloads)
      .Get("home", r.home)
      .Get("public", r.public_dir);
  // The reader's accumulated status, covering every Get above.
  return in.status();
}

void to_json(json::Value& v, const GlobalFolders& r) {
  json::ObjectWriter(v)
      .OmitEmpty("caches", r.caches)
      .OmitEmpty("configs", r.configs)
      .OmitEmpty("downloads", r.downloads)
      .OmitEmpty("home", r.home)
      .OmitEmpty("public", r.public_dir);
}

void to_json(json::Value& v, const ConfigValue& r) {
  // values is written even when empty, unlike key and type.
  json::ObjectWriter(v).OmitEmpty("key", r.key).OmitEmpty("type", r.type).Field("values", r.values);
}

}  // namespace tl::ownconfig
