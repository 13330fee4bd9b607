// The network area's Backend: the operations its routes call, over decoded
// values, in the order of the area's operation table.
// service/network_backend.h implements it.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "modules/network/records.h"

namespace tl::network {

class Backend {
 public:
  virtual ~Backend() = default;
  // ip_version as the request carried it ("" when absent).
  virtual Result<NetworkCheckPublicNetResponse> CheckNetworkPublicAddress(const Context& ctx,
                                                                          const std::string& ip_version) = 0;
  virtual Result<NetworkHomeBoxEnableResponse> EnableNetworkHomebox(const Context& ctx) = 0;
  virtual Result<DeviceListResponse> GetNetworkDeviceList(const Context& ctx) = 0;
  virtual Result<NetworkInterfaceGetConfigResponse> GetNetworkInterfaceConfig(const Context& ctx) = 0;
  virtual Result<NetworkInterfaceStatusResponse> GetNetworkInterfaceStatus(const Context& ctx) = 0;
  virtual Result<NetworkPortListResponse> GetNetworkPortList(const Context& ctx) = 0;
  // The WAN's completed throughput slots; the first request after a quiet
  // period waits for one sampling.
  virtual Result<NetworkStatisticsResponse> GetNetworkStatistic(const Context& ctx) = 0;
  // mark_setup: a working connection also records that the first-run setup
  // is finished.
  virtual Result<NetworkStatusResponse> GetNetworkStatus(const Context& ctx, bool mark_setup) = 0;
  // The complete desired set of interfaces, as the request carried it.
  virtual Result<json::SDKNormalResponse> SetNetworkInterfaceConfig(const Context& ctx,
                                                                    const NetworkInterfaceSetConfigRequest& input) = 0;
};

}  // namespace tl::network
