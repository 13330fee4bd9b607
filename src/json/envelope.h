// The reply envelopes every area shares, one per reply shape. An area writes
// its own "result" record and picks the shape; it never declares "success",
// "error" or "scope" itself. Success codes of one area live in that area.
//
//   using DeviceInventoryResponse = json::ResultReply<DeviceInventoryResult>;
//   DeviceInventoryResponse r;
//   r.result.emplace(...);             // {"result":{...}}
//   r.envelope.success = kCodeFailure; // {"success":-1000} when absent
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "json/record.h"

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

// The envelope's keys, then "result", left out when absent.
template <class R>
struct ResultReply {
  JSONResponse envelope;
  std::optional<R> result;
};
template <class R>
void to_json(Value& v, const ResultReply<R>& r) {
  ObjectWriter(v).Embed(r.envelope).OmitEmpty("result", r.result);
}

// The envelope's keys, then "result" always; with R a std::optional, null
// when absent.
template <class R>
struct AlwaysResultReply {
  JSONResponse envelope;
  R result;
};
template <class R>
void to_json(Value& v, const AlwaysResultReply<R>& r) {
  ObjectWriter(v).Embed(r.envelope).Field("result", r.result);
}

// The flat form: "error", "result", "scope", "success", each left out when
// empty; with ResultKey::kAlways "result" is written even when absent (null).
enum class ResultKey { kOmitEmpty, kAlways };
template <class R, ResultKey kResult = ResultKey::kOmitEmpty>
struct FlatReply {
  std::string error;
  std::optional<R> result;
  std::string scope;
  std::optional<int64_t> success;
};
template <class R, ResultKey kResult>
void to_json(Value& v, const FlatReply<R, kResult>& r) {
  ObjectWriter w(v);
  w.OmitEmpty("error", r.error);
  if constexpr (kResult == ResultKey::kAlways) {
    w.Field("result", r.result);
  } else {
    w.OmitEmpty("result", r.result);
  }
  w.OmitEmpty("scope", r.scope).OmitEmpty("success", r.success);
}

// Success codes of every area: the wrapper's own.
inline constexpr int64_t kCodeOK = 0;
inline constexpr int64_t kCodeFailure = -1000;
inline constexpr int64_t kCodeNoSession = -1001;

}  // namespace tl::json
