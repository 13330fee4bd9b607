// The system area's Backend: the operations its routes call, over decoded
// values. service/system_backend.h implements it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/system/records.h"

namespace tl::system {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<SystemCheckUpdateResponse> GetSystemCheckUpdate(const Context& ctx) = 0;
  virtual Result<SystemCPUStatusResponse> GetSystemCpuStatus(const Context& ctx) = 0;
  // Never fails: a source that cannot be read gives 0, which is left out.
  virtual Result<SystemCPUTemperatureResponse> GetSystemCpuTemperature(const Context& ctx) = 0;
  // session_id: the web session the request's cookie names ("" for none).
  virtual Result<SystemCsrfTokenResponse> GetSystemGetSession(const Context& ctx, const std::string& session_id) = 0;
  virtual Result<SystemMemeryStatusResponse> GetSystemMemoryStatus(const Context& ctx) = 0;
  virtual Result<SystemModuleSettingsResponse> GetSystemModuleSettings(const Context& ctx) = 0;
  // CPU, memory and time, then the temperature (0 when it cannot be read).
  virtual Result<SystemStatusResponse> GetSystemStatus(const Context& ctx) = 0;
  virtual Result<SystemTimeResponse> GetSystemTime(const Context& ctx) = 0;
  virtual Result<SystemVersionResponse> GetSystemVersion(const Context& ctx) = 0;
  virtual Result<json::SDKNormalResponse> PostSystemAutoCheckUpdate(const Context& ctx, bool enable) = 0;
  // nullopt: the request carried no list.
  virtual Result<json::SDKNormalResponse> PostSystemModuleSettings(
      const Context& ctx, const std::optional<std::vector<std::string>>& modules) = 0;
  virtual Result<json::SDKNormalResponse> PostSystemPowerOff(const Context& ctx) = 0;
  virtual Result<json::SDKNormalResponse> PostSystemReboot(const Context& ctx) = 0;
  virtual Result<json::SDKNormalResponse> PostSystemSetPassword(const Context& ctx, const std::string& password) = 0;
};

}  // namespace tl::system
