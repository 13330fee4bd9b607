// ServiceBackend: the one object behind the HTTP routes. It implements each
// area's Backend interface and owns the long-lived modules; areas plug their
// modules in here as they are built.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace tl::service {

class ServiceBackend {
 public:
  ServiceBackend() = default;
  ServiceBackend(const ServiceBackend&) = delete;
  ServiceBackend& operator=(const ServiceBackend&) = delete;

  const std::string& platform() const { return platform_; }

 private:
  std::mutex mu_;  // guards the on-demand construction of modules
  std::string platform_ = "amd64";
};

// Builds the back end and starts its background tasks. It lives as long as
// the process.
std::shared_ptr<ServiceBackend> NewServiceBackend();

}  // namespace tl::service
