#include "modules/guidestorage/records.h"

#include "json/record.h"

namespace tl::guidestorage {

void to_json(json::Value& v, const GuideSoftSourceInfo& r) {
  json::ObjectWriter(v).OmitEmpty("identity", r.identity).OmitEmpty("name", r.name).OmitEmpty("url", r.url);
}

void to_json(json::Value& v, const GuideSoftSourceListResponseResult& r) {
  json::ObjectWriter(v).Field("softSourceList", r.soft_source_list);
}

Status FromJSON(const json::Value& v, GuideSoftSourceRequest& r) {
  json::ObjectReader in(v);
  in.Get("softSourceIdentity", r.soft_source_identity);
  return in.status();
}

void to_json(json::Value& v, const GuideSoftSourceResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("softSource", r.soft_source);
}

}  // namespace tl::guidestorage
