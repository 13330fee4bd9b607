// The device policy store: one device's speed limit, internet block and
// address reservation as the router keeps them, assembled from the device
// inventory, the LAN control services, the access and eqos rules and the
// rate-limit module; one change written; snapshots of what a change touches
// and their restore.
//
//   auto store = std::make_shared<systemDevicePolicyStore>(inventory, rate_limit, services);
//   Result<models::DevicePolicy> p = store->Get(ctx, "mac:aa:bb:cc:dd:ee:01");
//   auto backup = store->Backup(ctx, "access", {&*p, 1});
//   if (Status s = store->Apply(ctx, req, *p); !s) (void)store->Restore(ctx, backup->get());
//
// The store takes no package lock: `Apply` and `Restore` expect the kind's
// lock held by their caller ("firewall" for access, "eqos" for speed, "dhcp"
// for static), from before the snapshot to the end of the restore. The
// device policy module holds it for each apply; a group batch holds every
// package it writes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/device_policy_records.h"
#include "dhcp/static_assignment.h"
#include "gateway/capability_action.h"
#include "models/device_policy.h"
#include "policystore/device_restriction.h"
#include "ratelimit/rate_limit.h"

namespace tl::devices {
class DeviceInventorySnapshotter;
}
namespace tl::ports {
class CommandRunner;
}

namespace tl::devicepolicy {

// ---- texts ----
inline constexpr const char* kErrInventoryUnavailable = "device inventory is unavailable";
inline constexpr const char* kErrDeviceNotFound = "device was not found";
inline constexpr const char* kErrUnsupportedKind = "unsupported policy kind";
inline constexpr const char* kErrInvalidSnapshot = "invalid rollback snapshot";
inline constexpr const char* kErrRollbackProviderUnavailable = "rate limit rollback provider is unavailable";
inline constexpr const char* kErrRestoreServices = "restore policy services";
inline constexpr const char* kErrStaticListUnavailable = "static device list is unavailable";
inline constexpr const char* kErrStaticListNotRead = "static device list was not read";
inline constexpr const char* kReasonStaticNeedsAddress = "需要当前 IPv4 地址和可识别的 MAC";
inline constexpr const char* kReasonNeedsMAC = "需要可识别的 MAC";
inline constexpr const char* kReasonSpeedNotInstalled = "限速组件未安装";

// The files a change snapshots: "firewall", "eqos" and the access include in
// the directory their writers use (the device restriction steps' ConfigDir),
// so a snapshot always holds the file the change writes; the DHCP file is
// fixed (its writer is the LAN control's).
inline constexpr const char* kDhcpConfigPath = "/etc/config/dhcp";
inline constexpr const char* kEqosInitScript = "/etc/init.d/eqos";

// The LAN control services the store reads and writes through; the back end
// fills them with the area's use cases built on their default readers at
// every call. A missing function counts as a failing one.
struct DevicePolicyLanServices {
  // The LAN control page's capability set (its global configuration); the
  // store reads "device_speed_limit".
  gateway::CapabilitySetReader capabilities;
  // The static address assignments.
  std::function<Result<std::vector<dhcp::LANStaticAssigned>>(const Context&)> static_devices;
  // The first generation's speed-limit and block items.
  std::function<Result<std::vector<policystore::LANCtrlSpeedLimitItem>>(const Context&)> speed_limited_devices;
  // One reservation change, for a caller that holds the "dhcp" lock; it
  // reloads dnsmasq and restores the file itself on failure.
  std::function<Status(const Context&, const dhcp::StaticAssignmentWriteInput&)> apply_static_locked;
};

// One snapshotted file: the whole content and mode, or Exists false (Data
// empty) for a file that was missing. The rate-limit settings snapshot the
// same way.
struct devicePolicyFileSnapshot {
  std::string Path;
  std::string Data;
  unsigned Mode = 0;  // permission bits are used
  bool Exists = false;
};

// The file as it is now: its bytes and permission bits, or Exists false
// when it is missing; any other failure to examine or read it is returned.
Result<devicePolicyFileSnapshot> snapshotDevicePolicyFile(const std::string& path);
// Puts the file back as snapshotted: an existing one through a unique
// temporary file beside it with its mode, a missing one removed.
Status restoreDevicePolicyFile(const devicePolicyFileSnapshot& f);

// A device's speed policy in a provider other than eqos.
// The rate-limit target of a device's policy: reserved is its static
// reservation's address, no route (the module resolves it). Only the
// inspection knows about IPv6; a write or a snapshot names the device
// without it.
ratelimit::rateLimitTarget RateLimitTargetOf(const models::DevicePolicy& p, bool has_ipv6 = false);

// The provider in force when it is not eqos (limits go to it device by
// device, not into /etc/config/eqos); null for eqos, no provider or no
// module.
std::shared_ptr<ratelimit::RateLimitProvider> rateLimitProviderOtherThanEqos(const Context& ctx,
                                                                             const ratelimit::RateLimitModule* rl);

struct rateLimitPolicyBackup {
  ratelimit::rateLimitTarget Target;
  models::DeviceSpeedPolicy Policy;
};

// What a store's Backup returns and its Restore takes; opaque to holders.
class devicePolicyBackup {
 public:
  virtual ~devicePolicyBackup() = default;
};

// This store's snapshots: the kind (which selects the restart after a file
// restore), the files in restore order, or a provider-side speed policy (no
// file is restored then).
class systemDevicePolicyBackup final : public devicePolicyBackup {
 public:
  std::string Kind;
  std::vector<devicePolicyFileSnapshot> Files;
  std::optional<rateLimitPolicyBackup> RateLimit;
};

// A device's policy and the whole static list its read went through.
struct DevicePolicyWithStatics {
  models::DevicePolicy policy;
  // The list's own read failure is kept here: the policy is read without it.
  Result<std::vector<dhcp::LANStaticAssigned>> statics;
};

// What the device policy module uses of its store.
class devicePolicyStore {
 public:
  virtual ~devicePolicyStore() = default;
  // Writes one change (the request's kind) of the device whose policy
  // before it is `current`; the kind's package lock is held by the caller.
  virtual Status Apply(const Context& ctx, const models::DevicePolicyApplyRequest& req,
                       const models::DevicePolicy& current) = 0;
  // Snapshots what a change of the kind touches; only the first policy is
  // used.
  virtual Result<std::shared_ptr<const devicePolicyBackup>> Backup(const Context& ctx, std::string_view kind,
                                                                   std::span<const models::DevicePolicy> policies) = 0;
  // The device's policy without its version.
  virtual Result<models::DevicePolicy> Get(const Context& ctx, std::string_view device_id) = 0;
  // Get, with the static list (as ListRules has it) from the same read, for
  // a caller that tests a request against every reservation. This default
  // reads the list a second time, through ListRules.
  virtual Result<DevicePolicyWithStatics> GetWithStatics(const Context& ctx, std::string_view device_id);
  virtual Result<DevicePolicyRulesResult> ListRules(const Context& ctx) = 0;
  virtual Status Restore(const Context& ctx, const devicePolicyBackup* backup) = 0;
};

// The one implementation, over the inventory, the rate-limit module (may be
// absent: then eqos rules are read and written directly), the LAN control
// services, a command runner for the services after a file restore and the
// device restriction steps (null for either: the system's).
class systemDevicePolicyStore final : public devicePolicyStore {
 public:
  systemDevicePolicyStore(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                          std::shared_ptr<ratelimit::RateLimitModule> rate_limit, DevicePolicyLanServices services,
                          std::shared_ptr<ports::CommandRunner> runner = nullptr,
                          std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions = nullptr);

  // Get, in order (later steps test what earlier ones set):
  //  1. the inventory item whose id is the id byte for byte;
  //  2. "currentIPv4" the last current family-4 address; IPv6 when any
  //     current address is family 6;
  //  3. defaults: static off, speed off 0/0, access allowed; capabilities
  //     static available, speed "not_installed", access available;
  //  4. access = the firewall capability, normalised ("retry" when "error");
  //  5. no MAC or no IPv4: static "disabled";
  //  6. speed = the page's speed-limit capability when it was read;
  //  7. no MAC: speed then access "disabled" when "available";
  //  8. the first reservation whose MAC (normalised) is the device's; a MAC
  //     that does not normalise matches nothing;
  //  9. access "available": the block rule by MAC ("error" /
  //     "access_rules_unavailable" when unreadable);
  // 10. with a rate-limit module, Inspect: the report and the policy
  //     ("error" / "speed_rules_unavailable" on failure when "available";
  //     "desiredRetained" when not "available");
  // 11. without one and with an address, the eqos rule by address.
  // Only step 1 fails the read.
  Result<models::DevicePolicy> Get(const Context& ctx, std::string_view device_id) override;
  // Get, keeping the list step 8 read ("static device list is unavailable"
  // without the service): the list is read once.
  Result<DevicePolicyWithStatics> GetWithStatics(const Context& ctx, std::string_view device_id) override;
  // The static list (its failure is the error) and the speed list (its
  // failure leaves it empty).
  Result<DevicePolicyRulesResult> ListRules(const Context& ctx) override;
  // "speed" with a module whose provider in force is not eqos and a policy:
  // the provider-side policy; else the eqos file. "access": the firewall,
  // then the include. Others: /etc/config/dhcp.
  Result<std::shared_ptr<const devicePolicyBackup>> Backup(const Context& ctx, std::string_view kind,
                                                           std::span<const models::DevicePolicy> policies) override;
  // Inside a group batch, "access" and "speed" are queued on the batch's
  // collector and nothing is written. Otherwise: "speed" through the
  // rate-limit module (or the eqos rule and its commit-and-announce),
  // "access" the block rule then the firewall restart, "static" the
  // reservation (written at once, batch or not).
  Status Apply(const Context& ctx, const models::DevicePolicyApplyRequest& req,
               const models::DevicePolicy& current) override;
  // A provider snapshot is applied again through the module. Files go back
  // in order (existing ones through a unique temporary file with their
  // mode, missing ones removed), the first failure returning at once; then
  // "reload_config" and the kind's restart, each checked ("restore policy
  // services: ..." with the cause kept).
  Status Restore(const Context& ctx, const devicePolicyBackup* backup) override;

  bool HasRateLimit() const;
  // Gives a store built without one its rate-limit module (once).
  void SetRateLimit(std::shared_ptr<ratelimit::RateLimitModule> rate_limit);
  // The rate-limit module (null when none); a group batch asks it which
  // provider is in force.
  std::shared_ptr<ratelimit::RateLimitModule> RateLimit() const;
  // The device restriction steps its writes go through (a group batch
  // writes through the same).
  const std::shared_ptr<policystore::DeviceRestrictionSystem>& Restrictions() const { return restrictions_; }

 private:

  const std::shared_ptr<devices::DeviceInventorySnapshotter> inventory_;
  const DevicePolicyLanServices services_;
  const std::shared_ptr<ports::CommandRunner> runner_;
  const std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions_;
  // Guards only the member: set at most once after construction.
  mutable std::mutex rate_limit_mu_;
  std::shared_ptr<ratelimit::RateLimitModule> rate_limit_;
};

// A state outside "available", "disabled", "unsupported", "not_installed"
// and "error" becomes "error".
std::string NormalizeCapabilityState(std::string_view state);

}  // namespace tl::devicepolicy
