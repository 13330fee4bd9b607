/*
 * Decodes the system area's three request bodies and encodes its three results through
 * json::ObjectReader and json::ObjectWriter. Each FromJSON returns the reader's status once its
 * Get calls have run, so a field of the wrong type is reported rather than skipped.
 */
#include "modules/system/records.h"

#include "json/record.h"

namespace tl::system {

Status FromJSON(const json::Value& v, NasSystemSetPasswordRequest& r) {
  json::ObjectReader in(v);
  in.Get("password", r.password);
  return in.status();
}

Status FromJSON(const json::Value& v, SystemAutoCheckUpdateRequest& r) {
  json::ObjectReader in(v);
  in.Get("enable", r.enable);
  return in.status();
}

Status FromJSON(const json::Value& v, SystemModuleSettingsRequest& r) {
  json::ObjectReader in(v);
  // The key is read as "diableDisplay", the spelling the clients send; "disableDisplay" would not
  // be matched.
  in.Get("diableDisplay", r.diable_display);
  return in.status();
}

void to_json(json::Value& v, const SystemCheckUpdateResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("msg", r.msg).OmitEmpty("needUpdate", r.need_update);
}

void to_json(json::Value& v, const SystemCsrfTokenResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("token", r.token);
}

void to_json(json::Value& v, const SystemModuleSettingsResponseResult& r) {
  // Field rather than OmitEmpty, so an empty list still goes out as [].
  json::ObjectWriter(v).Field("diableDisplay", r.diable_display);
}

}  // namespace tl::system
