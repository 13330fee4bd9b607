/*
 * Writes the shared envelopes' keys in a fixed order through ObjectWriter; SDKNormalResponse
 * writes "success" even when unset, while JSONResponse leaves it out when zero.
 */
#include "json/envelope.h"

#include "json/record.h"

namespace tl::json {

void to_json(Value& v, const SDKNormalResponse& r) {
  ObjectWriter(v)
      .OmitEmpty("detail", r.detail)
      .OmitEmpty("error", r.error)
      .OmitEmpty("scope", r.scope)
      .Field("success", r.success);
}

void to_json(Value& v, const JSONResponse& r) {
  ObjectWriter(v).OmitEmpty("error", r.error).OmitEmpty("scope", r.scope).OmitEmpty("success", r.success);
}

}  // namespace tl::json
