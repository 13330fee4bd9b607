#include "service/service_backend.h"

namespace tl::service {

std::shared_ptr<ServiceBackend> NewServiceBackend() { return std::make_shared<ServiceBackend>(); }

}  // namespace tl::service
