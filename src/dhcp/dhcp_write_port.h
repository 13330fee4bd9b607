// The steps of the dnsmasq write rule (dnsmasq_write.h) as one port, for
// every module that rewrites /etc/config/dhcp as a whole: the gateway store,
// the device network policy writer, the group batch and the LAN DHCP
// settings. Each module runs the sequence itself and is handed the port
// through its constructor; tests hand in tests/fakes/dhcp/fake_dhcp_write_port.h.
//
//   Result<dhcp::DhcpSnapshot> snap = port.Snapshot(dir);        // under the "dhcp" lock
//   Status s = port.Write(dir, [&](const std::string& d) { return mutateAt(d, plan); });
//   if (s) s = port.Reload(ctx);
//   if (!s) return dhcp::rollbackOutcome(s.error(), port.Restore(ctx, dir, *snap));
//
// No step takes a lock: the caller holds the "dhcp" package lock across all
// of them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "dhcp/dnsmasq_write.h"

namespace tl::ports {
class CommandRunner;
}

namespace tl::dhcp {

class DhcpWritePort {
 public:
  // The module's own change of package "dhcp" in the directory (a private
  // tree, one commit).
  using Change = std::function<Status(const std::string& dir)>;

  virtual ~DhcpWritePort() = default;
  // <dir>/dhcp's bytes and mode (snapshotDhcpConfig).
  virtual Result<DhcpSnapshot> Snapshot(const std::string& dir) = 0;
  // Runs the change on dir.
  virtual Status Write(const std::string& dir, const Change& change) = 0;
  // Reloads dnsmasq and checks that it runs (reloadAndVerifyDnsmasq).
  virtual Status Reload(const Context& ctx) = 0;
  // Puts the snapshot back and checks dnsmasq again (restoreDhcpConfig).
  virtual Status Restore(const Context& ctx, const std::string& dir, const DhcpSnapshot& snap) = 0;
};

// The rule of dnsmasq_write.h, its commands through the runner, dnsmasq
// checked with these options (dhcp_write_system.cpp).
std::shared_ptr<DhcpWritePort> NewSystemDhcpWritePort(std::shared_ptr<ports::CommandRunner> runner,
                                                      DnsmasqCheckOptions check = {});

}  // namespace tl::dhcp
