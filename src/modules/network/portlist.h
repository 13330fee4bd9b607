// The port list: every physical port with the UCI interfaces that use it,
// directly or through the bridge it is enslaved to (eth1 under wan and wan6
// lists ["wan","wan6"]; each br-lan member ["lan"]).
//
//   portlist::Service svc(std::make_shared<interfaceinventory::defaultNetworkPortStatusReader>(),
//                         std::make_shared<portlist::defaultNetworkPortMembershipReader>());
//   auto r = svc.GetPortList(ctx);  // {"result":{"ports":[...]}}
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/network/interfaceinventory.h"
#include "modules/network/records.h"

namespace tl::network::portlist {

// One interface of the dump and its device.
struct MembershipSnapshot {
  std::string interface_name;
  std::string device;
};

class MembershipReader {
 public:
  virtual ~MembershipReader() = default;
  virtual Result<std::vector<MembershipSnapshot>> Read(const Context& ctx) = 0;
};

class Service {
 public:
  Service(std::shared_ptr<interfaceinventory::PortStatusReader> ports, std::shared_ptr<MembershipReader> members)
      : ports_(std::move(ports)), members_(std::move(members)) {}
  // A port no interface uses keeps "interfaceNames":null.
  Result<NetworkPortListResponse> GetPortList(const Context& ctx);

 private:
  std::shared_ptr<interfaceinventory::PortStatusReader> ports_;
  std::shared_ptr<MembershipReader> members_;
};

// The dump's interfaces and devices in its order, without "docker" and
// "loopback"; any failure is reported as "获取网络接口失败".
class defaultNetworkPortMembershipReader final : public MembershipReader {
 public:
  explicit defaultNetworkPortMembershipReader(interfaceinventory::InterfaceDumpFn dump = interfaceinventory::ReadInterfaceDump)
      : dump_(std::move(dump)) {}
  Result<std::vector<MembershipSnapshot>> Read(const Context& ctx) override;

 private:
  interfaceinventory::InterfaceDumpFn dump_;
};

}  // namespace tl::network::portlist
