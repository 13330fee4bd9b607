// The firmware, kernel, board and program versions, and the board record
// they are read from.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "json/json.h"

namespace tl::sysinfo {

// The reply of "system board"; other keys of it are ignored.
struct BoardRelease {
  std::string description;
  std::string target;  // "x86/64"
};
struct Board {
  std::string kernel;
  std::string model;
  std::optional<BoardRelease> release;  // absent when the reply has none
};
Status FromJSON(const json::Value& v, BoardRelease& r);
Status FromJSON(const json::Value& v, Board& b);

struct SystemVersionResponseResult {
  std::string firmware_version;
  std::string kernel_version;
  std::string model;
  std::string tessalune;
};
void to_json(json::Value& v, const SystemVersionResponseResult& r);

}  // namespace tl::sysinfo
