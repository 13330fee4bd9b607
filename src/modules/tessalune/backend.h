// The tessalune area's Backend. service/tessalune_backend.h implements it.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/tessalune/records.h"

namespace tl::tessalune {

// The three operations the tessalune routes reach, one per route. Each is given the already
// decoded key and returns either an error or a reply for the route to box.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<json::SDKNormalResponse> DeleteTessaluneConfig(const Context& ctx, const std::string& key) = 0;
  virtual Result<TessaluneConfigResponse> GetTessaluneConfig(const Context& ctx, const std::string& key) = 0;
  // type and values arrive exactly as decoded; absent fields come as "" and an empty list.
  virtual Result<json::SDKNormalResponse> SetTessaluneConfig(const Context& ctx, const std::string& key,
                                                             const std::string& type,
                                                             const std::vector<std::string>& values) = 0;
};

}  // namespace tl::tessalune
