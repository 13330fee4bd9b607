// The app area's requests and replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"

namespace tl::app {

struct AppCheckRequest {
  bool check_running = false;
  std::string name;
};

struct AppInstallRequest {
  std::string name;
};

struct AppCheckResponseResult {
  std::string name;
  std::string status;  // "installed", "running", "stopped", "uninstalled"
};
using AppCheckResponse = json::FlatReply<AppCheckResponseResult>;

// One installed app as the app store's metadata file describes it.
struct AppInstalled {
  std::optional<std::vector<std::string>> arch;
  std::string author;
  std::optional<std::vector<std::string>> depends;
  std::string description;
  std::string description_en;
  std::string entry;
  std::string name;
  int64_t release = 0;
  std::optional<std::vector<std::string>> tags;
  int64_t time = 0;  // the file's modification time, Unix seconds
  std::string title;
  std::string title_en;
  std::string version;
  std::string website;
};

Status FromJSON(const json::Value& v, AppCheckRequest& r);
Status FromJSON(const json::Value& v, AppInstallRequest& r);
Status FromJSON(const json::Value& v, AppInstalled& r);
void to_json(json::Value& v, const AppCheckRequest& r);
void to_json(json::Value& v, const AppInstallRequest& r);
void to_json(json::Value& v, const AppCheckResponseResult& r);
void to_json(json::Value& v, const AppInstalled& r);

}  // namespace tl::app
