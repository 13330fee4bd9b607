/*
 * Implements the gateway policy module: it checks target input, plans and applies device gateway
 * assignments and target create, update and delete, and lists targets and their references. Each
 * call reads a fresh snapshot from the store, builds the catalogue index, adds host references and
 * then works out a plan. The apply methods plan again from fresh state instead of trusting a
 * caller's plan, compare the expected version, and pass the execution plan to the store to write.
 * Target mutations run inside a transaction journal keyed by the request's idempotency key, so a
 * replay returns the recorded outcome without reading state. Refusals come back inside a
 * successful result with canApply false; Fail is used where state, references or a plan cannot be
 * produced.
 */
#include "gateway/gateway_policy.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/text.h"
#include "journal/staged_apply.h"
#include "json/json.h"
#include "net/address.h"
#include "policystore/device_group_store.h"

namespace tl::gateway {
namespace {

constexpr std::string_view kNameRefusal = "route name must contain 1 to 64 visible characters";
constexpr std::string_view kKindRefusal = "route kind must be bypass or custom";
constexpr std::string_view kGatewayRefusal = "gateway must be an IPv4 address in the selected LAN";
constexpr std::string_view kNotFound = "gateway target was not found";
constexpr std::string_view kValidationFailed = journal::kCodeValidationFailed;
// Counted in code points by RuneCount, not bytes: a 64-character Chinese name is 192 UTF-8 bytes
// and is still accepted.
constexpr size_t kMaxTargetNameRunes = 64;

// A target the user made (or wrote by hand in the same form): only these can
// be edited or deleted through the target mutations.
bool IsUserTarget(const gatewayTargetDescriptor& d) {
  // Stored excludes built-ins that have no tag section. The kind check excludes tag sections whose
  // identity resolves to "default", "self", "upstream" or "floating", even though such sections
  // exist.
  return d.Stored && (d.Public.kind == "bypass" || d.Public.kind == "custom");
}

// The pointer points into index.targets and lives only as long as the index; callers copy the
// descriptor into the execution plan before the index goes away.
const gatewayTargetDescriptor* Find(const GatewayTargetIndex& index, std::string_view id) {
  auto it = index.targets.find(std::string(id));
  return it == index.targets.end() ? nullptr : &it->second;
}

// Code points, an invalid byte counting as one.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // n grows once per iteration. An undecodable byte (len 0) still advances i by one, so the loop
  // always ends; for example, "a\xFFb" counts 3.
  for (size_t i = 0; i < s.size(); ++n) {
    Utf8Rune r = DecodeUtf8(s, i);
    i += r.len == 0 ? 1 : r.len;
  }
  return n;
}

// The devices of one inventory snapshot by normalised MAC (the first device
// wins); empty when the snapshot fails or has no list.
std::map<std::string, const devices::DeviceInventoryItem*> DevicesByMAC(const devices::InventoryList& list) {
  std::map<std::string, const devices::DeviceInventoryItem*> out;
  // A null list or a missing result gives an empty map, so every host is then left unattributed.
  if (!list || !list->result) return out;
  for (const devices::DeviceInventoryItem& d : list->result->devices) {
    std::string mac = net::NormalizeInventoryMAC(d.mac);
    // emplace keeps the first device seen for a MAC. Devices whose MAC normalises to "" are
    // skipped so they do not all share one key.
    if (!mac.empty()) out.emplace(std::move(mac), &d);
  }
  return out;
}

// The store signals a concurrent change of the DHCP configuration through this error detail; both
// apply methods turn it into a "conflict" instead of "apply_failed".
bool GatewayConfigChanged(const Error& e) { return e.Find<GatewayConfigChangedDetail>() != nullptr; }

}  // namespace

std::expected<GatewayTargetInput, models::DevicePolicyError> validateGatewayTargetInput(
    std::string_view name, std::string_view kind, std::string_view gateway,
    const std::vector<devices::IPPrefix>& prefixes) {
  // Trimming comes first so emptiness and length are judged on the trimmed text: "   " becomes
  // empty and gets the name refusal.
  name = TrimSpace(name);
  kind = TrimSpace(kind);
  gateway = TrimSpace(gateway);
  // The name becomes the target's DHCP tag title: a control character
  // would reach /etc/config/dhcp and the dnsmasq configuration rendered from it.
  if (name.empty() || RuneCount(name) > kMaxTargetNameRunes || HasControlByte(name)) {
    return std::unexpected(journal::Refusal(kValidationFailed, kNameRefusal));
  }
  // Exact, case-sensitive comparison after trimming: "Bypass" is refused.
  if (kind != "bypass" && kind != "custom") return std::unexpected(journal::Refusal(kValidationFailed, kKindRefusal));
  // Only the dotted form: an IPv4-mapped IPv6 text parses as family 6.
  std::optional<net::IPAddress> ip = net::ParseIPAddress(gateway);
  if (!ip || ip->family != 4 || !gatewayInPrefixes(gateway, prefixes)) {
    return std::unexpected(journal::Refusal(kValidationFailed, kGatewayRefusal));
  }
  // The returned gateway is the parsed address's String() form, which later feeds the id hash, the
  // tag options and the DNS list.
  return GatewayTargetInput{.name = std::string(name), .kind = std::string(kind), .gateway = ip->String()};
}

// Builds the plan shown for a journal replay from the request alone. A create without an id gets
// one from gatewayOpaqueID over the trimmed kind and "name|gateway".
GatewayTargetMutationPlan replayedGatewayTargetPlan(const GatewayTargetMutationRequest& req) {
  GatewayTarget target;
  target.id = req.targetId;
  target.name = std::string(TrimSpace(req.name));
  target.kind = std::string(TrimSpace(req.kind));
  target.gateway = std::string(TrimSpace(req.gateway));
  if (req.action == "create" && req.targetId.empty()) {
    target.id = gatewayOpaqueID(target.kind, target.name + "|" + target.gateway);
  }
  // Only what the request says: the states a stored target has are not read.
  target.desiredState.clear();
  target.effectState.clear();
  GatewayTargetMutationPlan plan;
  plan.action = req.action;
  plan.target = std::move(target);
  plan.replacementTargetId = req.replacementTargetId;
  // affectedDevices is an empty list, not absent. canApply is true here; the refusal for a replay
  // comes from ReplayRefusal in ApplyTargetMutation.
  plan.affectedDevices.emplace();
  plan.canApply = true;
  return plan;
}

Result<devices::DeviceInventoryItem> findGatewayPolicyDevice(const Context& ctx,
                                                             devices::DeviceInventorySnapshotter& inventory,
                                                             std::string_view device_id) {
  Result<devices::InventoryList> list = inventory.Snapshot(ctx);
  if (!list) return Fail(list.error());
  // Unlike the MAC lookup below, a missing list or result is an error here. That error and "not
  // found" both become the same refusal in plan.
  if (!*list || !(*list)->result) return Fail("device inventory is unavailable");
  for (const devices::DeviceInventoryItem& d : (*list)->result->devices) {
    if (d.device_id == device_id) return d;
  }
  return Fail("device was not found");
}

Result<std::optional<devices::DeviceInventoryItem>> findGatewayPolicyDeviceByMAC(
    const Context& ctx, devices::DeviceInventorySnapshotter& inventory, std::string_view mac) {
  Result<devices::InventoryList> list = inventory.Snapshot(ctx);
  if (!list) return Fail(list.error());
  if (!*list || !(*list)->result) return std::optional<devices::DeviceInventoryItem>();
  const std::string want = net::NormalizeInventoryMAC(mac);
  for (const devices::DeviceInventoryItem& d : (*list)->result->devices) {
    // An empty normalised MAC never matches, so an empty or unparsable mac yields no device
    // instead of the first device without a MAC.
    if (!want.empty() && net::NormalizeInventoryMAC(d.mac) == want) return std::optional(d);
  }
  return std::optional<devices::DeviceInventoryItem>();
}

GatewayPolicyModule::GatewayPolicyModule(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                                         std::shared_ptr<gatewayPolicyStore> store,
                                         policystore::JsonDeviceGroupStore* groups,
                                         std::shared_ptr<journal::TaskTransactionJournal> transactions)
    : inventory_(std::move(inventory)),
      store_(std::move(store)),
      groups_(groups),
      transactions_(transactions ? std::move(transactions) : journal::NewMemoryTaskTransactionJournal()) {}

std::string GatewayPolicyModule::deviceIDForMAC(const Context& ctx, std::string_view mac) {
  if (!inventory_) return "";
  Result<std::optional<devices::DeviceInventoryItem>> d = findGatewayPolicyDeviceByMAC(ctx, *inventory_, mac);
  // "" covers no inventory, a failed snapshot and no matching device alike; callers treat "" as
  // "not attributed to a device".
  return d && *d ? (*d)->device_id : "";
}

// Adds the uses that are not host sections to referenceCount: one when the LAN section's gateway
// option names the target, and one per global, group or device policy naming its id. Only
// ListTargets calls this, so plan and planTargetMutation count these uses themselves.
void GatewayPolicyModule::countManagedGatewayReferences(const Context& ctx, GatewayTargetIndex& index,
                                                        const gatewayPolicySnapshot& snap) {
  for (auto& [id, d] : index.targets) {
    if (gatewayTargetIsLanDefault(&d, snap)) ++d.Public.referenceCount;
  }
  if (groups_ == nullptr) return;
  Result<policystore::DeviceGroupState> state = groups_->Read(ctx);
  // If the group store cannot be read, the error is dropped and the counts stay at hosts plus LAN
  // default.
  if (!state) return;
  auto count = [&](const std::optional<policystore::GroupPolicy>& policy) {
    // A policy without a target, or naming an id absent from the index, counts nowhere.
    if (!policy || policy->target_id.empty()) return;
    auto it = index.targets.find(policy->target_id);
    if (it != index.targets.end()) ++it->second.Public.referenceCount;
  };
  count(state->global_policy);
  for (const policystore::DeviceGroup& g : state->groups) count(g.policy);
  for (const auto& [device, policy] : state->device_policies) count(policy);
}

Result<gatewayPolicySnapshot> GatewayPolicyModule::ReadState(const Context& ctx) {
  if (!store_) return Fail(std::string(kGatewayModuleUnavailable));
  return store_->ReadState(ctx);
}

Result<GatewayTargetListResponse> GatewayPolicyModule::ListTargets(const Context& ctx) {
  if (!store_) return Fail(std::string(kGatewayModuleUnavailable));
  Result<gatewayPolicySnapshot> snap = store_->ReadState(ctx);
  if (!snap) return Fail(snap.error());
  GatewayTargetIndex index = buildGatewayTargetIndex(*snap);
  addGatewayHostReferences(index, *snap);
  // The order matters: buildGatewayTargetIndex starts every count, then hosts are added, then the
  // other uses. health is "ready" whenever the snapshot was read.
  countManagedGatewayReferences(ctx, index, *snap);
  GatewayTargetListResponse out;
  out.result = GatewayTargetListResult{
      .targets = gatewayTargetsInOrder(index), .version = snap->Version, .health = "ready"};
  return out;
}

// Shared by PlanAssignment and ApplyAssignment. A refusal still returns success, with p.error set,
// canApply false and the snapshot moved into exec.State.
Result<gatewayPolicyExecutionPlan> GatewayPolicyModule::plan(const Context& ctx, const GatewayAssignmentRequest& req) {
  if (!store_) return Fail(std::string(kGatewayModuleUnavailable));
  Result<gatewayPolicySnapshot> snap = store_->ReadState(ctx);
  if (!snap) return Fail(snap.error());
  GatewayTargetIndex index = buildGatewayTargetIndex(*snap);
  addGatewayHostReferences(index, *snap);

  gatewayPolicyExecutionPlan exec;
  GatewayAssignmentPlan& p = exec.Public.emplace();
  p.action = req.action;
  p.targetId = req.targetId;
  p.version = snap->Version;
  // The rollback point is the hash of the file as read, before any write.
  p.rollbackPoint = snap->Version;
  p.changes.emplace();
  p.affectedDevices.emplace();
  // refuse moves *snap away, so snap must not be read after it runs; every call site returns its
  // result at once.
  auto refuse = [&](std::string_view code, std::string_view message) -> Result<gatewayPolicyExecutionPlan> {
    p.error = journal::Refusal(code, message);
    p.canApply = false;
    exec.State = std::move(*snap);
    return std::move(exec);
  };

  if (req.targetId.empty()) return refuse(kValidationFailed, "targetId is required");
  const gatewayTargetDescriptor* target = Find(index, req.targetId);
  if (target == nullptr) return refuse("not_found", kNotFound);
  exec.Target = *target;

  if (req.action == "assign") {
    // An absent DHCP state, or a LAN that does not serve DHCPv4, is refused before any device
    // lookup.
    if (!snap->DHCP || snap->DHCP->DhcpIgnore) {
      return refuse("dhcp_authority_unavailable", "local DHCPv4 authority is required to assign an internet path");
    }
    p.deviceId = req.deviceId;
    // A module without an inventory gets the same refusal as an empty deviceId.
    if (req.deviceId.empty() || !inventory_) return refuse(kValidationFailed, "deviceId is required");
    Result<devices::DeviceInventoryItem> device = findGatewayPolicyDevice(ctx, *inventory_, req.deviceId);
    // A failed inventory, an unknown device id and a device with no MAC all give this one refusal.
    if (!device || device->mac.empty()) return refuse("not_found", "a persistent MAC device is required");
    const GatewayTarget& t = target->Public;
    if (!t.supported) return refuse(kValidationFailed, "gateway target contains unsupported DHCP options");
    // An empty target gateway skips both this LAN check and the neighbour check below.
    if (!t.gateway.empty() && !gatewayInPrefixes(t.gateway, snap->Prefixes)) {
      return refuse("gateway_outside_lan", "gateway target is outside the LAN subnet");
    }
    // An exact string match against the snapshot's set of gateways that failed neighbour
    // discovery.
    if (!t.gateway.empty() && snap->UnreachableGateways.contains(t.gateway)) {
      return refuse("gateway_unreachable",
                    "gateway did not answer neighbor discovery; confirm that it is powered on and connected to this "
                    "LAN, then retry");
    }
    exec.MAC = device->mac;
    // "default" when no host section carries this device's MAC.
    p.currentTargetId = gatewayDeviceTarget(index, *snap, device->mac);
    p.canApply = true;
    if (p.currentTargetId != req.targetId &&
        !gatewayTargetsAreEquivalent(p.currentTargetId, req.targetId, index, *snap)) {
      p.changes->push_back({"assignment", "change the device internet path"});
      p.affectedDevices->push_back(req.deviceId);
      // The device only picks up the new gateway on its next lease, so ApplyAssignment reports
      // "pending_renewal".
      p.requiresRenewal = true;
    }
  } else if (req.action == "delete_target") {
    const std::string& kind = target->Public.kind;
    // Unlike the target mutation, this path may delete a stored "floating" target as well as
    // bypass and custom ones.
    if (!target->Stored || kind == "default" || kind == "self" || kind == "upstream") {
      return refuse(kValidationFailed, "built-in gateway target cannot be deleted");
    }
    // Every use counts: a group, global or device policy, or the LAN's own
    // gateway option, left naming a deleted target would point at nothing.
    // Such a target is deleted through the target mutation, with a
    // replacement.
    int64_t uses = target->Public.referenceCount;
    // referenceCount here holds only the host sections (countManagedGatewayReferences is not
    // called in plan), so adding the LAN default and the group store's references does not double
    // count.
    if (gatewayTargetIsLanDefault(target, *snap)) ++uses;
    if (groups_ != nullptr) {
      Result<policystore::DeviceGroupGatewayReferences> refs = groups_->GatewayReferences(req.targetId);
      if (!refs) return Fail(refs.error());
      uses += static_cast<int64_t>(refs->references.size());
    }
    // Any single use refuses the deletion; there is no replacement on this path.
    if (uses > 0) return refuse("conflict", "gateway target is still referenced by devices");
    p.changes->push_back({"delete_target", "remove unused gateway target"});
    p.canApply = true;
  } else {
    return refuse(kValidationFailed, "action must be assign or delete_target");
  }
  exec.State = std::move(*snap);
  return exec;
}

Result<GatewayAssignmentPlanResponse> GatewayPolicyModule::PlanAssignment(const Context& ctx,
                                                                          const GatewayAssignmentRequest& req) {
  Result<gatewayPolicyExecutionPlan> exec = plan(ctx, req);
  if (!exec) return Fail(exec.error());
  GatewayAssignmentPlanResponse out;
  out.result = std::move(exec->Public);
  return out;
}

Result<GatewayAssignmentApplyResponse> GatewayPolicyModule::ApplyAssignment(const Context& ctx,
                                                                            const GatewayAssignmentRequest& req) {
  // Plans again from current state instead of using an earlier plan's result.
  Result<gatewayPolicyExecutionPlan> exec = plan(ctx, req);
  if (!exec) return Fail(exec.error());
  GatewayAssignmentApplyResponse out;
  GatewayAssignmentApplyResult& res = out.result.emplace();
  res.plan = exec->Public;
  // "unverifiable" is left in place on every refusal and error path below.
  res.effectState = "unverifiable";
  const GatewayAssignmentPlan& p = *exec->Public;
  if (p.error || !p.canApply) {
    res.error = p.error;
    return out;
  }
  const auto conflict = [&] { res.error = journal::Refusal("conflict", kGatewayConfigChanged); };
  // An empty expectedVersion skips the check; otherwise the file hash must still match what was
  // planned against.
  if (!req.expectedVersion.empty() && req.expectedVersion != p.version) {
    conflict();
    return out;
  }
  // For example, an equivalent target or the target the device already has: nothing is written and
  // the path is already in effect.
  if (!p.HasChanges()) {
    res.effectState = "active";
    return out;
  }
  if (Status s = store_->Apply(ctx, *exec); !s) {
    // The file moved on between this plan and the store's lock: the same
    // answer as a stale version, nothing was written.
    if (GatewayConfigChanged(s.error())) {
      conflict();
    } else {
      res.error = journal::Refusal("apply_failed", s.error().text());
    }
    return out;
  }
  res.changed = true;
  // "active" when nothing needs renewal. A change of assignment always sets requiresRenewal, so it
  // answers "pending_renewal".
  res.effectState = p.requiresRenewal ? "pending_renewal" : "active";
  return out;
}

// Lists every use of one target: host sections, group store entries and the LAN default. An
// unknown id gives an empty list, not an error.
Result<GatewayReferencesResponse> GatewayPolicyModule::References(const Context& ctx, std::string_view target_id) {
  if (!store_) return Fail(std::string(kGatewayModuleUnavailable));
  Result<gatewayPolicySnapshot> snap = store_->ReadState(ctx);
  if (!snap) return Fail(snap.error());
  GatewayTargetIndex index = buildGatewayTargetIndex(*snap);
  GatewayReferencesResponse out;
  GatewayReferencesResult& res = out.result.emplace();
  res.targetId = std::string(target_id);
  const gatewayTargetDescriptor* target = Find(index, target_id);
  if (target == nullptr) return out;

  // A failed inventory only means no host can be attributed to a device.
  devices::InventoryList list;
  if (inventory_) {
    // A failed snapshot leaves list empty, and DevicesByMAC then maps nothing.
    if (Result<devices::InventoryList> got = inventory_->Snapshot(ctx)) list = std::move(*got);
  }
  const std::map<std::string, const devices::DeviceInventoryItem*> by_mac = DevicesByMAC(list);
  for (const gatewayPolicyHost& h : snap->Hosts) {
    if (gatewayHostTarget(index, h.TagName) != target_id) continue;
    // A host whose MAC matches no inventory device stays "orphaned" with no device id; a matched
    // one gets "boot" or "persistent" from the device's identity scope.
    policystore::GatewayReference ref{.device_id = "", .group_id = "", .scope = "orphaned"};
    auto it = by_mac.find(net::NormalizeInventoryMAC(h.MAC));
    if (it != by_mac.end()) {
      ref.device_id = it->second->device_id;
      ref.scope = it->second->identity.scope == "boot" ? "boot" : "persistent";
    }
    res.references.push_back(std::move(ref));
  }
  if (groups_ != nullptr) {
    Result<policystore::DeviceGroupGatewayReferences> refs = groups_->GatewayReferences(target_id);
    // Unlike a failed inventory, a failed group store fails the whole call.
    if (!refs) return Fail(refs.error());
    for (policystore::GatewayReference& r : refs->references) res.references.push_back(std::move(r));
  }
  if (gatewayTargetIsLanDefault(target, *snap)) {
    res.references.push_back({.device_id = "", .group_id = "", .scope = "lan_default"});
  }
  // The stable sort keeps host, group and LAN-default order among equal device ids. Entries with
  // an empty device_id, such as orphaned hosts and the LAN default, come first.
  std::stable_sort(res.references.begin(), res.references.end(),
                   [](const policystore::GatewayReference& a, const policystore::GatewayReference& b) {
                     return a.device_id < b.device_id;
                   });
  return out;
}

Result<gatewayTargetMutationExecutionPlan> GatewayPolicyModule::planTargetMutation(
    const Context& ctx, const GatewayTargetMutationRequest* req) {
  if (!store_) return Fail(std::string(kGatewayModuleUnavailable));
  Result<gatewayPolicySnapshot> snap = store_->ReadState(ctx);
  if (!snap) return Fail(snap.error());
  GatewayTargetIndex index = buildGatewayTargetIndex(*snap);
  addGatewayHostReferences(index, *snap);

  gatewayTargetMutationExecutionPlan exec;
  GatewayTargetMutationPlan& p = exec.Public.emplace();
  p.affectedDevices.emplace();
  p.version = snap->Version;
  p.rollbackPoint = snap->Version;
  // done moves *snap into exec.State, so, as in plan, snap must not be read after done or refuse
  // runs.
  auto done = [&]() -> Result<gatewayTargetMutationExecutionPlan> {
    exec.State = std::move(*snap);
    return std::move(exec);
  };
  auto refuse = [&](std::string_view code, std::string_view message) {
    p.error = journal::Refusal(code, message);
    p.canApply = false;
    return done();
  };

  if (req == nullptr) return refuse(kValidationFailed, "request is required");
  p.action = req->action;
  const std::string& action = req->action;
  if (action != "create" && action != "update" && action != "delete") {
    return refuse(kValidationFailed, "action must be create, update or delete");
  }

  if (action == "create" || action == "update") {
    auto input = validateGatewayTargetInput(req->name, req->kind, req->gateway, snap->Prefixes);
    // The refusal code and message from validateGatewayTargetInput are passed through unchanged.
    if (!input) return refuse(input.error().code, input.error().message);
    std::string id;
    std::string tag;
    if (action == "create") {
      if (!req->targetId.empty()) return refuse(kValidationFailed, "targetId must be empty when creating a route");
      id = gatewayOpaqueID(input->kind, input->name + "|" + input->gateway);
      if (Find(index, id) != nullptr) return refuse("conflict", "an equivalent gateway target already exists");
    } else {
      const gatewayTargetDescriptor* existing = Find(index, req->targetId);
      if (existing == nullptr) return refuse("not_found", kNotFound);
      if (!IsUserTarget(*existing)) return refuse(kValidationFailed, "built-in gateway target cannot be edited");
      // The id stays, also when the kind changes: policies keep naming it.
      id = req->targetId;
      // Keeping the existing tag section name keeps every host section whose "tag" names it bound
      // to this target.
      tag = existing->TagName;
    }
    gatewayTargetDescriptor d;
    d.Public.id = id;
    d.Public.name = input->name;
    d.Public.kind = input->kind;
    d.Public.gateway = input->gateway;
    // The DNS list matches the "6,<gw>" option written below: the gateway also serves as the name
    // server.
    d.Public.dns = {input->gateway};
    d.Public.supported = true;
    d.Public.desiredState = "available";
    d.Public.effectState = "unverified";
    d.Public.version = p.version;
    // A new target gets "ts_route_" plus a hash of its id as its tag section name.
    d.TagName = tag.empty() ? tessaluneGatewayTag(id) : tag;
    d.TagTitle = input->name;
    d.Options = {"3," + input->gateway, "6," + input->gateway};
    d.Materialize = true;
    // Stored is true only for an update, where a tag section of this name already exists.
    d.Stored = action == "update";
    p.target = d.Public;
    exec.Target = std::move(d);
    p.canApply = true;
    return done();
  }

  // "delete"
  const gatewayTargetDescriptor* target = Find(index, req->targetId);
  if (target == nullptr) return refuse("not_found", kNotFound);
  if (!IsUserTarget(*target)) return refuse(kValidationFailed, "built-in gateway target cannot be deleted");
  p.target = target->Public;
  exec.Target = *target;

  std::set<std::string> affected;
  // host_devices records the devices already counted through a host section, so that a device
  // policy for the same device is not counted twice.
  std::set<std::string> host_devices;
  for (const gatewayPolicyHost& h : snap->Hosts) {
    if (gatewayHostTarget(index, h.TagName) != req->targetId) continue;
    // Every matching host counts, even one that matches no inventory device; only attributed hosts
    // enter affected.
    ++p.referenceSummary.devices;
    std::string device = deviceIDForMAC(ctx, h.MAC);
    if (!device.empty()) {
      host_devices.insert(device);
      affected.insert(std::move(device));
    }
  }
  if (gatewayTargetIsLanDefault(target, *snap)) p.referenceSummary.lanDefault = 1;
  if (groups_ != nullptr) {
    Result<policystore::DeviceGroupGatewayReferences> refs = groups_->GatewayReferences(req->targetId);
    if (!refs) return Fail(refs.error());
    for (const policystore::GatewayReference& r : refs->references) {
      if (r.scope == "group") {
        ++p.referenceSummary.groups;
      } else if (r.scope == "global_policy") {
        ++p.referenceSummary.globalPolicy;
      } else if (r.scope == "device_policy" && !host_devices.contains(r.device_id)) {
        ++p.referenceSummary.devices;
      }
    }
    affected.insert(refs->devices.begin(), refs->devices.end());
    // The group store's version at planning time is kept in the execution plan alongside the DHCP
    // file's version.
    exec.GroupVersion = refs->version;
  }
  p.affectedDevices->assign(affected.begin(), affected.end());  // a set: byte order
  p.replacementTargetId = req->replacementTargetId;
  const GatewayReferenceSummary& sum = p.referenceSummary;
  // Any use of the target requires a replacement; a target with no use deletes without one.
  if (sum.devices + sum.groups + sum.globalPolicy + sum.lanDefault > 0 && req->replacementTargetId.empty()) {
    return refuse("replacement_required", "select a replacement for devices using this route");
  }
  if (!req->replacementTargetId.empty()) {
    const gatewayTargetDescriptor* replacement = Find(index, req->replacementTargetId);
    // A replacement must exist, differ from the deleted target and be supported. It is checked
    // whenever one is given, even when nothing uses the target.
    if (replacement == nullptr || replacement->Public.id == req->targetId || !replacement->Public.supported) {
      return refuse(kValidationFailed, "replacement gateway target is unavailable");
    }
    exec.Replacement = *replacement;
  }
  p.canApply = true;
  return done();
}

Result<GatewayTargetMutationPlanResponse> GatewayPolicyModule::PlanTargetMutation(
    const Context& ctx, const GatewayTargetMutationRequest* req) {
  Result<gatewayTargetMutationExecutionPlan> exec = planTargetMutation(ctx, req);
  if (!exec) return Fail(exec.error());
  GatewayTargetMutationPlanResponse out;
  out.result = std::move(exec->Public);
  return out;
}

Result<GatewayTargetMutationApplyResponse> GatewayPolicyModule::ApplyTargetMutation(
    const Context& ctx, const GatewayTargetMutationRequest* req) {
  GatewayTargetMutationApplyResponse out;
  GatewayTargetMutationApplyResult& res = out.result.emplace();
  // A null request is answered inside the response with an empty plan; no journal entry is made.
  if (req == nullptr) {
    res.plan.emplace();
    res.error = journal::Refusal(kValidationFailed, "request is required");
    return out;
  }
  // The short plan of an answer given before planning.
  auto short_plan = [&] {
    GatewayTargetMutationPlan p;
    p.action = req->action;
    return p;
  };
  Result<std::string> payload = json::Encode(*req);
  Result<journal::TaskTransactionBegin> begun =
      payload ? transactions_->Begin(ctx, journal::kTaskGatewayTarget, req->idempotencyKey, *payload)
              : Result<journal::TaskTransactionBegin>(Fail(payload.error()));
  if (!begun) {
    res.plan = short_plan();
    res.error = journal::Refusal(journal::kCodeTransactionUnavailable, journal::kMsgTransactionUnavailable);
    return out;
  }
  models::TaskTransaction& tx = res.transaction.emplace(std::move(begun->transaction));
  // On a key conflict nothing is planned; the response carries the journal's transaction record.
  if (begun->conflict) {
    res.plan = short_plan();
    res.error = journal::Refusal(journal::kCodeConflict, journal::kMsgKeyConflict);
    return out;
  }
  if (begun->replay) {
    // The stored outcome, nothing read or written: only a committed task is
    // a success; any other status needs a new key to be tried again.
    res.plan = replayedGatewayTargetPlan(*req);
    res.error = journal::ReplayRefusal(tx);
    return out;
  }

  Result<gatewayTargetMutationExecutionPlan> exec = planTargetMutation(ctx, req);
  if (!exec) {
    // The record must not stay "in_progress" until a restart.
    (void)transactions_->Advance(ctx, &tx, journal::kStagePlan, journal::kStatusFailed, journal::kRecoverRetry);
    return Fail(exec.error());
  }
  res.plan = exec->Public;
  const GatewayTargetMutationPlan& p = *exec->Public;
  if (p.error || !p.canApply) {
    res.error = p.error;
    (void)transactions_->Advance(ctx, &tx, journal::kStageValidate, journal::kStatusRejected, "");
    return out;
  }
  // Used both for a version mismatch and for a concurrent change detected by the store; the hint
  // tells the client to reload and plan again.
  const auto stale = [&] {
    res.error = journal::Refusal("conflict", "gateway targets changed; plan again");
    (void)transactions_->Advance(ctx, &tx, journal::kStageValidate, journal::kStatusRejected,
                                 journal::kRecoverReloadAndPlan);
  };
  if (!req->expectedVersion.empty() && req->expectedVersion != p.version) {
    stale();
    return out;
  }
  if (Status s = store_->ApplyTargetMutation(ctx, *exec); !s) {
    if (GatewayConfigChanged(s.error())) {
      stale();
    } else {
      res.error = journal::Refusal("apply_failed", s.error().text());
      (void)transactions_->Advance(ctx, &tx, journal::kStageRollback, journal::kStatusRolledBack,
                                   journal::kRecoverRetry);
    }
    return out;
  }
  res.changed = true;
  (void)transactions_->Advance(ctx, &tx, journal::kStageVerify, journal::kStatusCommitted, "");
  return out;
}

std::shared_ptr<GatewayPolicyModule> NewDefaultGatewayPolicyModule(
    std::shared_ptr<devices::DeviceInventorySnapshotter> inventory, policystore::JsonDeviceGroupStore* groups,
    std::shared_ptr<journal::TaskTransactionJournal> transactions, std::shared_ptr<dhcp::DhcpWritePort> dhcp_write) {
  // The same group store pointer goes to both the default store and the module.
  return std::make_shared<GatewayPolicyModule>(std::move(inventory),
                                               NewDefaultGatewayPolicyStore(groups, std::move(dhcp_write)), groups,
                                               std::move(transactions));
}

}  // namespace tl::gateway
