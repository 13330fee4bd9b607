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
  json::ObjectWriter(v).Field("diableDisplay", r.diable_display);
}

template <class R, bool kAlways>
void to_json(json::Value& v, const FlatReply<R, kAlways>& r) {
  json::ObjectWriter w(v);
  w.OmitEmpty("error", r.error);
  if (kAlways) w.Field("result", r.result); else w.OmitEmpty("result", r.result);
  w.OmitEmpty("scope", r.scope).OmitEmpty("success", r.success);
}
template void to_json(json::Value&, const SystemVersionResponse&);
template void to_json(json::Value&, const SystemTimeResponse&);
template void to_json(json::Value&, const SystemCPUStatusResponse&);
template void to_json(json::Value&, const SystemCPUTemperatureResponse&);
template void to_json(json::Value&, const SystemMemeryStatusResponse&);
template void to_json(json::Value&, const SystemStatusResponse&);
template void to_json(json::Value&, const SystemCheckUpdateResponse&);
template void to_json(json::Value&, const SystemCsrfTokenResponse&);
template void to_json(json::Value&, const SystemModuleSettingsResponse&);

}  // namespace tl::system
