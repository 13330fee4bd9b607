// The system area's operations: each builds its use-case service over the
// port it was given and wraps a read's result in the area's reply. The
// temperature comes from the back end's source, chosen once at start-up.
#pragma once

#include <memory>
#include <string>

#include "modules/system/backend.h"
#include "modules/system/control.h"
#include "service/thermal.h"
#include "sysinfo/runtime.h"
#include "sysinfo/version.h"

namespace tl::service {

// The system area's ports; the services over them keep no state, so one of
// each serves every request.
struct SystemPorts {
  std::unique_ptr<sysinfo::RuntimeStore> runtime;
  std::unique_ptr<sysinfo::VersionStore> version;
  std::shared_ptr<ports::CommandRunner> runner;  // reboot and power off
  std::shared_ptr<ports::UciWriter> uci;         // the tessalune package's lock
  std::unique_ptr<system::PasswordStore> password;
  std::unique_ptr<system::UpdateStore> update;
  std::unique_ptr<system::SessionStore> session;
  std::unique_ptr<system::ModuleSettingsStore> module_settings;
};
// The router's own; root prefixes /proc (tests lay their own).
SystemPorts DefaultSystemPorts(const std::string& root);

class SystemBackend final : public system::Backend {
 public:
  // thermal outlives this backend (both belong to the ServiceBackend);
  // program_version is what `tessalune version` prints.
  SystemBackend(thermal::Getter& thermal, std::string program_version, SystemPorts ports)
      : thermal_(thermal), version_(std::move(program_version)), ports_(std::move(ports)) {}

  Result<system::SystemCheckUpdateResponse> GetSystemCheckUpdate(const Context& ctx) override;
  Result<system::SystemCPUStatusResponse> GetSystemCpuStatus(const Context& ctx) override;
  Result<system::SystemCPUTemperatureResponse> GetSystemCpuTemperature(const Context& ctx) override;
  Result<system::SystemCsrfTokenResponse> GetSystemGetSession(const Context& ctx,
                                                              const std::string& session_id) override;
  Result<system::SystemMemeryStatusResponse> GetSystemMemoryStatus(const Context& ctx) override;
  Result<system::SystemModuleSettingsResponse> GetSystemModuleSettings(const Context& ctx) override;
  Result<system::SystemStatusResponse> GetSystemStatus(const Context& ctx) override;
  Result<system::SystemTimeResponse> GetSystemTime(const Context& ctx) override;
  Result<system::SystemVersionResponse> GetSystemVersion(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostSystemAutoCheckUpdate(const Context& ctx, bool enable) override;
  Result<json::SDKNormalResponse> PostSystemModuleSettings(
      const Context& ctx, const std::optional<std::vector<std::string>>& modules) override;
  Result<json::SDKNormalResponse> PostSystemPowerOff(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostSystemReboot(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostSystemSetPassword(const Context& ctx, const std::string& password) override;

 private:
  // Whole degrees Celsius; 0 when the source fails.
  int64_t CPUTemperature() const;

  thermal::Getter& thermal_;
  const std::string version_;
  const SystemPorts ports_;
};

}  // namespace tl::service
