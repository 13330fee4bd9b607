/*
 * Plans and applies the LAN DHCP settings, with the IPv4 helpers they use. Addresses are handled
 * as 32-bit ordinals: prefixes come from an address and a netmask, the pool from stored offsets,
 * and ranges are compared numerically. `plan` reads the store's snapshot and checks the desired
 * settings in a fixed order, recording the first refusal in the public result. `Plan` returns only
 * that result. `Apply` runs `plan` again under the module mutex and the "dhcp" package lock, opens
 * a journal transaction, and then calls the store's Apply. An adapter turns the gateway module
 * into the settings' gateway port.
 */
#include "modules/lancontrol/lan_dhcp_settings.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <set>

#include "core/patterns.h"
#include "core/read_file.h"
#include "core/text.h"
#include "dhcp/dhcp_rules.h"
#include "gateway/gateway_catalogue.h"
#include "gateway/gateway_policy.h"
#include "journal/staged_apply.h"
#include "journal/task_journal.h"
#include "json/record.h"
#include "net/address.h"
#include "ports/uci_writer.h"

namespace tl::lancontrol {
namespace {

// Pool start offset and pool size used when the stored values are missing, non-numeric or zero.
constexpr uint32_t kDefaultStart = 100;
constexpr uint32_t kDefaultLimit = 150;

// Refusal codes of this module; the other codes come from the journal.
constexpr std::string_view kCodeAuthorityUnavailable = "dhcp_authority_unavailable";
constexpr std::string_view kCodeAddressConflict = "address_conflict";
constexpr std::string_view kCodeConfirmationRequired = "confirmation_required";

// The stored offset as an unsigned decimal of at most 32 bits: larger values
// count as the largest; missing, non-numeric or zero ones as the default.
uint32_t StoredOffset(std::string_view text, uint32_t fallback) {
  // Only plain digits are parsed, so a sign, a space or "" gives the fallback. For example "abc"
  // gives 100 for the start.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fallback;
  }
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Any run of digits too long for 64 bits reports out of range. So "99999999999" and a 30-digit
  // value both give UINT32_MAX.
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && v > UINT32_MAX)) return UINT32_MAX;
  if (ec != std::errc() || ptr != text.data() + text.size() || v == 0) return fallback;
  return static_cast<uint32_t>(v);
}

std::optional<uint32_t> PlainOrdinal(std::string_view text) {
  // Strict parsing first, because ipv4Ordinal's 0 for bad text would otherwise look like 0.0.0.0.
  if (!dhcp::plainIPv4(text)) return std::nullopt;
  return ipv4Ordinal(text);
}

}  // namespace

bool LanIPv4Prefix::Contains(uint32_t ordinal) const {
  // For a /24 the mask is 0xFFFFFF00. /0 is handled apart because shifting 32 bits by 32 is
  // undefined; its mask of 0 contains every address.
  const uint32_t mask = bits == 0 ? 0 : UINT32_MAX << (32 - bits);
  // This compares against network as stored, so the network must already be masked, as
  // prefixFromAddressAndMask does.
  return (ordinal & mask) == network;
}

Result<LanIPv4Prefix> prefixFromAddressAndMask(std::string_view address, std::string_view mask) {
  std::optional<net::IPAddress> addr = net::ParseIPv4(address);
  std::optional<net::IPAddress> m = net::ParseIPv4(mask);
  if (!addr || !m) return Fail("LAN IPv4 address or netmask is invalid");
  const uint32_t bits = ipv4Ordinal(m->String());
  const int ones = std::popcount(bits);
  if (ones == 0 || bits != (UINT32_MAX << (32 - ones))) return Fail("LAN IPv4 netmask is invalid");
  return LanIPv4Prefix{.network = ipv4Ordinal(addr->String()) & bits, .bits = ones};
}

uint32_t ipv4Ordinal(std::string_view address) {
  std::optional<net::IPAddress> ip = net::ParseIPv4(address);
  // Unparsable text gives 0, the same as 0.0.0.0. Callers that must tell the two apart use
  // PlainOrdinal.
  if (!ip) return 0;
  return (uint32_t{ip->bytes[0]} << 24) | (uint32_t{ip->bytes[1]} << 16) | (uint32_t{ip->bytes[2]} << 8) |
         uint32_t{ip->bytes[3]};
}

std::string ordinalIPv4(uint32_t ordinal) {
  return std::to_string(ordinal >> 24) + "." + std::to_string((ordinal >> 16) & 0xff) + "." +
         std::to_string((ordinal >> 8) & 0xff) + "." + std::to_string(ordinal & 0xff);
}

LanPool poolFromOffsets(const LanIPv4Prefix& prefix, std::string_view start, std::string_view limit) {
  // Unsigned 32-bit arithmetic wraps, as the pool's addresses do.
  const uint32_t first = prefix.network + StoredOffset(start, kDefaultStart);
  const uint32_t last = first + StoredOffset(limit, kDefaultLimit) - 1;
  return {.start = ordinalIPv4(first), .end = ordinalIPv4(last)};
}

bool addressInRange(std::string_view text, std::string_view first, std::string_view last) {
  std::optional<uint32_t> v = PlainOrdinal(text);
  // Text that is not plain IPv4 is never in range. Unparsable bounds count as 0.0.0.0.
  return v && *v >= ipv4Ordinal(first) && *v <= ipv4Ordinal(last);
}

int64_t countDHCPLeases(const std::string& path) {
  std::set<std::string> clients;
  // An unreadable file counts nothing; a line over the bound ends the count
  // with what was seen before it.
  (void)ScanFileLines(path, [&](std::string_view line) {
    std::vector<std::string_view> fields = SplitFields(line);
    // Lines with at least three fields are counted once per distinct second field, ignoring letter
    // case.
    if (fields.size() > 2) clients.insert(AsciiLower(fields[1]));
  });
  return static_cast<int64_t>(clients.size());
}

bool lanDHCPSettingsEditable(std::string_view authority, std::string_view topology_position) {
  // "local" is always editable. "none_detected" is editable unless the router sits downstream. Any
  // other authority is read-only.
  return authority == "local" || (authority == "none_detected" && topology_position != "downstream_router");
}

bool lanDHCPSettingsEqual(const std::optional<LanDHCPSettings>& current,
                          const std::optional<LanDHCPSettings>& desired) {
  // If either side is absent the settings count as different, so Apply writes them.
  return current && desired && *current == *desired;
}

std::string currentDefaultTarget(const std::map<std::string, std::string>& targets, std::string_view detected) {
  bool default_matches = false;
  // Targets are visited in key order, and the first non-"default" id with the detected address
  // wins. So {"default", "wan1"} both at the detected address give "wan1", only "default" gives
  // "default", and no match gives "self".
  for (const auto& [id, address] : targets) {
    if (address != detected) continue;
    if (id != "default") return id;
    default_matches = true;
  }
  return default_matches ? "default" : "self";
}

// ---- the gateway module as the settings' gateway port ----

namespace {

class GatewayModuleDHCPPort final : public LanDHCPGatewayPort {
 public:
  explicit GatewayModuleDHCPPort(std::shared_ptr<gateway::GatewayPolicyModule> gateway)
      : gateway_(std::move(gateway)) {}

  Result<LanDHCPGatewayState> ReadState(const Context& ctx) override {
    Result<gateway::gatewayPolicySnapshot> snap = gateway_->ReadState(ctx);
    if (!snap) return Fail(snap.error());
    LanDHCPGatewayState out;
    const gateway::GatewayTargetIndex index = gateway::buildGatewayTargetIndex(*snap);
    for (const auto& [id, target] : index.targets) {
      // Unsupported targets, and targets without an effective gateway address, are left out of the
      // port's map.
      if (!target.Public.supported) continue;
      std::string address = gateway::gatewayTargetEffectiveGateway(id, index, *snap);
      if (!address.empty()) out.targets[id] = std::move(address);
    }
    out.lan_addr = snap->LAN.LanAddr;
    out.nexthop = snap->LAN.Nexthop;
    out.is_default_gateway = snap->LAN.IsDefaultGateway;
    // Without a DHCP part in the snapshot, the options and floating fields keep their defaults.
    if (snap->DHCP) {
      out.dhcp_options = snap->DHCP->DhcpOptions;
      out.floating = snap->DHCP->Skavel;
    }
    return out;
  }

 private:
  const std::shared_ptr<gateway::GatewayPolicyModule> gateway_;
};

}  // namespace

std::shared_ptr<LanDHCPGatewayPort> NewGatewayModuleDHCPPort(std::shared_ptr<gateway::GatewayPolicyModule> gateway) {
  // A null gateway module gives a null port, not an adapter that fails later.
  if (!gateway) return nullptr;
  return std::make_shared<GatewayModuleDHCPPort>(std::move(gateway));
}

// ---- the module ----

LanDHCPSettingsModule::LanDHCPSettingsModule(std::shared_ptr<LanDHCPSettingsStore> store,
                                             std::shared_ptr<ports::UciWriter> locks,
                                             std::shared_ptr<journal::TaskTransactionJournal> transactions)
    : store_(std::move(store)), locks_(std::move(locks)), transactions_(std::move(transactions)) {}

Result<LanDHCPSettingsResponse> LanDHCPSettingsModule::Get(const Context& ctx) {
  Result<lanDHCPSettingsSnapshot> state = store_->Read(ctx);
  if (!state) return Fail(state.error());
  LanDHCPSettingsResponse reply;
  LanDHCPSettingsResult& out = reply.result.emplace();
  out.settings = state->Settings;
  out.version = state->Version;
  out.editable = lanDHCPSettingsEditable(state->Authority, state->TopologyPosition);
  // Get gives the read-only reason, while a refused plan gives the authority-unavailable text.
  if (!out.editable) out.read_only_reason = std::string(kLanDhcpReadOnlyReason);
  out.affected_devices = state->AffectedDevices;
  return reply;
}

Result<lanDHCPSettingsExecutionPlan> LanDHCPSettingsModule::plan(const Context& ctx,
                                                                 const LanDHCPSettingsApplyRequest& req) {
  Result<lanDHCPSettingsSnapshot> state = store_->Read(ctx);
  if (!state) return Fail(state.error());
  lanDHCPSettingsExecutionPlan p;
  p.State = std::move(*state);
  const lanDHCPSettingsSnapshot& st = p.State;
  LanDHCPSettingsResult& out = p.Public;
  out.settings = st.Settings;
  out.version = st.Version;
  out.editable = lanDHCPSettingsEditable(st.Authority, st.TopologyPosition);
  out.affected_devices = st.AffectedDevices;
  out.reload_services = {"dnsmasq"};
  // Each refusal records its error and returns the plan with the snapshot. can_apply stays false
  // because only the final step sets it.
  auto refuse = [&](std::string_view code, std::string_view message) {
    out.error = journal::Refusal(code, message);
    return std::move(p);
  };

  // Checks run in this order and stop at the first refusal: authority, settings present, pool
  // range, network and broadcast, lease time, conflicts, default target, shutdown confirmation.
  if (!out.editable) {
    out.read_only_reason = std::string(kLanDhcpAuthorityUnavailable);
    return refuse(kCodeAuthorityUnavailable, kLanDhcpAuthorityUnavailable);
  }
  if (!req.settings) return refuse(journal::kCodeValidationFailed, "DHCP settings are required");
  LanDHCPSettings desired = *req.settings;
  // The four text fields are trimmed before any check, and the trimmed values are what get stored.
  for (std::string* field : {&desired.pool_start, &desired.pool_end, &desired.lease_time, &desired.default_target_id}) {
    *field = std::string(TrimSpace(*field));
  }
  p.Desired = desired;
  // From here on, refusals show the trimmed desired settings rather than the current ones.
  out.settings = desired;

  std::optional<uint32_t> first = PlainOrdinal(desired.pool_start);
  std::optional<uint32_t> last = PlainOrdinal(desired.pool_end);
  if (!first || !last || !st.Prefix.Contains(*first) || !st.Prefix.Contains(*last) || *first > *last) {
    return refuse(journal::kCodeValidationFailed, "address pool must be an ordered IPv4 range inside the LAN subnet");
  }
  // In 64 bits: a /0 network ends past 2^32.
  const uint64_t network = st.Prefix.network;
  const uint64_t size = uint64_t{1} << (32 - st.Prefix.bits);
  // On that /24, first must be above .0 and last below .255. So .1 to .254 passes, and .1 to .255
  // is refused.
  if (!(*first > network && uint64_t{*last} < network + size - 1)) {
    return refuse(journal::kCodeValidationFailed, "address pool cannot include the network or broadcast address");
  }
  if (!MatchesPattern(Pattern::kLeaseTime, desired.lease_time)) {
    return refuse(journal::kCodeValidationFailed, "lease time must use minutes or hours, for example 30m or 12h");
  }

  // The router once, as "router", whatever else claims its address.
  std::vector<LanDHCPConflict> conflicts;
  // The router is checked first so that it is reported exactly once as "router".
  if (addressInRange(st.RouterAddress, desired.pool_start, desired.pool_end)) {
    conflicts.push_back({.address = st.RouterAddress, .kind = "router"});
  }
  for (const auto& [address, kind] : st.ProtectedAddresses) {
    if (address == st.RouterAddress || !addressInRange(address, desired.pool_start, desired.pool_end)) continue;
    conflicts.push_back({.address = address, .kind = kind});
  }
  if (!conflicts.empty()) {
    // Conflicts are sorted by their address text, so the same state always lists them in the same
    // order.
    std::sort(conflicts.begin(), conflicts.end(),
              [](const LanDHCPConflict& a, const LanDHCPConflict& b) { return a.address < b.address; });
    out.conflicts = std::move(conflicts);
    return refuse(kCodeAddressConflict, "address pool overlaps router or protected infrastructure addresses");
  }

  auto target = st.Targets.find(desired.default_target_id);
  std::optional<uint32_t> via = target == st.Targets.end() ? std::nullopt : PlainOrdinal(target->second);
  // The default target must be a known id whose address is plain IPv4 inside the LAN prefix.
  if (!via || !st.Prefix.Contains(*via)) {
    return refuse(journal::kCodeValidationFailed, "default Internet Path is unavailable");
  }
  // The resolved address, not the id, is what the store's Apply receives.
  p.DefaultGateway = target->second;

  // Confirmation is needed only when switching an enabled server off. The recovery guidance is
  // still shown once the confirmation is given.
  if (st.Settings.enabled && !desired.enabled) {
    out.recovery_guidance = std::string(kLanDhcpRecoveryGuidance);
    if (!req.confirm_disable) {
      return refuse(kCodeConfirmationRequired,
                    "confirm DHCP shutdown after reviewing affected devices and recovery guidance");
    }
  }
  out.can_apply = true;
  return p;
}

Result<LanDHCPSettingsResponse> LanDHCPSettingsModule::Plan(const Context& ctx,
                                                            const LanDHCPSettingsApplyRequest& req) {
  // Plan takes no lock; it only reads, so its version can go stale before an apply.
  Result<lanDHCPSettingsExecutionPlan> p = plan(ctx, req);
  if (!p) return Fail(p.error());
  LanDHCPSettingsResponse reply;
  reply.result = std::move(p->Public);
  return reply;
}

Result<LanDHCPSettingsResponse> LanDHCPSettingsModule::Apply(const Context& ctx,
                                                             const LanDHCPSettingsApplyRequest& req) {
  // The module mutex is taken before the package lock, so concurrent applies in this process queue
  // up here.
  std::lock_guard lk(mu_);
  // From the plan's read to the last journal step: the version the plan
  // checks is the file the store writes over.
  ports::PackageLock held = locks_->Lock("dhcp");
  Result<lanDHCPSettingsExecutionPlan> p = plan(ctx, req);
  if (!p) return Fail(p.error());
  LanDHCPSettingsResponse reply;
  LanDHCPSettingsResult& out = reply.result.emplace(p->Public);
  if (out.error || !out.can_apply) return reply;
  // An empty expected version skips the check. Any other mismatch refuses with a conflict and
  // clears can_apply.
  if (!req.expected_version.empty() && req.expected_version != out.version) {
    out.can_apply = false;
    out.error = journal::Refusal(journal::kCodeConflict, "DHCP settings changed; plan again");
    return reply;
  }

  // The compact request, as a replay after a restart encodes it again.
  std::optional<journal::TaskTransactionBegin> begun;
  if (Result<std::string> payload = json::Encode(json::ToValue(req))) {
    // Whether encoding fails or Begin fails, begun stays empty and the reply reports that the
    // transaction is unavailable.
    if (auto b = transactions_->Begin(ctx, journal::kTaskLanDhcp, req.idempotency_key, *payload)) begun = std::move(*b);
  }
  if (!begun) {
    out.error = journal::Refusal(journal::kCodeTransactionUnavailable, journal::kMsgTransactionUnavailable);
    return reply;
  }
  models::TaskTransaction& tx = out.transaction.emplace(begun->transaction);
  // The transaction is already in the reply, so a reused key shows the other task's transaction.
  if (begun->conflict) {
    out.error = journal::Refusal(journal::kCodeConflict, "idempotency key was already used for another DHCP change");
    return reply;
  }
  // A replay of this key reports changed false and does not run the store again.
  if (begun->replay) {
    out.changed = false;
    return reply;
  }
  // The journal's own failures do not change the outcome; the reply shows
  // the stage the task reached.
  if (lanDHCPSettingsEqual(p->State.Settings, p->Desired)) {
    (void)transactions_->Advance(ctx, &tx, journal::kStageVerify, journal::kStatusUnchanged, "");
    // Settings equal to the current ones are journaled as unchanged and not written.
    out.changed = false;
    return reply;
  }
  (void)transactions_->Advance(ctx, &tx, journal::kStageApply, journal::kStatusInProgress,
                               journal::kRecoverRestoreTaskSnapshot);
  if (Status s = store_->Apply(ctx, *p); !s) {
    // Only a failure carrying the recovery-required detail is marked as needing the task snapshot
    // restored. Any other failure counts as rolled back and can be retried.
    const bool recovery = s.error().Find<LanDhcpRecoveryRequiredDetail>() != nullptr;
    const std::string_view outcome = recovery ? journal::kStatusRecoveryRequired : journal::kStatusRolledBack;
    (void)transactions_->Advance(ctx, &tx, journal::kStageRollback, outcome,
                                 recovery ? journal::kRecoverRestoreTaskSnapshot : journal::kRecoverRetry);
    out.error = journal::Refusal(outcome, s.error().text());
    out.changed = false;
    return reply;
  }
  // changed is set before the commit is journaled, so a journal failure still reports the change.
  out.changed = true;
  (void)transactions_->Advance(ctx, &tx, journal::kStageVerify, journal::kStatusCommitted, "");
  return reply;
}

}  // namespace tl::lancontrol
