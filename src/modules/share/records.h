// The sharing area's request and reply records: share users, shared folders
// and the two protocols' settings of the file-sharing service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"

namespace tl::share {

// One user's access to a share. In a list reply a user without access
// carries only "userName".
struct ShareServiceUserPermission {
  bool ro = false;
  bool rw = false;
  std::string user_name;  // "userName"

  bool operator==(const ShareServiceUserPermission&) const = default;
};
Status FromJSON(const json::Value& v, ShareServiceUserPermission& r);
void to_json(json::Value& v, const ShareServiceUserPermission& r);

// ---- requests: every key optional, an absent one reads as empty ----

// The user create and update routes both take it.
struct ShareUserCreateRequest {
  std::string password;
  std::string user_name;  // "userName"
};
Status FromJSON(const json::Value& v, ShareUserCreateRequest& r);

struct ShareUserDeleteRequest {
  std::string user_name;  // "userName"
};
Status FromJSON(const json::Value& v, ShareUserDeleteRequest& r);

// The share create and update routes both take it.
struct ShareServiceCreateRequest {
  std::string name;
  std::string path;
  bool samba = false;
  // A null entry stays in the list as an empty optional, so the use case
  // can refuse it instead of reading it as a user without a name.
  std::vector<std::optional<ShareServiceUserPermission>> users;
  bool webdav = false;
};
Status FromJSON(const json::Value& v, ShareServiceCreateRequest& r);

// The share delete route's record; the name lacks an "e".
struct ShareServicDeleteRequest {
  std::string name;
};
Status FromJSON(const json::Value& v, ShareServicDeleteRequest& r);

// The WebDAV port: the POST body and the GET result ("port" left out when 0).
struct ShareProtocolWebdavConfig {
  int64_t port = 0;

  bool operator==(const ShareProtocolWebdavConfig&) const = default;
};
Status FromJSON(const json::Value& v, ShareProtocolWebdavConfig& r);
void to_json(json::Value& v, const ShareProtocolWebdavConfig& r);

// The Samba server settings: the POST body and the GET result, each key left
// out when empty or false.
struct ShareProtocolSambaConfig {
  bool allow_legacy = false;  // "allowLegacy"
  std::string description;
  bool disable_netbios = false;          // "disableNetbios"
  bool enable_macos_compatible = false;  // "enableMacosCompatible"
  std::string workgroup;

  bool operator==(const ShareProtocolSambaConfig&) const = default;
};
Status FromJSON(const json::Value& v, ShareProtocolSambaConfig& r);
void to_json(json::Value& v, const ShareProtocolSambaConfig& r);

// ---- results ----

// The user list never fills the password, so "password" never shows.
struct ShareUserInfo {
  std::string password;
  std::string user_name;  // "userName"

  bool operator==(const ShareUserInfo&) const = default;
};
void to_json(json::Value& v, const ShareUserInfo& r);

// "users" is always written.
struct ShareServiceInfo {
  std::string name;
  std::string path;
  bool samba = false;
  std::vector<ShareServiceUserPermission> users;
  bool webdav = false;

  bool operator==(const ShareServiceInfo&) const = default;
};
void to_json(json::Value& v, const ShareServiceInfo& r);

struct ShareUserListResponseResult {
  std::vector<ShareUserInfo> users;  // always written
};
void to_json(json::Value& v, const ShareUserListResponseResult& r);

struct ShareServiceListResponseResult {
  std::vector<ShareServiceInfo> services;  // always written
};
void to_json(json::Value& v, const ShareServiceListResponseResult& r);

// ---- replies: "error", "result", "scope", "success", each left out when
// empty, so a successful read carries only "result" ----
using ShareUserListResponse = json::FlatReply<ShareUserListResponseResult>;
using ShareServiceListResponse = json::FlatReply<ShareServiceListResponseResult>;
using ShareProtocolWebdavResponse = json::FlatReply<ShareProtocolWebdavConfig>;
using ShareProtocolSambaResponse = json::FlatReply<ShareProtocolSambaConfig>;

}  // namespace tl::share
