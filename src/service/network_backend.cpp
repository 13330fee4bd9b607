/*
 * Supplies the router's default network facades and the NetworkBackend methods that use them. Each
 * facade class in the anonymous namespace owns one use-case service wired to its default readers,
 * so building a facade builds its whole chain. The backend calls a factory from NetworkFacades on
 * each request, uses the returned facade for that request only, and drops it when the call
 * returns. Interface configuration goes through three layers: the inventory listing, the
 * configuration view over it and the port status, and the writer, which reads that view back
 * before applying changes.
 */
#include "service/network_backend.h"

#include "modules/network/homebox.h"
#include "modules/network/portlist.h"
#include "modules/network/publicaddress.h"
#include "netstatus/status.h"
#include "service/replies.h"
#include "service/shared_modules.h"
#include "traffic/wan_stats.h"

namespace tl::service {
namespace {

// Wraps the device list service around the default device-list reader, built together with the
// facade.
class DeviceListFacade final : public networkDeviceListFacade {
 public:
  Result<std::vector<devices::DeviceInfo>> List(const Context& ctx) override { return svc_.List(ctx); }

 private:
  devices::devicelist::Service svc_{std::make_shared<devices::devicelist::defaultNetworkDeviceListReader>()};
};

// Enables the home box through the default runtime checker and starter.
class HomeBoxFacade final : public homeBoxEnableFacade {
 public:
  Result<network::NetworkHomeBoxEnableResponse> Enable(const Context& ctx) override { return svc_.Enable(ctx); }

 private:
  network::homebox::HomeBoxEnableService svc_{std::make_shared<network::homebox::defaultHomeBoxRuntimeChecker>(),
                                              std::make_shared<network::homebox::defaultHomeBoxStarter>()};
};

// Checks the public address with the default reader and classifier.
class PublicAddressFacade final : public networkPublicAddressFacade {
 public:
  Result<network::NetworkCheckPublicNetResponse> CheckPublicAddress(const std::string& ip_version) override {
    return svc_.CheckPublicAddress(ip_version);
  }

 private:
  network::publicaddress::Service svc_{
      std::make_shared<network::publicaddress::defaultNetworkPublicAddressReader>(),
      std::make_shared<network::publicaddress::defaultNetworkPublicAddressClassifier>()};
};

// Besides the config writer, the only facade built with an argument: the online checker pointer
// goes to the online status checker, alongside the default status reader and setup marker.
class StatusFacade final : public networkStatusFacade {
 public:
  explicit StatusFacade(netstatus::NetworkOnlineChecker* checker)
      : svc_(std::make_shared<netstatus::defaultNetworkStatusReader>(),
             std::make_shared<netstatus::defaultNetworkOnlineStatusChecker>(checker),
             std::make_shared<netstatus::defaultNetworkSetupMarker>()) {}
  Result<network::NetworkStatusResponse> GetNetworkStatus(const Context& ctx, bool mark_setup) override {
    return svc_.GetNetworkStatus(ctx, mark_setup);
  }

 private:
  netstatus::Service svc_;
};

namespace ii = network::interfaceinventory;

// Combines the port status, interface inventory, firewall binding and port attachment readers into
// one inventory listing.
class InterfaceInventoryFacade final : public networkInterfaceInventoryFacade {
 public:
  Result<std::vector<network::NetworkInterfaceInfo>> ListInventory(const Context& ctx) override {
    return svc_.ListInventory(ctx);
  }

 private:
  ii::Service svc_{std::make_shared<ii::defaultNetworkPortStatusReader>(),
                   std::make_shared<ii::defaultNetworkInterfaceInventoryReader>(),
                   std::make_shared<ii::defaultNetworkInterfaceFirewallBindingReader>(),
                   std::make_shared<ii::defaultNetworkInterfacePortAttachmentResolver>()};
};

class PortListFacade final : public networkPortListFacade {
 public:
  Result<network::NetworkPortListResponse> GetPortList(const Context& ctx) override { return svc_.GetPortList(ctx); }

 private:
  // Reuses the inventory's default port status reader, so the port list and the inventory read
  // ports the same way.
  network::portlist::Service svc_{std::make_shared<ii::defaultNetworkPortStatusReader>(),
                                  std::make_shared<network::portlist::defaultNetworkPortMembershipReader>()};
};

class InterfaceConfigFacade final : public networkInterfaceConfigFacade {
 public:
  // The view is handed to the default store, so the writer reads current interfaces through
  // whatever view the caller supplies.
  explicit InterfaceConfigFacade(network::interfacewrite::InterfacesFn view)
      : svc_(network::interfacewrite::NewDefaultStore(std::move(view)),
             std::make_shared<network::interfacewrite::defaultNetworkInterfaceConfigApply>()) {}
  Result<json::SDKNormalResponse> ApplyConfigSet(const Context& ctx,
                                                 const network::interfacewrite::Input& input) override {
    return svc_.ApplyConfigSet(ctx, input);
  }

 private:
  network::interfacewrite::Service svc_;
};

}  // namespace

std::unique_ptr<networkInterfaceInventoryFacade> DefaultNetworkInterfaceInventoryFacade() {
  return std::make_unique<InterfaceInventoryFacade>();
}
std::unique_ptr<networkPortListFacade> DefaultNetworkPortListFacade() { return std::make_unique<PortListFacade>(); }
std::unique_ptr<networkInterfaceConfigFacade> DefaultNetworkInterfaceConfigFacade(
    network::interfacewrite::InterfacesFn view) {
  return std::make_unique<InterfaceConfigFacade>(std::move(view));
}

Result<network::NetworkInterfaceStatusResponse> NetworkInterfaceStatus(const Context& ctx, const NetworkFacades& f) {
  // A fresh inventory facade is made for this call and destroyed at the end of the statement.
  Result<std::vector<network::NetworkInterfaceInfo>> ifaces = f.interface_inventory()->ListInventory(ctx);
  if (!ifaces) return Fail(ifaces.error());
  network::NetworkInterfaceStatusResponse r;
  // emplace creates the result payload, so a successful reply always carries a present result
  // holding the interfaces.
  r.result.emplace().interfaces = std::move(*ifaces);
  return r;
}

Result<network::NetworkInterfaceGetConfigResponse> NetworkInterfaceGetConfig(const Context& ctx,
                                                                             const NetworkFacades& f) {
  // The view gets the port status function from the facades and a lambda that builds a new
  // inventory facade each time it lists. The lambda captures f by reference, so it is valid only
  // during this call.
  auto view = ii::NetworkInterfaceGetConfig(ctx, f.port_status, [&f](const Context& c) {
    return f.interface_inventory()->ListInventory(c);
  });
  return WrapResult<network::NetworkInterfaceGetConfigResponse>(std::move(view));
}

std::unique_ptr<networkStatusFacade> DefaultNetworkStatusFacade(netstatus::NetworkOnlineChecker* checker) {
  return std::make_unique<StatusFacade>(checker);
}

std::unique_ptr<networkDeviceListFacade> DefaultNetworkDeviceListFacade() {
  return std::make_unique<DeviceListFacade>();
}
std::unique_ptr<homeBoxEnableFacade> DefaultHomeBoxEnableFacade() { return std::make_unique<HomeBoxFacade>(); }
std::unique_ptr<networkPublicAddressFacade> DefaultNetworkPublicAddressFacade() {
  return std::make_unique<PublicAddressFacade>();
}

Result<network::NetworkCheckPublicNetResponse> NetworkBackend::CheckNetworkPublicAddress(
    const Context&, const std::string& ip_version) {
  // The context goes unused because the public address facade takes none.
  return facades_.public_address()->CheckPublicAddress(ip_version);
}

Result<network::NetworkHomeBoxEnableResponse> NetworkBackend::EnableNetworkHomebox(const Context& ctx) {
  return facades_.home_box()->Enable(ctx);
}

// Fails with the reader's error (the LAN down, no neighbour, an unreadable
// table); other callers of the list tell "no neighbour" by its detail.
Result<network::DeviceListResponse> NetworkBackend::GetNetworkDeviceList(const Context& ctx) {
  // On success the rows become the reply body as they are.
  Result<std::vector<devices::DeviceInfo>> rows = facades_.device_list()->List(ctx);
  if (!rows) return Fail(rows.error());
  return network::DeviceListResponse{std::move(*rows)};
}

Result<network::NetworkInterfaceGetConfigResponse> NetworkBackend::GetNetworkInterfaceConfig(const Context& ctx) {
  return NetworkInterfaceGetConfig(ctx, facades_);
}

Result<network::NetworkInterfaceStatusResponse> NetworkBackend::GetNetworkInterfaceStatus(const Context& ctx) {
  return NetworkInterfaceStatus(ctx, facades_);
}

Result<network::NetworkPortListResponse> NetworkBackend::GetNetworkPortList(const Context& ctx) {
  return facades_.port_list()->GetPortList(ctx);
}

Result<json::SDKNormalResponse> NetworkBackend::SetNetworkInterfaceConfig(
    const Context& ctx, const network::NetworkInterfaceSetConfigRequest& input) {
  const NetworkFacades& f = facades_;
  // The writer's view is the configuration page's own view, so it sees the same interfaces the
  // page shows; an error from that view stops the set.
  auto view = [&f](const Context& c) -> Result<std::vector<network::NetworkInterfaceInfo>> {
    auto r = NetworkInterfaceGetConfig(c, f);
    if (!r) return Fail(r.error());
    return std::move(r->result->interfaces);
  };
  // The request's configs become the writer's Input. The facade made here lives only for this
  // call, which matters because view holds a reference to the local f.
  return facades_.interface_config(view)->ApplyConfigSet(ctx, {input.configs});
}

Result<network::NetworkStatisticsResponse> NetworkBackend::GetNetworkStatistic(const Context& ctx) {
  // The WAN sampler comes from the shared modules; when it is absent the request fails with a
  // message rather than returning an empty reply.
  traffic::WanStats* st = modules_.st().get();
  if (st == nullptr) return Fail("WAN sampler: not available");
  return traffic::NetworkStatistic(ctx, *st);
}

Result<network::NetworkStatusResponse> NetworkBackend::GetNetworkStatus(const Context& ctx, bool mark_setup) {
  // The status facade is rebuilt per request with the modules' current online checker.
  return facades_.status(modules_.netChecker())->GetNetworkStatus(ctx, mark_setup);
}

}  // namespace tl::service
