// The tessalune area's operations and the guide storage area's global
// folders, both over the program's own configuration store (a new service
// over the store factory's store on every call).
#pragma once

#include <functional>
#include <memory>

#include "modules/tessalune/backend.h"
#include "ownconfig/config_store.h"
#include "service/guidestorage_backend.h"

namespace tl::service {

class TessaluneBackend final : public tessalune::Backend {
 public:
  explicit TessaluneBackend(OwnConfigStoreFactory store = ownconfig::NewSystemStore) : store_(std::move(store)) {}
  Result<json::SDKNormalResponse> DeleteTessaluneConfig(const Context& ctx, const std::string& key) override;
  Result<tessalune::TessaluneConfigResponse> GetTessaluneConfig(const Context& ctx, const std::string& key) override;
  Result<json::SDKNormalResponse> SetTessaluneConfig(const Context& ctx, const std::string& key,
                                                     const std::string& type,
                                                     const std::vector<std::string>& values) override;

 private:
  OwnConfigStoreFactory store_;
};

}  // namespace tl::service
