// The NAS area's Backend: the operations its routes call. service/nas_backend.h
// implements it.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "modules/nas/records.h"

namespace tl::nas {

class Backend {
 public:
  virtual ~Backend() = default;
  // The disk status list; a failing list is the error, with no result.
  virtual Result<NasDiskStatusResponse> GetNasDiskStatus(const Context& ctx) = 0;
};

}  // namespace tl::nas
