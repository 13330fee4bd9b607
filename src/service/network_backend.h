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

// The router's own: each use case over its default ports.
std::unique_ptr<networkDeviceListFacade> DefaultNetworkDeviceListFacade();
std::unique_ptr<homeBoxEnableFacade> DefaultHomeBoxEnableFacade();
std::unique_ptr<networkPublicAddressFacade> DefaultNetworkPublicAddressFacade();
// The status over the given online checker (none: always "netDetecting").
std::unique_ptr<networkStatusFacade> DefaultNetworkStatusFacade(netstatus::NetworkOnlineChecker* checker);

// One factory per facade, called for every request.
struct NetworkFacades {
  std::function<std::unique_ptr<networkDeviceListFacade>()> device_list = DefaultNetworkDeviceListFacade;
  std::function<std::unique_ptr<homeBoxEnableFacade>()> home_box = DefaultHomeBoxEnableFacade;
  std::function<std::unique_ptr<networkPublicAddressFacade>()> public_address = DefaultNetworkPublicAddressFacade;
  std::function<std::unique_ptr<networkStatusFacade>(netstatus::NetworkOnlineChecker*)> status =
      DefaultNetworkStatusFacade;
};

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
  Result<network::NetworkStatisticsResponse> GetNetworkStatistic(const Context& ctx) override;
  Result<network::NetworkStatusResponse> GetNetworkStatus(const Context& ctx, bool mark_setup) override;

 private:
  SharedModules& modules_;
  const NetworkFacades facades_;
};

}  // namespace tl::service
