// The network area's operations. Each obtains its use case anew from a
// facade factory held here (the router's own use cases by default; a test
// builds the backend with its own), so no use case outlives its request.
//
//   NetworkBackend be(NetworkFacades{});                       // the router's own
//   NetworkBackend fake(NetworkFacades{.device_list = [] { return MyList(); }});
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/network_device_list.h"
#include "modules/network/backend.h"

namespace tl::service {

class networkDeviceListFacade {
 public:
  virtual ~networkDeviceListFacade() = default;
  virtual Result<std::vector<devices::DeviceInfo>> List(const Context& ctx) = 0;
};

class homeBoxEnableFacade {
 public:
  virtual ~homeBoxEnableFacade() = default;
  virtual Result<network::NetworkHomeBoxEnableResponse> Enable(const Context& ctx) = 0;
};

class networkPublicAddressFacade {
 public:
  virtual ~networkPublicAddressFacade() = default;
  // No context: the interface dump runs in the background context.
  virtual Result<network::NetworkCheckPublicNetResponse> CheckPublicAddress(const std::string& ip_version) = 0;
};

// The router's own: each use case over its default ports.
std::unique_ptr<networkDeviceListFacade> DefaultNetworkDeviceListFacade();
std::unique_ptr<homeBoxEnableFacade> DefaultHomeBoxEnableFacade();
std::unique_ptr<networkPublicAddressFacade> DefaultNetworkPublicAddressFacade();

// One factory per facade, called for every request.
struct NetworkFacades {
  std::function<std::unique_ptr<networkDeviceListFacade>()> device_list = DefaultNetworkDeviceListFacade;
  std::function<std::unique_ptr<homeBoxEnableFacade>()> home_box = DefaultHomeBoxEnableFacade;
  std::function<std::unique_ptr<networkPublicAddressFacade>()> public_address = DefaultNetworkPublicAddressFacade;
};

class NetworkBackend final : public network::Backend {
 public:
  explicit NetworkBackend(NetworkFacades facades) : facades_(std::move(facades)) {}

  Result<network::NetworkCheckPublicNetResponse> CheckNetworkPublicAddress(const Context& ctx,
                                                                           const std::string& ip_version) override;
  Result<network::NetworkHomeBoxEnableResponse> EnableNetworkHomebox(const Context& ctx) override;
  Result<network::DeviceListResponse> GetNetworkDeviceList(const Context& ctx) override;

 private:
  const NetworkFacades facades_;
};

}  // namespace tl::service
