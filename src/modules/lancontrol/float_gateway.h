// The first-generation floating-gateway switch: validation, the uci lines
// that rewrite skavel's "main" section, and the clean-up of the automatic
// DHCP tags (and the hosts bound to them) when the addresses change or the
// service is switched off.
//
//   LanFloatGatewayWriteService svc(NewDefaultLanFloatGatewayWriteStore(), apply);
//   Status s = svc.SetFloatGateway(ctx, {.Enabled = true, .Role = "fallback", .SetIP = "192.168.1.2",
//                                        .CheckIP = "192.168.1.1"});
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/lancontrol/speed_limit_service.h"
#include "ports/uci_writer.h"

namespace tl::lancontrol {

struct FloatGatewayInput {
  bool Enabled = false;
  std::string Role;
  std::string SetIP;
  std::string CheckIP;
  std::string CheckURL;
  int64_t CheckURLTimeout = 0;  // seconds
};

struct FloatGatewayState {
  bool Enabled = false;
  std::string SetIP;
  std::string CheckIP;
};
struct DhcpTagSnapshot {
  std::string SectionName;
};
struct DhcpHostSnapshot {
  std::string SectionName;  // display name, "@host[N]" when unnamed
  std::string Tag;
};
struct DhcpCleanupPlan {
  std::vector<std::string> DeleteTagSections;
  std::vector<std::string> DeleteHostSections;  // file order
};
struct FloatGatewayWriteExecutionPlan {
  std::vector<std::string> FloatCommands;
  DhcpCleanupPlan CleanupPlan;
};

// Role, then both addresses (trimmed, plain IPv4), then for "main" the URL
// and the time-out; the first failure's text.
Status validateLegacyFloatGatewayInput(const FloatGatewayInput& in);
// "uci del skavel.main", "uci commit skavel", then the role's lines, with the
// addresses trimmed.
std::vector<std::string> buildFloatGatewayWriteCommands(const FloatGatewayInput& in);
// Stored state on and the input off, or a (trimmed) address that differs.
bool shouldCleanupFloatGatewayDhcp(const FloatGatewayState& state, const FloatGatewayInput& in);
// The "t_auto_" tags in file order, then the hosts bound to one of them.
DhcpCleanupPlan buildFloatGatewayDhcpCleanupPlan(const std::vector<DhcpTagSnapshot>& tags,
                                                 const std::vector<DhcpHostSnapshot>& hosts);
// "uci del dhcp.<tag>" for the tags, then for the hosts from the last to the
// first, so no deletion shifts the position another one names.
std::vector<std::string> buildFloatGatewayCleanupCommands(const DhcpCleanupPlan& plan);

class LanFloatGatewayWriteStore {
 public:
  virtual ~LanFloatGatewayWriteStore() = default;
  // The commands and the clean-up in one batch that stops at the first
  // failing line.
  virtual Status ApplyPlan(const Context& ctx, const FloatGatewayWriteExecutionPlan& plan) = 0;
  // Never fails: unreadable packages read as empty.
  virtual void ReadState(const Context& ctx, FloatGatewayState& state, std::vector<DhcpTagSnapshot>& tags,
                         std::vector<DhcpHostSnapshot>& hosts) = 0;
  virtual ports::PackageLock Lock(std::vector<std::string_view> packages) = 0;
};
std::shared_ptr<LanFloatGatewayWriteStore> NewDefaultLanFloatGatewayWriteStore();

class LanFloatGatewayWriteService {
 public:
  LanFloatGatewayWriteService(std::shared_ptr<LanFloatGatewayWriteStore> store,
                              std::shared_ptr<LanPackageApply> apply)
      : store_(std::move(store)), apply_(std::move(apply)) {}
  // Validates, then under the dhcp and skavel locks: state, commands and
  // clean-up in one batch, then commit and apply skavel, dhcp and dnsmasq.
  Status SetFloatGateway(const Context& ctx, const FloatGatewayInput& in);

 private:
  const std::shared_ptr<LanFloatGatewayWriteStore> store_;
  const std::shared_ptr<LanPackageApply> apply_;
};

}  // namespace tl::lancontrol
