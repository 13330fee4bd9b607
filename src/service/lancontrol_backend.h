// The LAN control area's operations over the shared modules: thin facades
// that reach their module through its accessor on every call and return the
// module's reply unchanged. No module call runs under the back end's mutex.
#pragma once

#include "modules/lancontrol/backend.h"
#include "service/shared_modules.h"

namespace tl::service {

class LanControlBackend final : public lancontrol::Backend {
 public:
  // modules outlives this backend (both belong to the ServiceBackend).
  explicit LanControlBackend(SharedModules& modules) : modules_(modules) {}

  Result<lancontrol::DeviceInventoryReply> GetDeviceInventoryV2(const Context& ctx) override;
  Result<lancontrol::DeviceInventoryReply> PostDeviceInventoryV2(
      const Context& ctx, const lancontrol::DeviceInventoryAddRequest& req) override;
  Result<lancontrol::DeviceClassificationResponse> GetDeviceClassificationV2(const Context& ctx,
                                                                             std::string_view device_id) override;
  Result<lancontrol::DeviceClassificationResponse> PostDeviceClassificationV2(
      const Context& ctx, const lancontrol::DeviceClassificationApplyRequest& req) override;
  Result<lancontrol::DeviceProfileResponse> GetDeviceProfileV2(const Context& ctx,
                                                               std::string_view device_id) override;
  Result<lancontrol::DeviceProfileResponse> PostDeviceProfileV2(
      const Context& ctx, const lancontrol::DeviceProfileApplyRequest& req) override;
  Result<lancontrol::DeviceTrafficResponse> GetDeviceTrafficV2(const Context& ctx) override;
  Result<lancontrol::DeviceRuntimeDiagnosticsResponse> GetDeviceRuntimeDiagnosticsV2(const Context& ctx) override;
  Result<lancontrol::TrafficInsightsResponse> GetTrafficInsightsV2(const Context& ctx, std::string_view device_id,
                                                                   std::string_view range) override;
  Result<lancontrol::TrafficInsightsResponse> PostTrafficQuotaV2(const Context& ctx,
                                                                 const lancontrol::TrafficQuotaRequest& req) override;
  Result<lancontrol::AdvancedNetworkResponse> GetAdvancedNetworkV2(const Context& ctx,
                                                                   std::string_view device_id) override;
  Result<lancontrol::ManagementProbeResponse> PostManagementProbeV2(
      const Context& ctx, const lancontrol::ManagementProbeRequest& req) override;
  Result<lancontrol::AdvancedNetworkResponse> PostNetworkWebhookV2(const Context& ctx,
                                                                   const lancontrol::WebhookConfig& config) override;

 private:
  // The audit event an applying operation records after its module call, by
  // the rule of lancontrol::AuditRuleFor; at most one, synchronously, only
  // for a clean result (no error, a result without "error").
  template <class Reply>
  void RecordAudit(std::string_view operation, const Context& ctx, const Result<Reply>& reply,
                   std::string_view device_id, std::string_view reason);

  SharedModules& modules_;
};

}  // namespace tl::service
