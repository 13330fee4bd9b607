// The first-generation writes of package "dhcp": the LAN's gateway options
// and the DHCP tag sections, with the exact lines they run. Both hold the
// process-wide "dhcp" lock (through the UciWriter) from before their first
// read of the package until their commit is done.
//
//   auto store = dhcp::NewDhcpConfigStore(ports::NewSystemUciWriter(), ports::NewSystemCommandRunner());
//   Status s = store->ApplyTagConfig(ctx, {.Action = "delete", .TagName = "guest"});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dhcp/lan_state.h"

namespace tl::ports {
class CommandRunner;
class UciWriter;
}  // namespace tl::ports

namespace tl::dhcp {

struct DhcpGatewayInput {
  bool DhcpEnabled = false;
  std::string DhcpGateway;
};

struct DhcpTagConfigInput {
  std::string Action;  // "add", "modify" or "delete" (checked by the caller)
  std::string TagName;
  std::string TagTitle;
  std::vector<std::string> DhcpOption;
};

// One "host" section (its display name) and its last "tag" value.
struct dhcpHostTagBinding {
  std::string SectionName;
  std::string TagName;
};

inline constexpr std::string_view kInvalidGateway = "dhcp gateway is not a valid IP address";

// The shell lines of the gateway write. The effective gateway is the given
// one or the LAN address; a non-empty one must be a plain IPv4 address
// (dnsmasq refuses IPv6 in options 3 and 6).
Result<std::vector<std::string>> buildDhcpGatewayCommands(bool dhcp_enabled, const std::string& dhcp_gateway,
                                                          const LanStatusSnapshot& status);
// The uci batch lines of a tag write. Bound hosts are deleted last, in
// descending position order, so no deletion shifts the next one.
std::vector<std::string> buildDhcpTagCommands(const DhcpTagConfigInput& in,
                                              const std::vector<dhcpHostTagBinding>& bindings);

class DhcpConfigStore {
 public:
  virtual ~DhcpConfigStore() = default;
  // The gateway lines in one shell batch (its outcome is the last line's),
  // then commit and apply "dhcp".
  virtual Status ApplyGatewayConfig(const Context& ctx, const DhcpGatewayInput& in,
                                    const LanStatusSnapshot& status) = 0;
  // Reads the host bindings, runs the tag lines in one uci batch, then
  // commits and applies "dhcp" and "dnsmasq". Nothing is rolled back.
  virtual Status ApplyTagConfig(const Context& ctx, const DhcpTagConfigInput& in) = 0;
  // dhcp::LoadLanState.
  virtual LanDhcpState LoadLanState(const Context& ctx) = 0;
};
std::shared_ptr<DhcpConfigStore> NewDhcpConfigStore(std::shared_ptr<ports::UciWriter> uci,
                                                    std::shared_ptr<ports::CommandRunner> runner);

}  // namespace tl::dhcp
