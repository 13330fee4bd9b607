// The network area's operations. Each obtains its use case anew from a
// facade factory held here (the router's own use cases by default; a test
// builds the backend with its own), so no use case outlives its request.
//
//   NetworkBackend be(modules, NetworkFacades{});                       // the router's own
//   NetworkBackend fake(modules, NetworkFacades{.device_list = [] { return MyList(); }});
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/network_device_list.h"
#include "modules/network/backend.h"
#include "modules/network/interfaceinventory.h"
#include "modules/network/interfacewrite.h"
#include "netstatus/online_checker.h"

namespace tl::service {
class SharedModules;
}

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

class networkStatusFacade {
 public:
  virtual ~networkStatusFacade() = default;
  virtual Result<network::NetworkStatusResponse> GetNetworkStatus(const Context& ctx, bool mark_setup) = 0;
};

class networkInterfaceInventoryFacade {
 public:
  virtual ~networkInterfaceInventoryFacade() = default;
  virtual Result<std::vector<network::NetworkInterfaceInfo>> ListInventory(const Context& ctx) = 0;
};

class networkInterfaceConfigFacade {
 public:
  virtual ~networkInterfaceConfigFacade() = default;
  virtual Result<json::SDKNormalResponse> ApplyConfigSet(const Context& ctx,
                                                         const network::interfacewrite::Input& input) = 0;
};

class networkPortListFacade {
 public:
  virtual ~networkPortListFacade() = default;
  virtual Result<network::NetworkPortListResponse> GetPortList(const Context& ctx) = 0;
};

// The router's own: each use case over its default ports.
std::unique_ptr<networkDeviceListFacade> DefaultNetworkDeviceListFacade();
std::unique_ptr<homeBoxEnableFacade> DefaultHomeBoxEnableFacade();
std::unique_ptr<networkPublicAddressFacade> DefaultNetworkPublicAddressFacade();
// The status over the given online checker (none: always "netDetecting").
std::unique_ptr<networkStatusFacade> DefaultNetworkStatusFacade(netstatus::NetworkOnlineChecker* checker);
std::unique_ptr<networkInterfaceInventoryFacade> DefaultNetworkInterfaceInventoryFacade();
std::unique_ptr<networkPortListFacade> DefaultNetworkPortListFacade();
// The writer over the configuration view's interfaces.
std::unique_ptr<networkInterfaceConfigFacade> DefaultNetworkInterfaceConfigFacade(
    network::interfacewrite::InterfacesFn view);

// One factory per facade, called for every request.
struct NetworkFacades {
  std::function<std::unique_ptr<networkDeviceListFacade>()> device_list = DefaultNetworkDeviceListFacade;
  std::function<std::unique_ptr<homeBoxEnableFacade>()> home_box = DefaultHomeBoxEnableFacade;
  std::function<std::unique_ptr<networkPublicAddressFacade>()> public_address = DefaultNetworkPublicAddressFacade;
  std::function<std::unique_ptr<networkStatusFacade>(netstatus::NetworkOnlineChecker*)> status =
      DefaultNetworkStatusFacade;
  std::function<std::unique_ptr<networkInterfaceInventoryFacade>()> interface_inventory =
      DefaultNetworkInterfaceInventoryFacade;
  std::function<std::unique_ptr<networkInterfaceConfigFacade>(network::interfacewrite::InterfacesFn)>
      interface_config = DefaultNetworkInterfaceConfigFacade;
  std::function<std::unique_ptr<networkPortListFacade>()> port_list = DefaultNetworkPortListFacade;
  // The configuration view's own reading of the ports.
  network::interfaceinventory::PortStatusFn port_status = network::interfaceinventory::getPortStatus;
};

// The interface status: the inventory, wrapped (the route and the console).
Result<network::NetworkInterfaceStatusResponse> NetworkInterfaceStatus(const Context& ctx, const NetworkFacades& f);
// The configuration page's view: the ports, then the inventory less its
// "dhcpv6" interfaces.
Result<network::NetworkInterfaceGetConfigResponse> NetworkInterfaceGetConfig(const Context& ctx,
                                                                             const NetworkFacades& f);

class NetworkBackend final : public network::Backend {
 public:
  // modules outlives this backend; the status uses its online checker, the
  // statistics its WAN sampler.
  NetworkBackend(SharedModules& modules, NetworkFacades facades)
      : modules_(modules), facades_(std::move(facades)) {}

  Result<network::NetworkCheckPublicNetResponse> CheckNetworkPublicAddress(const Context& ctx,
                                                                           const std::string& ip_version) override;
  Result<network::NetworkHomeBoxEnableResponse> EnableNetworkHomebox(const Context& ctx) override;
  Result<network::DeviceListResponse> GetNetworkDeviceList(const Context& ctx) override;
  Result<network::NetworkInterfaceGetConfigResponse> GetNetworkInterfaceConfig(const Context& ctx) override;
  Result<network::NetworkInterfaceStatusResponse> GetNetworkInterfaceStatus(const Context& ctx) override;
  Result<network::NetworkPortListResponse> GetNetworkPortList(const Context& ctx) override;
  Result<network::NetworkStatisticsResponse> GetNetworkStatistic(const Context& ctx) override;
  Result<network::NetworkStatusResponse> GetNetworkStatus(const Context& ctx, bool mark_setup) override;
  Result<json::SDKNormalResponse> SetNetworkInterfaceConfig(
      const Context& ctx, const network::NetworkInterfaceSetConfigRequest& input) override;

 private:
  SharedModules& modules_;
  const NetworkFacades facades_;
};

}  // namespace tl::service
