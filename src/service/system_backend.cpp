/*
 * DefaultSystemPorts wires up the router's own stores. SystemBackend's operations each build a
 * service over the ports they need for one call. Reads pass through WrapResult into the area's
 * reply type, while writes return the service's SDKNormalResponse directly. The CPU temperature
 * comes from the thermal getter chosen at start-up and feeds both the status reply and the
 * temperature endpoint.
 */
#include "service/system_backend.h"

#include "service/replies.h"

namespace tl::service {

SystemPorts DefaultSystemPorts(const std::string& root) {
  // One runner is created and shared between the runner port and the update store, so reboot,
  // power-off and update checks all run commands through the same object.
  std::shared_ptr<ports::CommandRunner> runner = ports::NewSystemCommandRunner();
  // Shared in the same way between the uci port and the module-settings store.
  std::shared_ptr<ports::UciWriter> uci = ports::NewSystemUciWriter();
  return SystemPorts{
      .runtime = sysinfo::NewSystemRuntimeStore(root),
      .version = sysinfo::NewSystemVersionStore(),
      .runner = runner,
      .uci = uci,
      .password = system::NewSystemPasswordStore(),
      .update = system::NewSystemUpdateStore(runner),
      .session = system::NewSystemSessionStore(),
      .module_settings = system::NewSystemModuleSettingsStore(uci),
  };
}

int64_t SystemBackend::CPUTemperature() const {
  Result<int64_t> t = thermal_.CPUTemperature();
  // A failed read becomes 0, so callers cannot tell a failing source from a reading of 0 degrees.
  return t ? *t : 0;
}

Result<system::SystemVersionResponse> SystemBackend::GetSystemVersion(const Context& ctx) {
  // The version service gets the program version string along with the store.
  return WrapResult<system::SystemVersionResponse>(sysinfo::VersionService(*ports_.version, version_).Get(ctx));
}

Result<system::SystemTimeResponse> SystemBackend::GetSystemTime(const Context& ctx) {
  return WrapResult<system::SystemTimeResponse>(sysinfo::RuntimeService(*ports_.runtime).Time(ctx));
}

Result<system::SystemStatusResponse> SystemBackend::GetSystemStatus(const Context& ctx) {
  Result<sysinfo::SystemStatusResponseResult> st = sysinfo::RuntimeService(*ports_.runtime).Status(ctx);
  // A runtime failure returns before the thermal source is read.
  if (!st) return Fail(st.error());
  // Overwrites whatever temperature the runtime service filled in with the thermal getter's
  // reading.
  st->cpu_temperature = CPUTemperature();
  return WrapResult<system::SystemStatusResponse>(std::move(st));
}

Result<system::SystemCPUStatusResponse> SystemBackend::GetSystemCpuStatus(const Context& ctx) {
  return WrapResult<system::SystemCPUStatusResponse>(sysinfo::RuntimeService(*ports_.runtime).CPU(ctx));
}

Result<system::SystemMemeryStatusResponse> SystemBackend::GetSystemMemoryStatus(const Context& ctx) {
  return WrapResult<system::SystemMemeryStatusResponse>(sysinfo::RuntimeService(*ports_.runtime).Memory(ctx));
}

// The context is unused, and this never fails: when the source fails, the reply holds temperature
// 0.
Result<system::SystemCPUTemperatureResponse> SystemBackend::GetSystemCpuTemperature(const Context&) {
  system::SystemCPUTemperatureResponse r;
  r.result = sysinfo::SystemCPUTemperatureResponseResult{.temperature = CPUTemperature()};
  return r;
}

Result<system::SystemCheckUpdateResponse> SystemBackend::GetSystemCheckUpdate(const Context& ctx) {
  // The update check needs the UCI writer as well as the update store.
  return WrapResult<system::SystemCheckUpdateResponse>(system::UpdateService(*ports_.update, *ports_.uci).Check(ctx));
}

Result<json::SDKNormalResponse> SystemBackend::PostSystemAutoCheckUpdate(const Context& ctx, bool enable) {
  return system::UpdateService(*ports_.update, *ports_.uci).SetAutoCheck(ctx, enable);
}

Result<json::SDKNormalResponse> SystemBackend::PostSystemReboot(const Context& ctx) {
  return system::PowerService(*ports_.runner).Reboot(ctx);
}

Result<json::SDKNormalResponse> SystemBackend::PostSystemPowerOff(const Context& ctx) {
  return system::PowerService(*ports_.runner).PowerOff(ctx);
}

Result<json::SDKNormalResponse> SystemBackend::PostSystemSetPassword(const Context& ctx,
                                                                    const std::string& password) {
  return system::PasswordService(*ports_.password).SetRootPassword(ctx, password);
}

Result<system::SystemCsrfTokenResponse> SystemBackend::GetSystemGetSession(const Context& ctx,
                                                                           const std::string& session_id) {
  return WrapResult<system::SystemCsrfTokenResponse>(system::SessionService(*ports_.session).Get(ctx, session_id));
}

Result<json::SDKNormalResponse> SystemBackend::PostSystemModuleSettings(
    const Context& ctx, const std::optional<std::vector<std::string>>& modules) {
  // An absent module list is passed to the service as it stands, and the service decides what it
  // means.
  return system::ModuleSettingsService(*ports_.module_settings, *ports_.uci).Set(ctx, modules);
}

Result<system::SystemModuleSettingsResponse> SystemBackend::GetSystemModuleSettings(const Context& ctx) {
  return WrapResult<system::SystemModuleSettingsResponse>(system::ModuleSettingsService(*ports_.module_settings, *ports_.uci).Get(ctx));
}

}  // namespace tl::service
