/*
 * Writes one device's DHCP host entry and internet-path tag into the uci "dhcp" configuration.
 * Apply first refuses a missing target, then dry-runs dnsmasq on the input carrying the target's
 * tag. Inside a group batch it only queues the change. Otherwise it snapshots the configuration,
 * writes through the DHCP port with the mutation as callback, reloads, and restores the snapshot
 * if the write or reload fails. Every failure from Apply carries a journal stage and status
 * attached by NewNetworkPolicyApplyError. The mutation loads the tree once, applies each change in
 * order and commits once.
 */
#include "devicepolicy/network_policy_writer.h"

#include "core/text.h"
#include "gateway/gateway_store.h"
#include "journal/staged_apply.h"
#include "net/address.h"
#include "ports/command_runner.h"
#include "uci/uci.h"

namespace tl::devicepolicy {
namespace {

constexpr std::string_view kDhcp = "dhcp";

bool SetOne(uci::Tree& tree, std::string_view section, std::string_view option, std::string value) {
  return gateway::setDhcpOption(tree, section, option, std::move(value));
}

Status MaterializeTargetTag(uci::Tree& tree, const gateway::gatewayTargetDescriptor& target) {
  return gateway::materializeGatewayTargetTag(tree, target, "set gateway target options");
}

// The device's host sections in file order: their last "mac" is the same
// MAC in any notation. A MAC that does not normalise owns nothing.
std::vector<std::string> OwnedHosts(uci::Tree& tree, std::string_view mac) {
  std::vector<std::string> owned;
  const std::string want = net::NormalizeInventoryMAC(mac);
  if (want.empty()) return owned;
  // The section list is taken from the pair's first member. Only each host's last "mac" value is
  // compared, after normalising both sides.
  for (const std::string& host : tree.GetSections(kDhcp, "host").first) {
    if (net::NormalizeInventoryMAC(tree.GetLast(kDhcp, host, "mac").first) == want) owned.push_back(host);
  }
  return owned;
}

Status Delete(uci::Tree& tree, const std::vector<std::string>& sections) {
  // An empty list returns at once without touching the tree.
  if (sections.empty()) return Ok();
  // Only failure matters here; the count of deleted sections is dropped.
  if (Result<size_t> n = tree.DelSectionsResolved(kDhcp, sections); !n) return Fail(n.error());
  return Ok();
}

}  // namespace

// The cause's own text stays the message, the cause stays wrapped underneath, and the stage and
// status ride along as an attached detail for callers to read.
Error NewNetworkPolicyApplyError(std::string_view stage, std::string_view status, Error cause) {
  std::string text = cause.text();
  return Error(std::move(text), std::move(cause)).With(std::make_shared<const networkPolicyApplyError>(stage, status));
}

defaultDeviceNetworkPolicyWriter::defaultDeviceNetworkPolicyWriter(std::shared_ptr<ports::CommandRunner> runner,
                                                                   std::shared_ptr<dhcp::DhcpWritePort> dhcp_write)
    : runner_(std::move(runner)), dhcp_write_(std::move(dhcp_write)) {}

Status defaultDeviceNetworkPolicyWriter::Apply(const Context& ctx, const groupBatchNetworkChange& change) {
  // A null target is refused at the validate stage before any preflight, snapshot or write.
  if (!change.route.Target) {
    return Fail(NewNetworkPolicyApplyError(journal::kStageValidate, journal::kStatusFailed,
                                           Error("internet path target is unavailable")));
  }
  // The dry run sees the host line as it will be written, with the target's tag.
  dhcp::StaticAssignmentWriteInput dry = change.input;
  dry.TagName = change.route.Target->TagName;
  dry.TagTitle = change.route.Target->TagTitle;
  if (Status s = dhcp::preflightStaticAssignment(ctx, *runner_, dry); !s) {
    return Fail(NewNetworkPolicyApplyError(journal::kStageValidate, journal::kStatusFailed,
                                           Error::Wrap("dnsmasq preflight failed", s.error())));
  }
  // A batch receives only changes that already passed preflight. Here nothing is snapshotted,
  // written or reloaded; the batch does that for all its changes together.
  if (groupBatchAccumulator* batch = groupBatchFrom(ctx)) {
    batch->network.push_back(change);
    return Ok();
  }
  const std::string dir = uci::ConfigDir();
  // The snapshot is taken before any write so both later failure paths have something to restore.
  Result<dhcp::DhcpSnapshot> snap = dhcp_write_->Snapshot(dir);
  if (!snap) {
    return Fail(NewNetworkPolicyApplyError(journal::kStageSnapshot, journal::kStatusFailed,
                                           Error::Wrap("snapshot DHCP configuration", snap.error())));
  }
  if (Status s =
          dhcp_write_->Write(dir, [&](const std::string& d) { return mutateDeviceNetworkPolicyConfigAt(d, change); });
      !s) {
    // A failed write rolls back at the apply stage.
    return Fail(rollbackDeviceNetworkPolicy(ctx, *dhcp_write_, *snap, journal::kStageApply,
                                            Error::Wrap("write device network policy", s.error())));
  }
  // The configuration is already written by now, so a failed reload restores the snapshot and
  // reports the verify stage.
  if (Status s = dhcp_write_->Reload(ctx); !s) {
    return Fail(rollbackDeviceNetworkPolicy(ctx, *dhcp_write_, *snap, journal::kStageVerify,
                                            Error::Wrap("reload dnsmasq", s.error())));
  }
  return Ok();
}

Error rollbackDeviceNetworkPolicy(const Context& ctx, dhcp::DhcpWritePort& dhcp_write, const dhcp::DhcpSnapshot& snap,
                                  std::string_view stage, Error cause) {
  // A successful restore keeps the caller's stage with status rolled back. A failed restore
  // reports the recover stage with recovery required, and rollbackOutcome merges the cause with
  // the restore failure.
  Status restored = dhcp_write.Restore(ctx, uci::ConfigDir(), snap);
  if (restored) return NewNetworkPolicyApplyError(stage, journal::kStatusRolledBack, std::move(cause));
  return NewNetworkPolicyApplyError(journal::kStageRecover, journal::kStatusRecoveryRequired,
                                    dhcp::rollbackOutcome(std::move(cause), restored));
}

Status mutateDeviceNetworkPolicyConfigAt(const std::string& dir, const groupBatchNetworkChange& change) {
  return mutateDeviceNetworkPoliciesConfigAt(dir, {change});
}

Status mutateDeviceNetworkPoliciesConfigAt(const std::string& dir,
                                           const std::vector<groupBatchNetworkChange>& changes) {
  // The tree is loaded once for all changes. Any failing change returns before Commit, so the tree
  // is never committed with only part of the batch.
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kDhcp, true); !s) return s;
  for (const groupBatchNetworkChange& change : changes) {
    if (Status s = mutateDeviceNetworkPolicyTree(*tree, change); !s) return s;
  }
  return tree->Commit();
}

Status mutateDeviceNetworkPolicyTree(uci::Tree& tree, const groupBatchNetworkChange& change) {
  // The batch path reaches this function directly, so the null-target check is repeated here.
  if (!change.route.Target) return Fail("internet path target is unavailable");
  const gateway::gatewayTargetDescriptor& target = *change.route.Target;
  const dhcp::StaticAssignmentWriteInput& in = change.input;
  // The tag is materialised before the host is examined, even when the host entry is deleted
  // below.
  if (Status s = MaterializeTargetTag(tree, target); !s) return s;

  // For example, hosts cfg01 and cfg05 may both hold the device's MAC in different notations. Then
  // cfg01 is kept as the device's host and cfg05 is deleted.
  std::vector<std::string> owned = OwnedHosts(tree, in.AssignedMAC);
  std::string host;
  if (!owned.empty()) {
    // The first keeps its name, whatever it is; deleting the later ones
    // never shifts the position of the first.
    host = owned.front();
    owned.erase(owned.begin());
    if (Status s = Delete(tree, owned); !s) return s;
  }
  // An address is reserved only when the bind flag is set and the address is non-empty. An address
  // without the bind flag is never written.
  const bool binds = in.BindIP && !in.AssignedIP.empty();
  // No binding, no host name and the default target (empty tag) together leave nothing to store,
  // so the device's host entry is removed.
  if (!binds && in.Hostname.empty() && target.TagName.empty()) {
    // Nothing left to say about the device: no host entry at all.
    if (!host.empty()) return Delete(tree, {host});
    return Ok();
  }
  if (host.empty()) {
    // The name comes from the MAC. Any section already holding that name, which was not owned by
    // this MAC, is deleted first so AddSection starts from an empty section.
    host = dhcp::staticHostSectionName(in.AssignedMAC);
    if (Status s = Delete(tree, {host}); !s) return s;
    if (Status s = tree.AddSection(kDhcp, host, "host"); !s) return s;
  }
  // All six options are cleared before rewriting. This way a previous ip, name or tag does not
  // survive when the new policy leaves it out.
  for (std::string_view option : {"enabled", "mac", "ip", "name", "tag", "tag_title"}) tree.Del(kDhcp, host, option);
  // The MAC is stored upper-cased as given, not in its normalised inventory form.
  if (!SetOne(tree, host, "enabled", "1") || !SetOne(tree, host, "mac", AsciiUpper(in.AssignedMAC))) {
    return Fail("set device identity");
  }
  if (binds && !SetOne(tree, host, "ip", in.AssignedIP)) return Fail("set reserved IPv4 address");
  if (!in.Hostname.empty() && !SetOne(tree, host, "name", in.Hostname)) return Fail("set DHCP hostname");
  // For the default target no tag options are written; any old tag was already cleared above.
  if (target.TagName.empty()) return Ok();
  if (!SetOne(tree, host, "tag", target.TagName)) return Fail("set internet path");
  // The tag title is optional; an empty title is simply not written.
  if (!target.TagTitle.empty() && !SetOne(tree, host, "tag_title", target.TagTitle)) {
    return Fail("set internet path title");
  }
  return Ok();
}

}  // namespace tl::devicepolicy
