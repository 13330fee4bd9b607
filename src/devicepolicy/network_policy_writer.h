// The DHCP side of a device's network policy: one device's address
// reservation and internet path as a "host" section of package "dhcp" (and
// the chosen target's "tag" section when it still has to be written), made
// live by a dnsmasq reload.
//
//   devicepolicy::defaultDeviceNetworkPolicyWriter w(runner, dhcp_write);
//   Status s = w.Apply(ctx, {.input = normalized, .route = gateway_plan});
//   if (const auto* staged = devicepolicy::FindNetworkPolicyApplyError(s.error())) ... staged->stage, staged->status
//
// Apply runs: a dnsmasq dry run of the host line, a snapshot of
// /etc/config/dhcp, the write, a verified reload, and a restore of the
// snapshot when the write or the reload fails. Inside a group batch (a
// collector in the context) it runs the dry run and queues the change; the
// batch writes every device at once (mutateDeviceNetworkPoliciesConfigAt)
// with the same DHCP write port's snapshot, reload and restore.
//
// No lock is taken here: callers hold the "dhcp" package lock from before the
// snapshot to the end of any restore (the device network policy module for
// its whole apply, a group batch for the whole batch).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/group_batch.h"
#include "dhcp/dhcp_write_port.h"
#include "dhcp/dnsmasq_write.h"
#include "dhcp/static_assignment.h"

namespace tl::ports {
class CommandRunner;
}
namespace tl::uci {
class Tree;
}

namespace tl::devicepolicy {

// The detail of a failed apply: which journal stage and status
// (journal/staged_apply.h) to record.
// The error carrying it has its cause's text.
struct networkPolicyApplyError : ErrorDetail {
  networkPolicyApplyError(std::string_view st, std::string_view su) : stage(st), status(su) {}
  std::string stage;
  std::string status;
};
Error NewNetworkPolicyApplyError(std::string_view stage, std::string_view status, Error cause);
inline const networkPolicyApplyError* FindNetworkPolicyApplyError(const Error& e) {
  return e.Find<networkPolicyApplyError>();
}

class deviceNetworkPolicyWriter {
 public:
  virtual ~deviceNetworkPolicyWriter() = default;
  // A failure always carries networkPolicyApplyError:
  //   validate/failed  "internet path target is unavailable" (no target),
  //                    "dnsmasq preflight failed: <output>: <error>";
  //   snapshot/failed  "snapshot DHCP configuration: ..." (nothing written);
  //   apply/rolled_back "write device network policy: ..." (file restored);
  //   verify/rolled_back "reload dnsmasq: ..." (file restored);
  //   recover/recovery_required "<cause>; rollback failed: <restore error>".
  virtual Status Apply(const Context& ctx, const groupBatchNetworkChange& change) = 0;
};

// Writes in uci::ConfigDir() through the DHCP write port; the runner runs
// the dnsmasq dry run (dhcp::preflightStaticAssignment).
class defaultDeviceNetworkPolicyWriter final : public deviceNetworkPolicyWriter {
 public:
  defaultDeviceNetworkPolicyWriter(std::shared_ptr<ports::CommandRunner> runner,
                                   std::shared_ptr<dhcp::DhcpWritePort> dhcp_write);
  Status Apply(const Context& ctx, const groupBatchNetworkChange& change) override;

 private:
  const std::shared_ptr<ports::CommandRunner> runner_;
  const std::shared_ptr<dhcp::DhcpWritePort> dhcp_write_;
};

// The writer over the system's command runner and dhcp_write (null: the
// system's DHCP write port) (network_policy_writer_system.cpp).
std::shared_ptr<deviceNetworkPolicyWriter> NewSystemDeviceNetworkPolicyWriter(
    std::shared_ptr<dhcp::DhcpWritePort> dhcp_write = nullptr);

// Puts the snapshot back (the port's Restore on uci::ConfigDir()): {stage,
// "rolled_back", cause}, or {"recover", "recovery_required", "<cause>;
// rollback failed: <restore error>"} when the restore failed.
Error rollbackDeviceNetworkPolicy(const Context& ctx, dhcp::DhcpWritePort& dhcp_write, const dhcp::DhcpSnapshot& snap,
                                  std::string_view stage, Error cause);

// One device on a private tree of dir: load "dhcp", change, commit.
Status mutateDeviceNetworkPolicyConfigAt(const std::string& dir, const groupBatchNetworkChange& change);
// Several devices on one private tree, each change seeing the earlier ones;
// the first error stops it before anything is committed; one commit.
Status mutateDeviceNetworkPoliciesConfigAt(const std::string& dir, const std::vector<groupBatchNetworkChange>& changes);

// The change inside a tree in which "dhcp" is loaded:
//  - the target's tag section, when the target must be materialised: added
//    if missing, "tag_title" (when set), "AutoCreated" "1", the list
//    "dhcp_option" (when any);
//  - the device's host sections (last "mac" the same MAC in any notation):
//    the first is kept, the others deleted;
//  - no address bound, no host name and no target tag: the kept section goes
//    too (the device has no host entry any more);
//  - else the kept section (or a new "tessalune_<mac>") loses "enabled",
//    "mac", "ip", "name", "tag", "tag_title" and gets them again as they now
//    apply; its other options stay.
Status mutateDeviceNetworkPolicyTree(uci::Tree& tree, const groupBatchNetworkChange& change);

}  // namespace tl::devicepolicy
