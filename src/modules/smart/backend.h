// The SMART area's Backend: the operations its routes call, over decoded
// requests. service/smart_backend.h implements it.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "modules/smart/records.h"

namespace tl::smart {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<SmartConfigResponse> GetSmartConfig(const Context& ctx) = 0;
  virtual Result<SmartListResponse> GetSmartList(const Context& ctx) = 0;
  virtual Result<SmartLogResponse> GetSmartLog(const Context& ctx) = 0;
  virtual Result<SmartAttributeResultResponse> PostSmartAttributeResult(const Context& ctx,
                                                                        const std::string& device_path) = 0;
  // Writes /etc/smartd.conf, switches the daemon and answers what the file
  // holds afterwards.
  virtual Result<SmartConfigResponse> PostSmartConfig(const Context& ctx, const SmartConfigRequest& req) = 0;
  virtual Result<SmartExtendResultResponse> PostSmartExtendResult(const Context& ctx,
                                                                  const std::string& device_path) = 0;
  virtual Result<SmartTestResponse> PostSmartTest(const Context& ctx, const std::string& device_path,
                                                  const std::string& type) = 0;
  virtual Result<SmartTestResultResponse> PostSmartTestResult(const Context& ctx, const std::string& device_path,
                                                              const std::string& type) = 0;
};

}  // namespace tl::smart
