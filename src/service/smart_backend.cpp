/*
 * Passes each SMART request to a use-case service built fresh over one of the backend's ports, and
 * returns that service's result unchanged. Configuration reads and writes go to ConfigService over
 * the config port, and the disk list goes to InventoryService over the inventory port. The log,
 * attribute, extended-result and test calls go to CommandService over the runner port. No service
 * lives past its call, so the ports are the only state shared between requests.
 */
#include "service/smart_backend.h"

#include "modules/smart/commands.h"

namespace tl::service {

Result<smart::SmartConfigResponse> SmartBackend::GetSmartConfig(const Context& ctx) {
  // The port is dereferenced with no check, so it must be set before any request reaches this
  // method; the same holds for the port each method below uses.
  return smart::ConfigService(*ports_.config).Get(ctx);
}

Result<smart::SmartListResponse> SmartBackend::GetSmartList(const Context& ctx) {
  return smart::InventoryService(*ports_.inventory).List(ctx);
}

Result<smart::SmartLogResponse> SmartBackend::GetSmartLog(const Context& ctx) {
  return smart::CommandService(*ports_.runner).Log(ctx);
}

Result<smart::SmartAttributeResultResponse> SmartBackend::PostSmartAttributeResult(const Context& ctx,
                                                                                   const std::string& device_path) {
  return smart::CommandService(*ports_.runner).AttributeResult(ctx, device_path);
}

Result<smart::SmartConfigResponse> SmartBackend::PostSmartConfig(const Context& ctx,
                                                                 const smart::SmartConfigRequest& req) {
  return smart::ConfigService(*ports_.config).Post(ctx, req);
}

Result<smart::SmartExtendResultResponse> SmartBackend::PostSmartExtendResult(const Context& ctx,
                                                                             const std::string& device_path) {
  return smart::CommandService(*ports_.runner).ExtendResult(ctx, device_path);
}

Result<smart::SmartTestResponse> SmartBackend::PostSmartTest(const Context& ctx, const std::string& device_path,
                                                             const std::string& type) {
  // The device path and test type go through unchecked; any validation happens inside
  // CommandService.
  return smart::CommandService(*ports_.runner).StartTest(ctx, device_path, type);
}

Result<smart::SmartTestResultResponse> SmartBackend::PostSmartTestResult(const Context& ctx,
                                                                         const std::string& device_path,
                                                                         const std::string& type) {
  // Takes the same device path and type arguments as PostSmartTest.
  return smart::CommandService(*ports_.runner).TestResult(ctx, device_path, type);
}

}  // namespace tl::service
