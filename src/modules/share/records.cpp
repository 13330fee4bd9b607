/*
 * Maps the sharing records to and from JSON using camelCase keys. Each FromJSON chains Get calls
 * on one ObjectReader and returns that reader's status as its outcome. Each to_json writes through
 * ObjectWriter: OmitEmpty leaves a field out when it holds its empty value, such as false, 0 or an
 * empty string, while Field always writes it.
 */
#include "modules/share/records.h"

#include "json/record.h"

namespace tl::share {

Status FromJSON(const json::Value& v, ShareServiceUserPermission& r) {
  json::ObjectReader o(v);
  o.Get("ro", r.ro).Get("rw", r.rw).Get("userName", r.user_name);
  return o.status();
}

void to_json(json::Value& v, const ShareServiceUserPermission& r) {
  // A user with neither flag is written as just its userName, since false flags are left out.
  json::ObjectWriter(v).OmitEmpty("ro", r.ro).OmitEmpty("rw", r.rw).OmitEmpty("userName", r.user_name);
}

Status FromJSON(const json::Value& v, ShareUserCreateRequest& r) {
  json::ObjectReader o(v);
  o.Get("password", r.password).Get("userName", r.user_name);
  return o.status();
}

Status FromJSON(const json::Value& v, ShareUserDeleteRequest& r) {
  json::ObjectReader o(v);
  o.Get("userName", r.user_name);
  return o.status();
}

Status FromJSON(const json::Value& v, ShareServiceCreateRequest& r) {
  json::ObjectReader o(v);
  // The same record is decoded for both service create and service update.
  o.Get("name", r.name).Get("path", r.path).Get("samba", r.samba).Get("users", r.users).Get("webdav", r.webdav);
  return o.status();
}

Status FromJSON(const json::Value& v, ShareServicDeleteRequest& r) {
  json::ObjectReader o(v);
  o.Get("name", r.name);
  return o.status();
}

Status FromJSON(const json::Value& v, ShareProtocolWebdavConfig& r) {
  json::ObjectReader o(v);
  o.Get("port", r.port);
  return o.status();
}

// Port 0 is left out, so an unset port reaches the reply as a missing key.
void to_json(json::Value& v, const ShareProtocolWebdavConfig& r) { json::ObjectWriter(v).OmitEmpty("port", r.port); }

Status FromJSON(const json::Value& v, ShareProtocolSambaConfig& r) {
  json::ObjectReader o(v);
  o.Get("allowLegacy", r.allow_legacy)
      .Get("description", r.description)
      .Get("disableNetbios", r.disable_netbios)
      .Get("enableMacosCompatible", r.enable_macos_compatible)
      .Get("workgroup", r.workgroup);
  return o.status();
}

void to_json(json::Value& v, const ShareProtocolSambaConfig& r) {
  // False switches and empty strings are left out of the reply, so a client must treat a missing
  // switch as off.
  json::ObjectWriter(v)
      .OmitEmpty("allowLegacy", r.allow_legacy)
      .OmitEmpty("description", r.description)
      .OmitEmpty("disableNetbios", r.disable_netbios)
      .OmitEmpty("enableMacosCompatible", r.enable_macos_compatible)
      .OmitEmpty("workgroup", r.workgroup);
}

void to_json(json::Value& v, const ShareUserInfo& r) {
  json::ObjectWriter(v).OmitEmpty("password", r.password).OmitEmpty("userName", r.user_name);
}

// Field keeps users even when the list is empty, while false protocols and an empty name or path
// are omitted.
void to_json(json::Value& v, const ShareServiceInfo& r) {
  json::ObjectWriter(v)
      .OmitEmpty("name", r.name)
      .OmitEmpty("path", r.path)
      .OmitEmpty("samba", r.samba)
      .Field("users", r.users)
      .OmitEmpty("webdav", r.webdav);
}

// The users list is always written, even when empty.
void to_json(json::Value& v, const ShareUserListResponseResult& r) { json::ObjectWriter(v).Field("users", r.users); }

// The services list is always written, even when empty.
void to_json(json::Value& v, const ShareServiceListResponseResult& r) {
  json::ObjectWriter(v).Field("services", r.services);
}

}  // namespace tl::share
