/*
 * Reads and writes the tessalune request records through the json record helpers. Each FromJSON
 * returns the reader's status once its Get calls have run.
 */
#include "modules/tessalune/records.h"

#include "json/record.h"

namespace tl::tessalune {

Status FromJSON(const json::Value& v, TessaluneConfigRequest& r) {
  json::ObjectReader in(v);
  in.Get("key", r.key).Get("type", r.type).Get("values", r.values);
  return in.status();
}

Status FromJSON(const json::Value& v, TessaluneKeyRequest& r) {
  json::ObjectReader in(v);
  in.Get("key", r.key);
  return in.status();
}

void to_json(json::Value& v, const TessaluneConfigRequest& r) {
  // An empty key or type is left out, but values is always written, as [] when empty.
  json::ObjectWriter(v).OmitEmpty("key", r.key).OmitEmpty("type", r.type).Field("values", r.values);
}

void to_json(json::Value& v, const TessaluneKeyRequest& r) { json::ObjectWriter(v).OmitEmpty("key", r.key); }

}  // namespace tl::tessalune
