/*
 * Holds the rules of the floating gateway module: normalising a requested configuration,
 * validating it against a snapshot (LAN prefixes, used addresses, current configuration), deriving
 * a status and wrapping plans into replies. Plan and Apply both read a snapshot, build the plan
 * from it, and answer with that snapshot's config and status. Only Apply writes: it does so under
 * the module mutex, then re-reads. Device references come from the gateway policy module through a
 * small adapter, and are consulted only when an enabled address would be disabled or moved.
 */
#include "gateway/floating_gateway.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"
#include "dhcp/dhcp_rules.h"
#include "gateway/gateway_policy.h"
#include "journal/staged_apply.h"
#include "net/address.h"
#include "net/url.h"

namespace tl::gateway {
namespace {

using models::DevicePolicyError;

// These are this module's own reply codes; the other codes come from the journal's shared refusal
// codes.
constexpr std::string_view kCodeDependency = "dependency_not_installed";
constexpr std::string_view kCodeApplyFailed = "apply_failed";

constexpr std::string_view kRoleMessage = "choose preferred service node or failover takeover node";
constexpr std::string_view kVirtualIPMessage = "virtual gateway must be a valid IPv4 address";
constexpr std::string_view kPeerMessage = "peer node address is invalid";
constexpr std::string_view kURLMessage = "health URL must be an absolute HTTP or HTTPS URL";

// Format and range refusals share the validation code, while address clashes, device migration and
// stale versions use the conflict code.
DevicePolicyError Invalid(std::string_view message) {
  return journal::Refusal(journal::kCodeValidationFailed, message);
}

// A character below 32 or DEL: the component's scripts, `uci` output and the
// first generation's readers take these values line by line.
bool HasControl(std::string_view s) {
  // Bytes are compared unsigned, so high UTF-8 bytes never count as control characters, while a
  // tab or newline does.
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 32 || u == 127;
  });
}

// A plain IPv4 address (the IPv4-mapped form and IPv6 refused).
std::optional<net::IPAddress> ParseFloatingIPv4(std::string_view text) {
  std::optional<net::IPAddress> ip = net::ParseIPAddress(text);
  // An address that parses but is not family 4 is refused the same way as text that does not
  // parse.
  if (!ip || ip->family != 4) return std::nullopt;
  return ip;
}

bool InLAN(const net::IPAddress& ip, const std::vector<devices::IPPrefix>& prefixes) {
  // An empty prefix list puts every address outside the LAN.
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const devices::IPPrefix& p) { return p.Contains(ip); });
}

// An absolute http or https request URI with a host, that the component can
// take between single quotes on one line.
bool ValidHealthURL(std::string_view url) {
  std::optional<net::URLParts> parts = net::ParseAbsoluteURL(url);
  // A parse failure, any other scheme or an empty host refuses before the text checks.
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return false;
  // A single quote is refused outright; the remaining characters and the 2048 length limit are
  // left to the DHCP label check.
  return url.find('\'') == std::string_view::npos && dhcp::validSafeLabel(url, 2048);
}

// Peer lists are compared by this joined text, so order counts. Normalised peers are sorted and
// deduplicated, which makes equal sets compare equal, and an empty list joins to an empty string.
std::string JoinPeers(const std::vector<std::string>& peers) {
  std::string out;
  for (size_t i = 0; i < peers.size(); ++i) {
    if (i > 0) out += ',';
    out += peers[i];
  }
  return out;
}

// These fixed drill texts are copied into every drill plan; nothing here changes them.
const std::vector<std::string> kDrillSteps = {"记录当前持有者与配置快照", "显式停止优先服务节点", "观察接管节点获得虚拟 IP",
                                              "恢复优先服务节点并观察回切策略"};
const std::vector<std::string> kDrillStopConditions = {"管理连接中断", "两台节点同时持有虚拟 IP", "外网检测连续失败"};
const std::vector<std::string> kDrillRecovery = {"恢复配置快照", "启动两端 skavel 服务", "确认虚拟 IP 只有一个持有者"};

// The gateway module as the floating module asks it.
class GatewayModuleTargets final : public floatingGatewayTargets {
 public:
  // Both calls are forwarded unchanged, so the floating module sees only the narrow targets
  // interface.
  explicit GatewayModuleTargets(std::shared_ptr<GatewayPolicyModule> gw) : gw_(std::move(gw)) {}
  Result<GatewayTargetListResponse> ListTargets(const Context& ctx) override { return gw_->ListTargets(ctx); }
  Result<GatewayReferencesResponse> References(const Context& ctx, std::string_view target_id) override {
    return gw_->References(ctx, target_id);
  }

 private:
  const std::shared_ptr<GatewayPolicyModule> gw_;
};

}  // namespace

std::string normalizeFloatingAddress(std::string_view text) {
  std::string_view t = TrimSpace(text);
  // Only the first slash splits; text without one is returned trimmed and unparsed.
  size_t slash = t.find('/');
  if (slash != std::string_view::npos) {
    std::optional<net::IPAddress> ip = net::ParseIPAddress(t.substr(0, slash));
    std::string_view bits_text = t.substr(slash + 1);
    int bits = -1;
    // The length must consume the whole suffix, and a leading zero is refused unless the suffix is
    // just "0". For example, "/24" passes, while "/024" and "/24x" fall back to the trimmed text.
    auto [end, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
    const bool bits_ok = !bits_text.empty() && ec == std::errc() && end == bits_text.data() + bits_text.size() &&
                         (bits_text.size() == 1 || bits_text[0] != '0');
    // A zoned address, or a length above 32 for IPv4 or 128 for IPv6, also falls back; on success
    // the parsed address is printed in canonical form.
    if (ip && ip->zone.empty() && bits_ok && bits >= 0 && bits <= (ip->family == 4 ? 32 : 128)) {
      return ip->String();
    }
  }
  // Text that is not accepted keeps its trimmed form, so the IPv4 parse in validation refuses it
  // as written.
  return std::string(t);
}

FloatingGatewayConfig normalizedFloatingConfig(FloatingGatewayConfig config) {
  config.virtualIP = normalizeFloatingAddress(config.virtualIP);
  config.healthURL = std::string(TrimSpace(config.healthURL));
  // Only zero is treated as unset; a negative value or one above 30 stays and is refused when the
  // configuration is enabled.
  if (config.healthTimeoutSec == 0) config.healthTimeoutSec = 5;
  std::vector<std::string> peers;
  for (const std::string& p : config.peerIPs) {
    std::string_view t = TrimSpace(p);
    if (!t.empty()) peers.emplace_back(t);
  }
  // The list is sorted before unique because unique drops only adjacent repeats: [" b", "a", "b",
  // ""] becomes [a, b].
  std::sort(peers.begin(), peers.end());
  peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
  config.peerIPs = std::move(peers);
  return config;
}

bool floatingGatewayConfigsEqual(const FloatingGatewayConfig* a, const FloatingGatewayConfig* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->enabled == b->enabled && a->role == b->role && a->virtualIP == b->virtualIP &&
         JoinPeers(a->peerIPs) == JoinPeers(b->peerIPs) && a->healthURL == b->healthURL &&
         a->healthTimeoutSec == b->healthTimeoutSec;
}

std::optional<DevicePolicyError> validateFloatingGatewayConfig(const FloatingGatewayConfig& config,
                                                               const floatingGatewaySnapshot& snap) {
  // The control-character checks run before the enabled test, so even a disabled configuration
  // cannot store a line-breaking value.
  if (HasControl(config.role)) return Invalid(kRoleMessage);
  if (HasControl(config.virtualIP)) return Invalid(kVirtualIPMessage);
  for (const std::string& peer : config.peerIPs) {
    if (HasControl(peer)) return Invalid(kPeerMessage);
  }
  if (HasControl(config.healthURL)) return Invalid(kURLMessage);
  if (!config.enabled) return std::nullopt;

  if (config.role != "preferred" && config.role != "takeover") return Invalid(kRoleMessage);
  std::optional<net::IPAddress> vip = ParseFloatingIPv4(config.virtualIP);
  if (!vip) return Invalid(kVirtualIPMessage);
  if (!InLAN(*vip, snap.Prefixes)) return Invalid("virtual gateway must be in a LAN subnet");
  // The floating gateway's own current address, shown by whichever node
  // holds it, is no conflict.
  const std::string canonical = vip->String();
  const bool own = snap.Config.enabled && snap.Config.virtualIP == canonical;
  if (snap.UsedIPs.contains(canonical) && !own) {
    return journal::Refusal(journal::kCodeConflict, "virtual gateway address is already in use");
  }
  // A takeover node needs at least one peer, while a preferred node may have none.
  if (config.role == "takeover" && config.peerIPs.empty()) {
    return Invalid("failover takeover node requires the preferred node address");
  }
  for (const std::string& peer : config.peerIPs) {
    std::optional<net::IPAddress> ip = ParseFloatingIPv4(peer);
    // Each peer must be a plain IPv4 address whose raw bytes differ from the virtual address, and
    // it must lie inside a LAN prefix.
    if (!ip || ip->bytes == vip->bytes) return Invalid(kPeerMessage);
    if (!InLAN(*ip, snap.Prefixes)) return Invalid("peer node must be in a LAN subnet");
  }
  // An empty URL skips the URL rules.
  if (!config.healthURL.empty() && !ValidHealthURL(config.healthURL)) return Invalid(kURLMessage);
  // When called from plan, the time-out has been normalised, so 0 arrives as 5; 30 passes and 31
  // is refused.
  if (config.healthTimeoutSec < 1 || config.healthTimeoutSec > 30) {
    return Invalid("health timeout must be between 1 and 30 seconds");
  }
  return std::nullopt;
}

FloatingGatewayStatus floatingGatewayStatus(const floatingGatewaySnapshot& snap) {
  // These defaults are overwritten by the first branch that matches, checked in this order: not
  // installed, disabled, not running, local holder, peer holder, otherwise starting.
  FloatingGatewayStatus s{.capability = "available",
                          .state = "",
                          .holder = "none",
                          .serviceRunning = snap.Running,
                          .peerState = "unverifiable",
                          .externalState = "unverifiable",
                          .reason = ""};
  if (!snap.Installed) {
    s.capability = "not_installed";
    s.state = "disabled";
    s.reason = kCodeDependency;
  } else if (!snap.Config.enabled) {
    s.state = "disabled";
  } else if (!snap.Running) {
    s.state = "error";
    s.reason = "service_not_running";
  } else if (snap.LocalHolder) {
    s.state = "healthy";
    s.holder = "local";
  } else if (snap.PeerHolder) {
    s.state = "healthy";
    s.holder = "peer";
    s.peerState = "healthy";
  } else {
    // A node that is enabled and running but sees no holder reports "starting" with holder
    // "unknown".
    s.state = "starting";
    s.holder = "unknown";
  }
  return s;
}

FloatingGatewayResponse floatingGatewayResponse(std::optional<FloatingGatewayPlan> plan, bool changed,
                                                const floatingGatewaySnapshot& snap) {
  FloatingGatewayResponse out;
  // The reply always shows the snapshot passed in, so after a failed write it shows the state
  // before the write; the reply's error stays empty because refusals live in the plan.
  out.result.emplace(FloatingGatewayResult{.config = snap.Config,
                                           .status = floatingGatewayStatus(snap),
                                           .plan = std::move(plan),
                                           .changed = changed,
                                           .error = std::nullopt});
  return out;
}

std::vector<policystore::GatewayReference> FloatingGatewayModule::references(const Context& ctx,
                                                                             std::string_view virtual_ip) {
  // With no gateway module or an empty address there are no references, which lets the plan go
  // ahead.
  if (!gateway_ || virtual_ip.empty()) return {};
  Result<GatewayTargetListResponse> list = gateway_->ListTargets(ctx);
  // A failed target listing counts as no references rather than an error.
  if (!list || !list->result) return {};
  for (const GatewayTarget& t : list->result->targets) {
    // Targets are matched by exact text against the stored virtual address, so only a floating
    // target with the same string counts.
    if (t.kind != "floating" || t.gateway != virtual_ip) continue;
    Result<GatewayReferencesResponse> refs = gateway_->References(ctx, t.id);
    // The first match whose references read successfully wins; a failed read moves on to the next
    // match.
    if (refs && refs->result) return refs->result->references;
  }
  return {};
}

FloatingGatewayPlan FloatingGatewayModule::plan(const Context& ctx, const FloatingGatewayApplyRequest& req,
                                                const floatingGatewaySnapshot& snap) {
  const FloatingGatewayConfig& current = snap.Config;
  FloatingGatewayPlan p;
  // The version is set before any refusal, so even a refused plan carries it.
  p.version = snap.Version;
  if (!req.config) {
    p.error = Invalid("config is required");
    return p;
  }
  // Normalisation comes before the install check and validation, so every later comparison uses
  // trimmed, sorted values.
  const FloatingGatewayConfig want = normalizedFloatingConfig(*req.config);
  if (!snap.Installed) {
    p.error = journal::Refusal(kCodeDependency, "floating gateway component is not installed");
    return p;
  }
  if (std::optional<DevicePolicyError> refused = validateFloatingGatewayConfig(want, snap)) {
    p.error = std::move(refused);
    return p;
  }
  // "changed" decides both whether Apply writes and whether a drill is asked for. Each differing
  // area is named in the change list; moving the address and the peers, for example, yields
  // change_virtual_ip and change_peer_nodes.
  p.changed = !floatingGatewayConfigsEqual(&current, &want);
  if (current.enabled != want.enabled) p.changes.emplace_back("change_enabled_state");
  if (current.role != want.role) p.changes.emplace_back("change_node_responsibility");
  if (current.virtualIP != want.virtualIP) p.changes.emplace_back("change_virtual_ip");
  if (JoinPeers(current.peerIPs) != JoinPeers(want.peerIPs)) p.changes.emplace_back("change_peer_nodes");
  if (current.healthURL != want.healthURL || current.healthTimeoutSec != want.healthTimeoutSec) {
    p.changes.emplace_back("change_health_check");
  }
  if (current.enabled && (!want.enabled || want.virtualIP != current.virtualIP)) {
    // Devices are looked up under the current address only when an enabled gateway would be turned
    // off or moved. Any user found blocks the plan and is listed in affectedDevices.
    p.affectedDevices = references(ctx, current.virtualIP);
    if (!p.affectedDevices.empty()) {
      p.error = journal::Refusal(journal::kCodeConflict,
                                 "migrate devices that use this floating gateway before disabling or changing its "
                                 "address");
      return p;
    }
  }
  // A plan that gets here can be applied even when nothing changed; Apply then returns without
  // writing.
  p.canApply = true;
  // A drill is asked for only when the result is enabled and differs from the current
  // configuration; disabling never asks for one.
  p.requiresDrill = want.enabled && p.changed;
  if (p.requiresDrill) p.warnings.emplace_back("run_a_controlled_failover_drill_after_pairing");
  return p;
}

Result<FloatingGatewayResponse> FloatingGatewayModule::Get(const Context& ctx) {
  Result<floatingGatewaySnapshot> snap = store_->Read(ctx);
  if (!snap) return Fail(snap.error());
  return floatingGatewayResponse(std::nullopt, false, *snap);
}

Result<FloatingGatewayResponse> FloatingGatewayModule::Plan(const Context& ctx,
                                                            const FloatingGatewayApplyRequest& req) {
  Result<floatingGatewaySnapshot> snap = store_->Read(ctx);
  if (!snap) return Fail(snap.error());
  return floatingGatewayResponse(plan(ctx, req, *snap), false, *snap);
}

Result<FloatingGatewayResponse> FloatingGatewayModule::Apply(const Context& ctx,
                                                             const FloatingGatewayApplyRequest& req) {
  // The lock covers the read, plan, version check, write and re-read, so two applies cannot
  // interleave between the check and the write.
  std::lock_guard lk(mu);
  Result<floatingGatewaySnapshot> snap = store_->Read(ctx);
  if (!snap) return Fail(snap.error());
  FloatingGatewayPlan p = plan(ctx, req, *snap);
  if (p.error || !p.canApply) return floatingGatewayResponse(std::move(p), false, *snap);
  // A mismatch turns an applicable plan into a conflict refusal with canApply cleared, and nothing
  // is written.
  if (!req.expectedVersion.empty() && req.expectedVersion != snap->Version) {
    p.error = journal::Refusal(journal::kCodeConflict, "floating gateway configuration changed; review the plan again");
    p.canApply = false;
    return floatingGatewayResponse(std::move(p), false, *snap);
  }
  // An unchanged plan returns "changed" false without touching the store.
  if (!p.changed) return floatingGatewayResponse(std::move(p), false, *snap);
  // The request is normalised again rather than reusing the plan's copy, and the store's error
  // text becomes the apply_failed message.
  if (Status s = store_->Apply(ctx, normalizedFloatingConfig(*req.config)); !s) {
    p.error = journal::Refusal(kCodeApplyFailed, s.error().text());
    return floatingGatewayResponse(std::move(p), false, *snap);
  }
  Result<floatingGatewaySnapshot> after = store_->Read(ctx);
  if (!after) return Fail(after.error());
  // The reply's config and status come from the read after the write, with "changed" true.
  return floatingGatewayResponse(std::move(p), true, *after);
}

Result<FloatingGatewayDrillResponse> FloatingGatewayModule::DrillPlan(const Context& ctx) {
  Result<floatingGatewaySnapshot> snap = store_->Read(ctx);
  if (!snap) return Fail(snap.error());
  FloatingGatewayDrillResponse out;
  FloatingGatewayDrillPlan& d = out.result.emplace();
  d.canRun = false;
  d.steps = kDrillSteps;
  d.stopConditions = kDrillStopConditions;
  d.recovery = kDrillRecovery;
  // An installed, enabled node gets a validation refusal asking for pair verification; any other
  // node gets the dependency refusal.
  if (snap->Installed && snap->Config.enabled) {
    d.error = Invalid("pair verification is required before running a disruptive drill");
  } else {
    d.error = journal::Refusal(kCodeDependency, "install and enable floating gateway on both nodes before a drill");
  }
  return out;
}

std::shared_ptr<FloatingGatewayModule> NewDefaultFloatingGatewayModule(std::shared_ptr<GatewayPolicyModule> gateway) {
  floatingGatewayStoreDeps deps;
  std::shared_ptr<floatingGatewayTargets> targets;
  // Without a gateway module the store gets no inventory and the module gets no targets, so
  // references always come back empty.
  if (gateway) {
    deps.inventory = gateway->inventory();
    targets = std::make_shared<GatewayModuleTargets>(std::move(gateway));
  }
  return std::make_shared<FloatingGatewayModule>(NewSystemFloatingGatewayStore(std::move(deps)), std::move(targets));
}

}  // namespace tl::gateway
