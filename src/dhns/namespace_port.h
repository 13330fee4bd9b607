// The operations on the "dhns" namespace and the LAN DHCP probe that the
// recovery worker combines; the service's is NamespaceOps (namespace_ops.h).
#pragma once

#include <functional>
#include <string>

#include "core/context.h"
#include "dhns/net_sections.h"
#include "dhns/static_records.h"

namespace tl::dhns {

class NamespacePort {
 public:
  virtual ~NamespacePort() = default;
  // Who hears that the probe got no lease in time (the recovery
  // controller's sentIfaceEvent); empty: nobody. Set before the first
  // StartUdhcpc and cleared before the hearer goes.
  virtual void SetIfaceEventSink(std::function<void()>) {}
  // Starts the probe on the LAN device unless it runs.
  virtual void StartUdhcpc(const Context& ctx, const std::string& device) = 0;
  // Stops the probe and forgets the last lease.
  virtual void StopUdhcpc(const Context& ctx) = 0;
  // Makes sure the namespace client runs and answers; true when it does.
  virtual bool StartDhns(const Context& ctx) = 0;
  // Gives the namespace a rescue address beside the LAN's network.
  virtual void SetupStaticIPInOtherNS(const Context& ctx, const Ipv4Net& lan) = 0;
  // Hands the namespace client an address; true when it answered "OK".
  virtual bool DhnsSetupNetwork(const Context& ctx, const DhnsStatic& address) = 0;
  // Stops the namespace client and flushes its addresses.
  virtual void StopDhnsClient(const Context& ctx) = 0;
};

}  // namespace tl::dhns
