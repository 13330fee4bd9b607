// The floating gateway store: the floating gateway module's only way to the
// system. It reads the router's state into one snapshot (is the component
// "skavel" installed, what its UCI package says, is its service running, who
// holds the virtual address, which LAN addresses are in use, the version of
// /etc/config/skavel) and writes a configuration into package "skavel" with
// a file snapshot, a reload, a running check and the snapshot put back when
// the write or the reload fails.
//
//   auto store = gateway::NewSystemFloatingGatewayStore(inventory);
//   Result<gateway::floatingGatewaySnapshot> snap = store->Read(ctx);
//   Status s = store->Apply(ctx, normalizedFloatingConfig(cfg));  // "write floating gateway configuration: ..."
//
// Apply holds the "skavel" package lock from before its snapshot to the end
// of any restore, so the first-generation switch (which takes the same lock)
// and this writer never undo each other. Read takes no lock: the write goes
// through a temporary file and a rename, so a reader sees the old file or the
// new one.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devices/device_inventory.h"
#include "devices/lan_prefixes.h"
#include "gateway/floating_gateway_records.h"

namespace tl::ports {
class CommandRunner;
}

namespace tl::gateway {

inline constexpr std::string_view kSkavelPackage = "skavel";
inline constexpr std::string_view kSkavelInit = "/etc/init.d/skavel";
// Temporary files of a restore of /etc/config/skavel.
inline constexpr std::string_view kSkavelRollbackTempPrefix = ".tessalune-skavel-rollback-";

// The state every floating gateway operation starts from.
struct floatingGatewaySnapshot {
  bool Installed = false;
  FloatingGatewayConfig Config;  // stored, normalised; the defaults when nothing is stored
  std::vector<devices::IPPrefix> Prefixes;  // the LAN's, IPv4 and IPv6
  std::set<std::string> UsedIPs;            // IPv4 addresses LAN devices use
  bool Running = false;
  bool LocalHolder = false;  // this router carries the virtual address
  bool PeerHolder = false;   // an online LAN device shows it
  std::string Version;       // SHA-256 hex of /etc/config/skavel; "" when missing
};

// The port of the floating gateway module.
class floatingGatewayStore {
 public:
  virtual ~floatingGatewayStore() = default;
  // config is normalised. Errors begin "snapshot floating gateway
  // configuration: ", "write floating gateway configuration: " or "reload
  // floating gateway: ", with "; rollback failed: ..." when the restore failed
  // too.
  virtual Status Apply(const Context& ctx, const FloatingGatewayConfig& config) = 0;
  // Errors: the installed check's, or /etc/config/skavel unreadable (a
  // missing file is the defaults and an empty version).
  virtual Result<floatingGatewaySnapshot> Read(const Context& ctx) = 0;
};

// Disabled, no role, no addresses, no URL, time-out 5.
FloatingGatewayConfig defaultFloatingGatewayConfig();

// How package "skavel" names the roles: "main" is "preferred", "fallback" is
// "takeover"; anything else reads as no role and writes as an empty value.
std::string floatingRoleFromUCI(std::string_view stored);
std::string floatingRoleToUCI(std::string_view role);
// The last `check_url_timeout` value as a decimal above 0, else 5.
int64_t floatingTimeoutFromUCI(std::string_view stored);

// Whether `ip -4 addr show` output carries the address: a blank, the
// address and a slash in a row (192.168.1.2 is not in "inet 192.168.1.20/24").
bool floatingAddressShown(std::string_view ip_addr_output, std::string_view address);

// What the inventory says of the virtual address: the peer holds it when
// this router does not and an online device shows it among its current IPv4
// addresses; every device's current IPv4 addresses are in use, online or not.
struct floatingInventoryView {
  bool PeerHolder = false;
  std::set<std::string> UsedIPs;
};
floatingInventoryView floatingInventoryFacts(const devices::DeviceInventoryResponse& inventory,
                                             std::string_view virtual_ip, bool local_holder);

// ---- the router's steps (floating_gateway_store_system.cpp) ----

struct floatingGatewayRuntime {
  bool Running = false;
  bool LocalHolder = false;
};
// "/etc/init.d/skavel running" exits 0; `ip -4 addr show` lists the address
// (never for an empty address or a failing command).
floatingGatewayRuntime readFloatingGatewayRuntime(const Context& ctx, ports::CommandRunner& runner,
                                                  std::string_view virtual_ip);

struct floatingGatewayFileSnapshot {
  std::string Bytes;
  mode_t Mode = 0;  // the nine permission bits
  bool Existed = false;
};
// <dir>/skavel: missing is no error (Existed false).
Result<floatingGatewayFileSnapshot> snapshotFloatingGatewayConfig(const std::string& dir);
// Rewrites the six options of section "main" on a private tree of dir, the
// rest of the file as it was; a missing file fails the load.
Status mutateFloatingGatewayConfigAt(const std::string& dir, const FloatingGatewayConfig& config);
// "reload" (combined output), then, only when enabled, one "running" check.
Status reloadAndVerifyFloatingGateway(const Context& ctx, ports::CommandRunner& runner, bool enabled);
// The saved bytes back through a temporary file with the saved bits and a
// rename (or the file removed when it did not exist), then "reload".
Status restoreFloatingGatewayConfig(const Context& ctx, ports::CommandRunner& runner, const std::string& dir,
                                    const floatingGatewayFileSnapshot& snap);

// What the system store reaches; every member has the router's default.
struct floatingGatewayStoreDeps {
  // May be null: no peer detection and no addresses in use.
  std::shared_ptr<devices::DeviceInventorySnapshotter> inventory;
  std::shared_ptr<ports::CommandRunner> runner;
  // The component package is installed ("skavel" in the package database).
  std::function<Result<bool>()> installed;
  std::function<Result<std::vector<devices::IPPrefix>>(const Context&)> prefixes;
};

// The router's store over package "skavel" in uci::ConfigDir(); unset
// members of deps get the defaults.
std::shared_ptr<floatingGatewayStore> NewSystemFloatingGatewayStore(floatingGatewayStoreDeps deps);

}  // namespace tl::gateway
