// The SMART area's operations over its stores: the disk list, the commands
// and the daemon's configuration, each service built for the call.
#pragma once

#include "modules/smart/backend.h"
#include "modules/smart/ports.h"

namespace tl::service {

// Holds no state apart from its ports; every override builds its service on each call.
class SmartBackend final : public smart::Backend {
 public:
  // The ports are taken by value and moved in, so the backend alone owns them from here on.
  explicit SmartBackend(smart::SmartPorts ports) : ports_(std::move(ports)) {}

  Result<smart::SmartConfigResponse> GetSmartConfig(const Context& ctx) override;
  Result<smart::SmartListResponse> GetSmartList(const Context& ctx) override;
  Result<smart::SmartLogResponse> GetSmartLog(const Context& ctx) override;
  Result<smart::SmartAttributeResultResponse> PostSmartAttributeResult(const Context& ctx,
                                                                       const std::string& device_path) override;
  Result<smart::SmartConfigResponse> PostSmartConfig(const Context& ctx, const smart::SmartConfigRequest& req) override;
  Result<smart::SmartExtendResultResponse> PostSmartExtendResult(const Context& ctx,
                                                                 const std::string& device_path) override;
  Result<smart::SmartTestResponse> PostSmartTest(const Context& ctx, const std::string& device_path,
                                                 const std::string& type) override;
  Result<smart::SmartTestResultResponse> PostSmartTestResult(const Context& ctx, const std::string& device_path,
                                                             const std::string& type) override;

 private:
  // Const, so the ports cannot be swapped after construction; each port a method dereferences has
  // to be non-null from the start.
  const smart::SmartPorts ports_;
};

}  // namespace tl::service
