// Construction of the ServiceBackend, step by step (shared by the files that
// implement the steps; not for other modules).
#pragma once

#include <memory>
#include <string_view>

#include "service/service_backend.h"

namespace tl::service {

class BackendBuilder {
 public:
  explicit BackendBuilder(BackendEnv env);
  std::shared_ptr<ServiceBackend> Build();

 private:
  void Done(std::string_view step);
  void ChooseThermalZone();
  // The last step: the namespace link on, or off with the probe stopped.
  void SetupDhns();
  void StopProbe();

  BackendEnv env_;
  std::shared_ptr<ServiceBackend> b_;
};

}  // namespace tl::service
