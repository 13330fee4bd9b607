// The gateway policy store: the gateway targets' only way to the system. It
// reads the DHCP side of the router into a snapshot (lock-free), and writes
// device assignments and target mutations into package "dhcp", rewrites
// target references in the device group document when a target is deleted,
// reloads dnsmasq and puts /etc/config/dhcp (and the group document) back
// when a step after the first write fails.
//
//   auto store = gateway::NewDefaultGatewayPolicyStore(&groups);
//   Result<gateway::gatewayPolicySnapshot> snap = store->ReadState(ctx);
//   ... the gateway module plans on *snap ...
//   Status s = store->Apply(ctx, plan);   // GatewayConfigChangedDetail when the file moved on
//
// Every write holds the "dhcp" package lock from before its snapshot until
// the reload or the restore is done, and refuses (writing nothing) when the
// file's SHA-256 then differs from the version the plan was computed from:
// two applies planned on one file never both write. Lock order: the calling
// module's mutex, the package lock, then the group store's mutex (inside its
// own calls). The restore runs under the held lock and takes none.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devices/lan_prefixes.h"
#include "dhcp/dhcp_config_store.h"
#include "dhcp/dhcp_write_port.h"
#include "dhcp/dnsmasq_write.h"
#include "dhcp/lan_state.h"
#include "gateway/gateway_catalogue.h"

namespace tl::ports {
class CommandRunner;
class UciWriter;
}  // namespace tl::ports
namespace tl::policystore {
class JsonDeviceGroupStore;
}
namespace tl::uci {
class Tree;
}

namespace tl::gateway {

// An assignment (or the deletion of a target no host uses), as the gateway
// module planned it.
struct gatewayPolicyExecutionPlan {
  std::optional<GatewayAssignmentPlan> Public;
  gatewayPolicySnapshot State;  // what the plan was computed from
  std::string MAC;              // the device MAC as the inventory reports it
  std::optional<gatewayTargetDescriptor> Target;
};

// A target create, update or delete, as the gateway module planned it.
struct gatewayTargetMutationExecutionPlan {
  std::optional<GatewayTargetMutationPlan> Public;
  gatewayPolicySnapshot State;
  std::optional<gatewayTargetDescriptor> Target;       // written or deleted
  std::optional<gatewayTargetDescriptor> Replacement;  // takes over a deleted target's uses
  std::string GroupVersion;                            // "" without a group store
};

// The file moved on since the plan: nothing was written. The gateway module
// answers it as a conflict.
struct GatewayConfigChangedDetail : ErrorDetail {};
inline constexpr std::string_view kGatewayConfigChanged = "gateway configuration changed; plan again";

class gatewayPolicyStore {
 public:
  virtual ~gatewayPolicyStore() = default;
  // An assignment ("assign") or a deletion of an unused target
  // ("delete_target"); a plan without public part, target or changes does
  // nothing.
  virtual Status Apply(const Context& ctx, const gatewayPolicyExecutionPlan& plan) = 0;
  // "create", "update" or "delete" of a target.
  virtual Status ApplyTargetMutation(const Context& ctx, const gatewayTargetMutationExecutionPlan& plan) = 0;
  // LAN status, DHCP state, hosts, prefixes, version, failed neighbours;
  // any error gives it back with nothing else.
  virtual Result<gatewayPolicySnapshot> ReadState(const Context& ctx) = 0;
};

struct GatewayPolicyStoreDeps {
  std::shared_ptr<dhcp::LanStatusReader> lan_status;
  std::shared_ptr<dhcp::DhcpConfigStore> dhcp;
  policystore::JsonDeviceGroupStore* groups = nullptr;  // may be null: deletions then leave group policies alone
  std::shared_ptr<ports::UciWriter> uci;                // hands out the "dhcp" lock
  std::shared_ptr<ports::CommandRunner> runner;         // dnsmasq's dry run, ip
  std::shared_ptr<dhcp::DhcpWritePort> dhcp_write;      // snapshot, write, reload and restore of /etc/config/dhcp
  std::function<Result<std::vector<devices::IPPrefix>>(const Context&)> lan_prefixes;
};
std::shared_ptr<gatewayPolicyStore> NewGatewayPolicyStore(GatewayPolicyStoreDeps deps);
// Over the router's own readers, writer and runner (gateway_store_system.cpp),
// writing through dhcp_write (null: the system's over that runner).
GatewayPolicyStoreDeps DefaultGatewayPolicyStoreDeps(policystore::JsonDeviceGroupStore* groups,
                                                     std::shared_ptr<dhcp::DhcpWritePort> dhcp_write = nullptr);
std::shared_ptr<gatewayPolicyStore> NewDefaultGatewayPolicyStore(
    policystore::JsonDeviceGroupStore* groups, std::shared_ptr<dhcp::DhcpWritePort> dhcp_write = nullptr);

// "ip -4 neigh show" through the runner, parsed by parseFailedIPv4Neighbors;
// a failing command means no neighbour is known to be down.
std::set<std::string> readFailedIPv4Neighbors(const Context& ctx, ports::CommandRunner& runner);

// Whether package "dhcp" of the tree has a section of that type and exactly
// that name.
bool dhcpTreeHasSection(uci::Tree& tree, std::string_view type, std::string_view name);

// The "dhcp" option writers of the gateway and reservation writers: one
// value; a list written as a list whatever kind the option had (an existing
// single value would keep its kind and lose every value but the first).
bool setDhcpOption(uci::Tree& tree, std::string_view section, std::string_view option, std::string value);
bool setDhcpList(uci::Tree& tree, std::string_view section, std::string_view option, std::vector<std::string> values);

// With Materialize and a TagName: the target's "tag" section (added unless
// dhcpTreeHasSection finds one; an add error is returned), its "tag_title"
// when non-empty, "AutoCreated" "1" and, when non-empty, the list
// "dhcp_option". options_failure is the text of a failed options write (the
// assignment and the reservation writers name it apart).
Status materializeGatewayTargetTag(uci::Tree& tree, const gatewayTargetDescriptor& target,
                                   std::string_view options_failure);
// Lines ending in a field "FAILED" (any case) whose first field is an IPv4
// address (IPv6 and IPv4-mapped never count), as canonical dotted text.
std::set<std::string> parseFailedIPv4Neighbors(std::string_view text);
// The canonical IPv4 text, or "gateway DHCP option is not a valid IPv4
// address".
Result<std::string> netipParseIPv4(std::string_view text);
// Each option exactly "3,<IPv4>" or "6,<IPv4>"; otherwise `unsupported`, or
// the address error.
Status checkGatewayTargetOptions(const std::vector<std::string>& options, std::string_view unsupported);
// The dnsmasq dry run of the host line with the target's tag; the title is
// measured in characters (at most 128).
Status preflightGatewayAssignment(const Context& ctx, ports::CommandRunner& runner,
                                  const gatewayPolicyExecutionPlan& plan);
// The assignment writer on a private tree of dir (commits once).
Status mutateGatewayPolicyConfigAt(const std::string& dir, const gatewayPolicyExecutionPlan& plan);
// The target writer on a private tree of dir (commits once).
Status mutateGatewayTargetConfigAt(const std::string& dir, const gatewayTargetMutationExecutionPlan& plan);
// Writes the descriptor's tag section with its identity and options; nothing
// for none or a target without a tag.
Status materializeGatewayTargetTree(uci::Tree& tree, const gatewayTargetDescriptor* target);
// Puts the snapshot back (the port's Restore): the cause unchanged, or
// "<cause>; rollback failed: <restore error>".
Error rollbackGatewayPolicy(const Context& ctx, dhcp::DhcpWritePort& dhcp_write, const std::string& dir,
                            const dhcp::DhcpSnapshot& snap, Error cause);

}  // namespace tl::gateway
