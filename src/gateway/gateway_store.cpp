/*
 * Executes the gateway module's plans against the dhcp UCI package and builds the snapshot those
 * plans are made from. Each apply takes the dhcp package lock and snapshots the config through the
 * DHCP write port. It refuses with kGatewayConfigChanged when that snapshot's SHA-256 differs from
 * the plan's version. Otherwise it rewrites the config with a uci tree opened on the given
 * directory and reloads dnsmasq, restoring the snapshot bytes if the write or the reload fails. A
 * target deletion also rewrites the group store's references after the dhcp write, and puts the
 * raw group file back if a later step fails.
 */
#include "gateway/gateway_store.h"

#include <algorithm>

#include "core/read_file.h"
#include "core/sha256.h"
#include "core/text.h"
#include "dhcp/dhcp_rules.h"
#include "dhcp/static_assignment.h"
#include "net/address.h"
#include "policystore/device_group_store.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"
#include "uci/uci.h"

namespace tl::gateway {
namespace {

// The one uci package every lock, load, lookup and write in this file uses.
constexpr std::string_view kDhcp = "dhcp";

bool SetList(uci::Tree& tree, std::string_view section, std::string_view option, std::vector<std::string> values) {
  return setDhcpList(tree, section, option, std::move(values));
}

bool SetOne(uci::Tree& tree, std::string_view section, std::string_view option, std::string value) {
  return setDhcpOption(tree, section, option, std::move(value));
}

// The first host section whose last "mac" is the device's, whatever its name.
std::optional<std::string> FindHost(uci::Tree& tree, const std::string& normalized_mac) {
  for (const std::string& section : tree.GetSections(kDhcp, "host").first) {
    // Both sides are normalised, so a stored MAC that differs only in the form
    // NormalizeInventoryMAC folds still matches. Only the first match in section order is
    // returned, so a later duplicate host section is never touched.
    if (net::NormalizeInventoryMAC(tree.GetLast(kDhcp, section, "mac").first) == normalized_mac) return section;
  }
  return std::nullopt;
}

// Ensures the target's tag section exists, then points one host section at it. The host is the
// existing section for the MAC, or a new one named from the MAC. A target with an empty TagName
// clears the host's tag and title instead.
Status WriteAssignment(uci::Tree& tree, const gatewayPolicyExecutionPlan& plan) {
  const gatewayTargetDescriptor& target = *plan.Target;
  if (Status s = materializeGatewayTargetTag(tree, target, "set gateway target DHCP options"); !s) return s;
  const std::string mac = net::NormalizeInventoryMAC(plan.MAC);
  if (mac.empty()) return Fail("set gateway assignment MAC");
  std::string host;
  if (std::optional<std::string> found = FindHost(tree, mac)) {
    host = *found;
  } else {
    host = dhcp::staticHostSectionName(mac);
    // A section with the derived name can exist whose mac did not match (FindHost missed it). It
    // is deleted so the new host section starts empty.
    if (Result<size_t> n = tree.DelSectionsResolved(kDhcp, {host}); !n) return Fail(n.error());
    if (Status s = tree.AddSection(kDhcp, host, "host"); !s) return s;
    if (!SetOne(tree, host, "mac", mac)) return Fail("set gateway assignment MAC");
  }
  if (!target.TagName.empty()) {
    if (!SetOne(tree, host, "tag", target.TagName)) return Fail("set gateway assignment");
    // An empty title keeps the one the host had.
    if (!target.TagTitle.empty() && !SetOne(tree, host, "tag_title", target.TagTitle)) {
      return Fail("set gateway assignment title");
    }
  } else {
    // Both options go together, so no host keeps a title for a tag it no longer has.
    tree.Del(kDhcp, host, "tag");
    tree.Del(kDhcp, host, "tag_title");
  }
  return Ok();
}

// Every host whose last tag is the deleted target's is retagged to the replacement. It is untagged
// instead when the replacement is absent or has no tag of its own.
Status WriteTargetDeletion(uci::Tree& tree, const gatewayTargetMutationExecutionPlan& plan) {
  const gatewayTargetDescriptor& target = *plan.Target;
  if (target.TagName.empty()) return Fail("built-in gateway target cannot be deleted");
  const gatewayTargetDescriptor* replacement = plan.Replacement ? &*plan.Replacement : nullptr;
  const bool moves_hosts = replacement != nullptr && !replacement->TagName.empty();
  if (moves_hosts) {
    // The replacement's tag section is written before any host is pointed at it, so retagged hosts
    // never name a missing section.
    if (Status s = materializeGatewayTargetTree(tree, replacement); !s) return s;
  }
  for (const std::string& host : tree.GetSections(kDhcp, "host").first) {
    if (tree.GetLast(kDhcp, host, "tag").first != target.TagName) continue;
    if (moves_hosts) {
      if (!SetOne(tree, host, "tag", replacement->TagName)) return Fail("set replacement internet path");
      if (!SetOne(tree, host, "tag_title", replacement->TagTitle)) return Fail("set replacement internet path title");
    } else {
      tree.Del(kDhcp, host, "tag");
      tree.Del(kDhcp, host, "tag_title");
    }
  }
  // Decided on the planned snapshot: the LAN then hands out the replacement's
  // gateway, or its own address, and nothing else.
  if (gatewayTargetIsLanDefault(&target, plan.State)) {
    const std::string& lan = plan.State.LAN.LanAddr;
    std::string via = lan;
    if (replacement != nullptr && !replacement->Public.gateway.empty()) via = replacement->Public.gateway;
    tree.Del(kDhcp, "lan", "dhcp_option");
    if (!via.empty() && via != lan && !SetList(tree, "lan", "dhcp_option", {"3," + via, "6," + via})) {
      return Fail("set replacement LAN default route");
    }
  }
  // Removed last, once no host section refers to it any more.
  tree.DelSection(kDhcp, target.TagName);
  return Ok();
}

class DefaultGatewayPolicyStore final : public gatewayPolicyStore {
 public:
  explicit DefaultGatewayPolicyStore(GatewayPolicyStoreDeps deps) : deps_(std::move(deps)) {}

  // A plan with no changes, target or public part returns Ok without locking. Only "assign" runs
  // the dnsmasq preflight, before the lock, so a refused assignment writes nothing.
  Status Apply(const Context& ctx, const gatewayPolicyExecutionPlan& plan) override {
    if (!plan.Public || !plan.Target || !plan.Public->HasChanges()) return Ok();
    if (plan.Public->action == "assign") {
      if (Status s = preflightGatewayAssignment(ctx, *deps_.runner, plan); !s) {
        return Fail(Error::Wrap("dnsmasq preflight failed", s.error()));
      }
    }
    const std::string dir = uci::ConfigDir();
    // Held until return, so the version check, the write and the reload form one step for every
    // writer taking the same lock.
    ports::PackageLock held = deps_.uci->Lock(kDhcp);
    Result<dhcp::DhcpSnapshot> snap = SnapshotAt(dir, plan.State.Version);
    if (!snap) return Fail(snap.error());
    if (Status s =
            deps_.dhcp_write->Write(dir, [&](const std::string& d) { return mutateGatewayPolicyConfigAt(d, plan); });
        !s) {
      return Fail(
          rollbackGatewayPolicy(ctx, *deps_.dhcp_write, dir, *snap, Error::Wrap("write gateway policy", s.error())));
    }
    // A reload failure also restores the pre-write bytes, so a config dnsmasq could not load is
    // not left in place.
    if (Status s = deps_.dhcp_write->Reload(ctx); !s) {
      return Fail(rollbackGatewayPolicy(ctx, *deps_.dhcp_write, dir, *snap, Error::Wrap("reload dnsmasq", s.error())));
    }
    return Ok();
  }

  Status ApplyTargetMutation(const Context& ctx, const gatewayTargetMutationExecutionPlan& plan) override {
    if (!plan.Public || !plan.Target) return Fail("invalid gateway target mutation");
    // Only create and update bring options to check; a delete's Target is the target being
    // removed.
    const bool deleting = plan.Public->action == "delete";
    if (!deleting) {
      if (Status s = checkGatewayTargetOptions(plan.Target->Options, "unsupported gateway target option"); !s) return s;
    }
    const std::string dir = uci::ConfigDir();
    ports::PackageLock held = deps_.uci->Lock(kDhcp);
    Result<dhcp::DhcpSnapshot> snap = SnapshotAt(dir, plan.State.Version);
    if (!snap) return Fail(snap.error());
    auto rollback = [&](std::string_view step, Error cause) {
      return Fail(rollbackGatewayPolicy(ctx, *deps_.dhcp_write, dir, *snap, Error::Wrap(step, std::move(cause))));
    };
    if (Status s =
            deps_.dhcp_write->Write(dir, [&](const std::string& d) { return mutateGatewayTargetConfigAt(d, plan); });
        !s) {
      return rollback("write gateway target", s.error());
    }

    // Set only for a delete with a group store; it is what lets a reload failure below restore the
    // group file as well as dhcp.
    std::optional<policystore::RawDeviceGroupFile> groups_before;
    if (deleting && deps_.groups != nullptr) {
      Result<policystore::RawDeviceGroupFile> raw = deps_.groups->SnapshotRaw();
      if (!raw) return rollback("snapshot gateway references", raw.error());
      groups_before = std::move(*raw);
      // Without a replacement, group, global and device references move to the "default" target.
      // plan.GroupVersion is passed along with the rewrite.
      const std::string replacement = plan.Replacement ? plan.Replacement->Public.id : "default";
      if (Status s = deps_.groups->ReplaceGatewayTarget(plan.Target->Public.id, replacement, plan.GroupVersion); !s) {
        (void)deps_.groups->RestoreRaw(*groups_before);  // best effort; the dhcp error is what is reported
        return rollback("replace gateway references", s.error());
      }
    }
    if (Status s = deps_.dhcp_write->Reload(ctx); !s) {
      if (groups_before) (void)deps_.groups->RestoreRaw(*groups_before);
      return rollback("reload dnsmasq", s.error());
    }
    return Ok();
  }

  // Fails when the LAN status, the dhcp load or the file read fails. A failed prefix lookup only
  // leaves Prefixes empty, and the neighbour scan is taken as it comes.
  Result<gatewayPolicySnapshot> ReadState(const Context& ctx) override {
    gatewayPolicySnapshot snap;
    Result<dhcp::LanStatusSnapshot> lan = deps_.lan_status->ReadLanStatus(ctx);
    if (!lan) return Fail(lan.error());
    snap.LAN = std::move(*lan);
    snap.DHCP = deps_.dhcp->LoadLanState(ctx);
    if (Status s = uci::LoadConfig(kDhcp, true); !s) return Fail(s.error());
    for (const std::string& section : uci::GetSections(kDhcp, "host").first) {
      snap.Hosts.push_back({.SectionName = section,
                            .MAC = uci::GetLast(kDhcp, section, "mac").first,
                            .TagName = uci::GetLast(kDhcp, section, "tag").first});
    }
    Result<std::string> bytes = ReadFile(uci::ConfigDir() + "/dhcp");
    if (!bytes) return Fail(bytes.error());
    if (Result<std::vector<devices::IPPrefix>> prefixes = deps_.lan_prefixes(ctx)) snap.Prefixes = std::move(*prefixes);
    // The hash covers the whole file, so any byte change makes every plan built on this snapshot
    // fail SnapshotAt's check.
    snap.Version = Sha256Hex(*bytes);
    snap.UnreachableGateways = readFailedIPv4Neighbors(ctx, *deps_.runner);
    return snap;
  }

 private:
  // Under the held lock: the bytes the restore needs, refused when they are
  // no longer those the plan was made from, before anything is written.
  Result<dhcp::DhcpSnapshot> SnapshotAt(const std::string& dir, const std::string& planned_version) {
    Result<dhcp::DhcpSnapshot> snap = deps_.dhcp_write->Snapshot(dir);
    if (!snap) return Fail(Error::Wrap("snapshot DHCP configuration", snap.error()));
    // The attached GatewayConfigChangedDetail lets callers tell a stale plan apart from a failed
    // snapshot.
    if (Sha256Hex(snap->bytes) != planned_version) {
      return Fail(Error(std::string(kGatewayConfigChanged)).With(std::make_shared<GatewayConfigChangedDetail>()));
    }
    return snap;
  }

  const GatewayPolicyStoreDeps deps_;
};

}  // namespace

// A linear scan of that type's sections; the name must match exactly.
bool dhcpTreeHasSection(uci::Tree& tree, std::string_view type, std::string_view name) {
  std::vector<std::string> sections = tree.GetSections(kDhcp, type).first;
  return std::find(sections.begin(), sections.end(), name) != sections.end();
}

std::set<std::string> parseFailedIPv4Neighbors(std::string_view text) {
  std::set<std::string> out;
  (void)ScanLines(
      text,
      [&](std::string_view line) {
        std::vector<std::string_view> fields = SplitFields(line);
        if (fields.size() < 2 || !EqualFold(fields.back(), "FAILED")) return;
        std::optional<net::IPAddress> ip = net::ParseIPAddress(fields.front());
        if (ip && ip->family == 4) out.insert(ip->String());
      },
      kNoLineLimit);
  return out;
}

// Returns the canonical text form, so the caller stores the normalised address; IPv6 is refused.
Result<std::string> netipParseIPv4(std::string_view text) {
  std::optional<net::IPAddress> ip = net::ParseIPAddress(text);
  if (!ip || ip->family != 4) return Fail("gateway DHCP option is not a valid IPv4 address");
  return ip->String();
}

Status checkGatewayTargetOptions(const std::vector<std::string>& options, std::string_view unsupported) {
  for (const std::string& opt : options) {
    std::string code, value;
    if (!dhcp::splitDhcpOption(opt, code, value) || (code != "3" && code != "6")) return Fail(std::string(unsupported));
    if (Result<std::string> ip = netipParseIPv4(value); !ip) return Fail(ip.error());
  }
  return Ok();
}

// Runs the static-assignment normalisation and dnsmasq preflight for the device's tag and title,
// with no bound IP or hostname. A tag or title the preflight refuses is therefore caught before
// the lock is taken.
Status preflightGatewayAssignment(const Context& ctx, ports::CommandRunner& runner,
                                  const gatewayPolicyExecutionPlan& plan) {
  dhcp::StaticAssignmentWriteInput in{.Action = "add",
                                      .AssignedMAC = plan.MAC,
                                      .AssignedIP = "",
                                      .BindIP = false,
                                      .Hostname = "",
                                      .TagName = plan.Target->TagName,
                                      .TagTitle = plan.Target->TagTitle,
                                      .MaterializeAutoTag = false};
  // A target's name may be 64 characters of any script, so its title is
  // measured in characters, not bytes.
  Result<dhcp::StaticAssignmentWriteInput> normalized =
      dhcp::normalizeStaticAssignmentInput(in, dhcp::LabelLength::kCodePoints);
  if (!normalized) return Fail(normalized.error());
  if (Status s = checkGatewayTargetOptions(plan.Target->Options, "unsupported DHCP option"); !s) return s;
  return dhcp::preflightStaticAssignment(ctx, runner, *normalized);
}

// Runs inside the write port's Write on directory dir, so nothing reaches the file unless Commit
// is reached.
Status mutateGatewayPolicyConfigAt(const std::string& dir, const gatewayPolicyExecutionPlan& plan) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kDhcp, true); !s) return s;
  const std::string& action = plan.Public->action;
  if (action == "delete_target") {
    if (plan.Target->TagName.empty()) return Fail("built-in gateway target cannot be deleted");
    tree->DelSection(kDhcp, plan.Target->TagName);
    return tree->Commit();
  }
  if (action != "assign") return Fail("unsupported gateway policy action");
  if (Status s = WriteAssignment(*tree, plan); !s) return s;
  return tree->Commit();
}

// Create and update share one path, which adds the tag section when it is missing and overwrites
// its metadata and options.
Status mutateGatewayTargetConfigAt(const std::string& dir, const gatewayTargetMutationExecutionPlan& plan) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kDhcp, true); !s) return s;
  const std::string& action = plan.Public->action;
  if (action == "create" || action == "update") {
    if (Status s = materializeGatewayTargetTree(*tree, &*plan.Target); !s) return s;
  } else if (action == "delete") {
    if (Status s = WriteTargetDeletion(*tree, plan); !s) return s;
  } else {
    return Fail("unsupported gateway target mutation");
  }
  return tree->Commit();
}

// Unlike materializeGatewayTargetTag, this ignores Materialize and writes the title and options
// even when empty, so an update replaces them whole. It also records the target's id and kind in
// the tag section.
Status materializeGatewayTargetTree(uci::Tree& tree, const gatewayTargetDescriptor* target) {
  if (target == nullptr || target->TagName.empty()) return Ok();
  const std::string& name = target->TagName;
  if (!dhcpTreeHasSection(tree, "tag", name)) {
    if (Status s = tree.AddSection(kDhcp, name, "tag"); !s) return s;
  }
  if (!SetOne(tree, name, "tag_title", target->TagTitle) || !SetOne(tree, name, "AutoCreated", "1") ||
      !SetOne(tree, name, "tessalune_target_id", target->Public.id) ||
      !SetOne(tree, name, "tessalune_target_kind", target->Public.kind)) {
    return Fail("set gateway target metadata");
  }
  if (!SetList(tree, name, "dhcp_option", target->Options)) return Fail("set gateway target DHCP options");
  return Ok();
}

// The returned error joins the cause with the outcome of restoring snap, through rollbackOutcome.
Error rollbackGatewayPolicy(const Context& ctx, dhcp::DhcpWritePort& dhcp_write, const std::string& dir,
                            const dhcp::DhcpSnapshot& snap, Error cause) {
  return dhcp::rollbackOutcome(std::move(cause), dhcp_write.Restore(ctx, dir, snap));
}

std::shared_ptr<gatewayPolicyStore> NewGatewayPolicyStore(GatewayPolicyStoreDeps deps) {
  return std::make_shared<DefaultGatewayPolicyStore>(std::move(deps));
}

std::shared_ptr<gatewayPolicyStore> NewDefaultGatewayPolicyStore(policystore::JsonDeviceGroupStore* groups,
                                                                 std::shared_ptr<dhcp::DhcpWritePort> dhcp_write) {
  return NewGatewayPolicyStore(DefaultGatewayPolicyStoreDeps(groups, std::move(dhcp_write)));
}

bool setDhcpOption(uci::Tree& tree, std::string_view section, std::string_view option, std::string value) {
  return tree.SetType(kDhcp, section, option, uci::OptionType::kOption, {std::move(value)});
}

// Deleting first makes the new values replace the old list rather than add to it.
bool setDhcpList(uci::Tree& tree, std::string_view section, std::string_view option, std::vector<std::string> values) {
  tree.Del(kDhcp, section, option);
  return tree.SetType(kDhcp, section, option, uci::OptionType::kList, std::move(values));
}

Status materializeGatewayTargetTag(uci::Tree& tree, const gatewayTargetDescriptor& target,
                                   std::string_view options_failure) {
  // Skipped for targets not marked Materialize or with no tag. An empty title or option list keeps
  // whatever the section already holds.
  if (!target.Materialize || target.TagName.empty()) return Ok();
  const std::string& name = target.TagName;
  if (!dhcpTreeHasSection(tree, "tag", name)) {
    if (Status s = tree.AddSection(kDhcp, name, "tag"); !s) return s;
  }
  if (!target.TagTitle.empty() && !setDhcpOption(tree, name, "tag_title", target.TagTitle)) {
    return Fail("set gateway target title");
  }
  if (!setDhcpOption(tree, name, "AutoCreated", "1")) return Fail("set gateway target ownership");
  if (!target.Options.empty() && !setDhcpList(tree, name, "dhcp_option", target.Options)) {
    return Fail(std::string(options_failure));
  }
  return Ok();
}

}  // namespace tl::gateway
