// The NAS area's operations: each calls the storage entry point with the
// back end's storage environment and wraps the result in the area's reply.
#pragma once

#include "modules/nas/backend.h"
#include "storage/disk_list.h"

namespace tl::service {

class NasBackend final : public nas::Backend {
 public:
  explicit NasBackend(storage::StorageEnv env) : env_(std::move(env)) {}

  Result<nas::NasDiskStatusResponse> GetNasDiskStatus(const Context& ctx) override;

 private:
  const storage::StorageEnv env_;
};

}  // namespace tl::service
