// The reply envelopes every area shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace tl::json {

// Reply of write and action calls and of every error reply: "detail",
// "error", "scope" (each left out when empty), "success" always written
// (null when unset).
struct SDKNormalResponse {
  std::string detail;
  std::string error;
  std::string scope;
  std::optional<int64_t> success;
};
void to_json(Value& v, const SDKNormalResponse& r);

// Embedded first in the LAN control and other replies; "success" is left
// out when 0. The embedding record adds "result" after these keys.
struct JSONResponse {
  std::string error;
  std::string scope;
  int64_t success = 0;
};
void to_json(Value& v, const JSONResponse& r);

// Success codes.
inline constexpr int64_t kCodeOK = 0;
inline constexpr int64_t kCodeFailure = -1000;
inline constexpr int64_t kCodeNoSession = -1001;
inline constexpr int64_t kCodeNoWAN = -1011;
inline constexpr int64_t kCodeWireless = -10001;
inline constexpr int64_t kCodeDevicePolicy = -1;

}  // namespace tl::json
