#include "service/nas_backend.h"

namespace tl::service {

Result<nas::NasDiskStatusResponse> NasBackend::GetNasDiskStatus(const Context& ctx) {
  auto r = storage::getDisksStatus(ctx, env_);
  if (!r) return Fail(r.error());
  nas::NasDiskStatusResponse out;
  out.result = std::move(*r);
  return out;
}

}  // namespace tl::service
