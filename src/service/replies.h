// The area back ends' two reply shapes around a use case's outcome.
//
//   return WrapResult<nas::NasServiceResponse>(service.Read(ctx));  // {"result": ...}
//   return NormalReply(sandbox.Commit(ctx));                        // {"success": 0}
#pragma once

#include <utility>

#include "core/error.h"
#include "json/envelope.h"

namespace tl::service {

// The value as the new reply's "result"; an error passes unchanged and no
// reply is built.
template <class Reply, class R>
Result<Reply> WrapResult(Result<R> r) {
  if (!r) return Fail(r.error());
  Reply out;
  out.result = std::move(*r);
  return out;
}

// {"success":0} for a write that succeeded, or its error.
inline Result<json::SDKNormalResponse> NormalReply(const Status& s) {
  if (!s) return Fail(s.error());
  return json::SDKNormalResponse{.detail = "", .error = "", .scope = "", .success = json::kCodeOK};
}

}  // namespace tl::service
