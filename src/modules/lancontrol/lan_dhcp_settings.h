// The LAN's DHCP settings, second generation: whether the router hands out
// IPv4 leases, the address pool, the lease time and the "default Internet
// Path" (the gateway DHCP clients receive). The module reads them with
// everything that constrains them (LAN subnet, DHCP authority, protected
// infrastructure addresses, gateway targets), plans a change without writing,
// and applies it as task "lan_dhcp" of the shared journal: snapshot of
// /etc/config/dhcp, write through a private tree, dnsmasq reload check, and
// the snapshot put back when anything after it fails.
//
//   auto module = lancontrol::NewDefaultLanDHCPSettingsModule(gateway, router_context, journal);
//   Result<LanDHCPSettingsResponse> now = module->Get(ctx);
//   req.expected_version = now->result->version;
//   Result<LanDHCPSettingsResponse> planned = module->Plan(ctx, req);  // never writes
//   Result<LanDHCPSettingsResponse> done = module->Apply(ctx, req);
//
// A returned error means the state could not be read; every refusal and
// every failure after reading is a reply whose result carries "error".
//
// Locks: Apply holds the module mutex, then the "dhcp" package lock, from
// before its plan until its last journal step, so its version check and its
// write see the same file (no other writer of package "dhcp" can come in
// between); the journal's own locks sit inside. Get and Plan take no lock.
// The store's Apply expects the "dhcp" lock held and never takes it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dhcp/dhcp_write_port.h"
#include "dhcp/dnsmasq_write.h"
#include "dhcp/lan_state.h"
#include "modules/lancontrol/records.h"

namespace tl::dhcp {
class RouterContextModule;
}
namespace tl::gateway {
class GatewayPolicyModule;
}
namespace tl::journal {
class TaskTransactionJournal;
}
namespace tl::ports {
class CommandRunner;
class UciWriter;
}  // namespace tl::ports

namespace tl::lancontrol {

// ---- texts the replies carry ----
inline constexpr std::string_view kLanDhcpReadOnlyReason =
    "DHCP settings are read-only because another or uncertain server owns address allocation";
inline constexpr std::string_view kLanDhcpAuthorityUnavailable =
    "address allocation is owned by another or uncertain DHCP server";
inline constexpr std::string_view kLanDhcpRecoveryGuidance =
    "Reconnect to the router by static LAN address and re-enable DHCP, or enable the intended external DHCP server.";
// The cause every "recovery required" failure of the store wraps.
inline constexpr std::string_view kLanDhcpRecoveryRequired = "DHCP settings recovery required";
// Carried by the store's failures after which the restore failed too.
struct LanDhcpRecoveryRequiredDetail : ErrorDetail {};
// Where dnsmasq keeps its IPv4 leases.
inline constexpr std::string_view kDhcpLeaseFile = "/tmp/dhcp.leases";

// The LAN's IPv4 network: the masked address and the prefix length.
struct LanIPv4Prefix {
  uint32_t network = 0;
  int bits = 0;
  bool Contains(uint32_t ordinal) const;
};

// Both texts must be IPv4 addresses (the IPv4-mapped form counts), else "LAN
// IPv4 address or netmask is invalid"; the mask contiguous ones then zeros
// with at least one one bit, else "LAN IPv4 netmask is invalid".
Result<LanIPv4Prefix> prefixFromAddressAndMask(std::string_view address, std::string_view mask);
// The ordinal of a dotted IPv4 text (0 for anything else).
uint32_t ipv4Ordinal(std::string_view address);
// The dotted text of an ordinal.
std::string ordinalIPv4(uint32_t ordinal);
// Pool ends from the stored "start" and "limit" (unsigned decimal; missing,
// non-numeric or 0 count as 100 and 150, beyond 32 bits as 4294967295),
// modulo 2^32.
struct LanPool {
  std::string start;
  std::string end;
};
LanPool poolFromOffsets(const LanIPv4Prefix& prefix, std::string_view start, std::string_view limit);
// text is a plain dotted IPv4 address between first and last, inclusive.
bool addressInRange(std::string_view text, std::string_view first, std::string_view last);
// Distinct second fields (lower-cased) of the lease lines with more than
// two fields; an unreadable file counts 0, a line over 64 KiB ends the count.
int64_t countDHCPLeases(const std::string& path);
// Authority "local", or "none_detected" unless the router sits downstream of
// another router.
bool lanDHCPSettingsEditable(std::string_view authority, std::string_view topology_position);
// Both present and all five fields equal.
bool lanDHCPSettingsEqual(const std::optional<LanDHCPSettings>& current,
                          const std::optional<LanDHCPSettings>& desired);

// What the gateway targets know of the LAN: the address each supported
// target hands out, and the gateway state the current default is detected
// from.
struct LanDHCPGatewayState {
  std::map<std::string, std::string> targets;  // id -> non-empty effective gateway
  std::string lan_addr;
  std::string nexthop;
  bool is_default_gateway = false;
  std::vector<std::string> dhcp_options;        // dhcp.lan "dhcp_option"
  std::optional<dhcp::SkavelSnapshot> floating;  // only when the floating gateway is on
};
class LanDHCPGatewayPort {
 public:
  virtual ~LanDHCPGatewayPort() = default;
  // An error leaves the settings with the router's own target only.
  virtual Result<LanDHCPGatewayState> ReadState(const Context& ctx) = 0;
};
// Over the gateway module's store and target catalogue.
std::shared_ptr<LanDHCPGatewayPort> NewGatewayModuleDHCPPort(std::shared_ptr<gateway::GatewayPolicyModule> gateway);

// Everything one read found.
struct lanDHCPSettingsSnapshot {
  LanDHCPSettings Settings;
  LanIPv4Prefix Prefix;
  std::string RouterAddress;  // network.lan "ipaddr" as configured
  std::string Authority;
  std::string TopologyPosition;
  std::string Version;  // SHA-256 hex of /etc/config/dhcp
  int64_t AffectedDevices = 0;
  std::map<std::string, std::string> ProtectedAddresses;  // address -> kind
  std::map<std::string, std::string> Targets;             // id -> address handed out
};

// The current default target among the targets handing out `detected`: the
// first id other than "default" in byte order, else "default" when it
// matches, else "self". Several ids match whenever "default" follows the
// detected gateway, and the user's own target names it better.
std::string currentDefaultTarget(const std::map<std::string, std::string>& targets, std::string_view detected);

// A planned change with what the store needs to write it.
struct lanDHCPSettingsExecutionPlan {
  LanDHCPSettingsResult Public;
  lanDHCPSettingsSnapshot State;
  std::optional<LanDHCPSettings> Desired;  // trimmed
  std::string DefaultGateway;              // the address of the desired default target
};

class LanDHCPSettingsStore {
 public:
  virtual ~LanDHCPSettingsStore() = default;
  // Writes the plan; the caller holds the "dhcp" package lock. A failure
  // wrapping kLanDhcpRecoveryRequired means the restore failed too.
  virtual Status Apply(const Context& ctx, const lanDHCPSettingsExecutionPlan& plan) = 0;
  // Any error gives it back with nothing else.
  virtual Result<lanDHCPSettingsSnapshot> Read(const Context& ctx) = 0;
};

struct LanDHCPSettingsStoreDeps {
  std::shared_ptr<LanDHCPGatewayPort> gateway;                // may be null
  std::shared_ptr<dhcp::RouterContextModule> router_context;  // may be null: authority "local"
  std::shared_ptr<dhcp::DhcpWritePort> dhcp_write;            // snapshot, write, dnsmasq reload, restore
  std::string config_dir;                                     // "": uci::ConfigDir() at each call
  std::string lease_file = std::string(kDhcpLeaseFile);
};
std::shared_ptr<LanDHCPSettingsStore> NewLanDHCPSettingsStore(LanDHCPSettingsStoreDeps deps);

// Writes the plan into package "dhcp" of dir on a private tree and commits:
// start, limit and lease time; the serving switch; the LAN's gateway options.
Status mutateLanDHCPSettingsAt(const std::string& dir, const lanDHCPSettingsExecutionPlan& plan);
// After a failed write or reload: the snapshot back and dnsmasq checked
// (the port's Restore).
// "DHCP settings apply failed and original configuration was restored:
// <cause>", or "DHCP settings recovery required: <cause>; restore failed:
// <restore error>" (wrapping kLanDhcpRecoveryRequired).
Error rollbackLanDHCPSettings(const Context& ctx, dhcp::DhcpWritePort& dhcp_write, const std::string& dir,
                              const dhcp::DhcpSnapshot& snap, Error cause);

class LanDHCPSettingsModule {
 public:
  // locks hands out the "dhcp" package lock; transactions is the process's
  // one journal.
  LanDHCPSettingsModule(std::shared_ptr<LanDHCPSettingsStore> store, std::shared_ptr<ports::UciWriter> locks,
                        std::shared_ptr<journal::TaskTransactionJournal> transactions);
  LanDHCPSettingsModule(const LanDHCPSettingsModule&) = delete;
  LanDHCPSettingsModule& operator=(const LanDHCPSettingsModule&) = delete;

  Result<LanDHCPSettingsResponse> Get(const Context& ctx);
  // Never writes, no journal record.
  Result<LanDHCPSettingsResponse> Plan(const Context& ctx, const LanDHCPSettingsApplyRequest& req);
  // Task "lan_dhcp". A stale "expectedVersion" is refused before the journal
  // is touched, so a retry of an applied change with its old version is a
  // conflict, not a replay.
  Result<LanDHCPSettingsResponse> Apply(const Context& ctx, const LanDHCPSettingsApplyRequest& req);

  const std::shared_ptr<journal::TaskTransactionJournal>& journal() const { return transactions_; }

 private:
  Result<lanDHCPSettingsExecutionPlan> plan(const Context& ctx, const LanDHCPSettingsApplyRequest& req);

  std::mutex mu_;  // held through every Apply
  const std::shared_ptr<LanDHCPSettingsStore> store_;
  const std::shared_ptr<ports::UciWriter> locks_;
  const std::shared_ptr<journal::TaskTransactionJournal> transactions_;
};

// Over the router's configuration, the gateway module and the router context
// (either may be null), writing through dhcp_write (null: the system's).
std::shared_ptr<LanDHCPSettingsModule> NewDefaultLanDHCPSettingsModule(
    std::shared_ptr<gateway::GatewayPolicyModule> gateway, std::shared_ptr<dhcp::RouterContextModule> router_context,
    std::shared_ptr<journal::TaskTransactionJournal> transactions,
    std::shared_ptr<dhcp::DhcpWritePort> dhcp_write = nullptr);

}  // namespace tl::lancontrol
