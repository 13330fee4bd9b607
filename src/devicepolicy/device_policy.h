// The device policy module: one LAN device's speed limit ("speed"), internet
// block ("access") and address reservation ("static"), read with a version,
// planned without writing, and changed as a staged apply under the task
// journal (validate, version test, Begin, snapshot, write, verify, restore on
// failure). All reading and writing goes through its store.
//
//   auto m = NewDevicePolicyModuleWithRateLimit(inventory, gateway, services, journal);
//   Result<models::DevicePolicyResponse> r = m->Get(ctx, "mac:aa:bb:cc:dd:ee:01");
//   models::DevicePolicyApplyRequest req{.device_id = "mac:aa:bb:cc:dd:ee:01", .kind = "access",
//                                        .idempotency_key = "k1",
//                                        .access = models::DeviceAccessPolicy{.network_access = false},
//                                        .expected_version = r->result->policy->version};
//   Result<models::DevicePolicyResponse> done = m->Apply(ctx, req);
//
// Refusals are replies ("success" -1, "scope" "device_policy", "result"."error");
// an error means the module could not run (no store) or, for ListRules, the
// store's read failed.
//
// Locks: Apply holds the module's mutex, then the kind's package lock
// ("firewall" for access, "eqos" for speed, "dhcp" for static) from right
// after validation to the reply, so the version test, the snapshot, the write
// and a restore see one file; the journal's locks sit inside. Get, ListRules
// and Plan take none. Inside a group batch (the context carries the batch's
// collector) Apply takes neither: the batch holds the packages and the store
// only queues.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/device_policy_records.h"
#include "devicepolicy/device_policy_store.h"
#include "journal/task_journal.h"
#include "models/device_policy.h"
#include "ports/device_policy.h"

namespace tl::devices {
class DeviceInventorySnapshotter;
}
namespace tl::gateway {
class GatewayPolicyModule;
}

namespace tl::devicepolicy {

inline constexpr const char* kScopeDevicePolicy = "device_policy";
inline constexpr const char* kErrModuleUnavailable = "device policy module is unavailable";

// ---- refusal texts ----
inline constexpr const char* kMsgDeviceIdRequired = "deviceId is required";
inline constexpr const char* kMsgSpeedRequired = "speed policy is required";
inline constexpr const char* kMsgSpeedLimits = "upload and download limits must be greater than zero";
inline constexpr const char* kMsgAccessRequired = "access policy is required";
inline constexpr const char* kMsgStaticRequired = "static policy is required";
inline constexpr const char* kMsgIPv4Required = "a valid IPv4 address is required";
inline constexpr const char* kMsgHostname =
    "DHCP hostname must be a 1-63 character ASCII label using only letters, numbers, and interior hyphens";
inline constexpr const char* kMsgUnknownKind = "unknown policy kind";
inline constexpr const char* kMsgUnavailable = "this policy is unavailable";
inline constexpr const char* kMsgAddressTaken = "the IPv4 address is already assigned to another device";
inline constexpr const char* kMsgStaticPlan = "address reservations are planned through DeviceNetworkPolicy";
inline constexpr const char* kMsgStale = "device restrictions changed; plan again";
inline constexpr const char* kMsgNoSnapshot = "could not create a rollback snapshot";
inline constexpr const char* kMsgApplyRolledBack = "policy apply failed; original configuration was restored";
inline constexpr const char* kMsgApplyRecovery = "policy apply and rollback both failed";
inline constexpr const char* kMsgVerifyRolledBack = "verification failed; original configuration was restored";
inline constexpr const char* kMsgVerifyRecovery = "verification and rollback both failed";
inline constexpr const char* kChangeDescription = "change device usage restriction";

// "network" for kind "static", "restrictions" for every other kind.
std::string_view devicePolicyTask(std::string_view kind);
// The SHA-256 (lower-case hex) of {"deviceId","mac","static","speed","access"}
// of the policy; "" for no policy.
std::string devicePolicyVersion(const models::DevicePolicy* policy);
// The request's own checks, every code "validation_failed"; nullopt when it
// passes.
std::optional<models::DevicePolicyError> validateDevicePolicyRequest(const models::DevicePolicyApplyRequest* req);
// The message of a rate-limit refusal reason.
std::string_view rateLimitReasonMessage(std::string_view reason);

// A device's policy reply and the static list its read went through
// (empty when the read was refused).
struct DevicePolicyReplyWithStatics {
  models::DevicePolicyResponse reply;
  Result<std::vector<dhcp::LANStaticAssigned>> statics;
};

class DevicePolicyModule final : public ports::DevicePolicyPort {
 public:
  // A null journal is an in-memory one (the back end hands its shared one).
  DevicePolicyModule(std::shared_ptr<devicePolicyStore> store,
                     std::shared_ptr<journal::TaskTransactionJournal> transactions = nullptr);

  // The device's policy (id trimmed) with its version.
  Result<models::DevicePolicyResponse> Get(const Context& ctx, std::string_view device_id) override;
  // Get, with the static list from the same read, for a caller that tests
  // a reservation against every other (devicePolicyStore::GetWithStatics).
  Result<DevicePolicyReplyWithStatics> GetWithStatics(const Context& ctx, std::string_view device_id);
  // Every stored reservation and speed-limit item.
  Result<DevicePolicyRulesResponse> ListRules(const Context& ctx);
  // What a change would do; never writes, takes no lock, opens no record.
  Result<DeviceRestrictionPlanResponse> Plan(const Context& ctx, const models::DevicePolicyApplyRequest& req);
  // The change as a staged apply (see the file comment). A keyed request
  // whose task, key and payload the journal already holds is answered by
  // the journal's replay before the version test: a retry of a committed
  // change carrying its now stale "expectedVersion" replays, writing nothing.
  Result<models::DevicePolicyResponse> Apply(const Context& ctx, const models::DevicePolicyApplyRequest& req) override;

  const std::shared_ptr<devicePolicyStore>& store() const { return store_; }
  const std::shared_ptr<journal::TaskTransactionJournal>& transactions() const { return transactions_; }

 private:
  std::mutex mu_;  // held for the whole of each Apply outside a group batch
  const std::shared_ptr<devicePolicyStore> store_;
  const std::shared_ptr<journal::TaskTransactionJournal> transactions_;
};

// The system's module: a systemDevicePolicyStore over the inventory and the
// rate-limit module NewDefaultRateLimitModule builds over the gateway module,
// with the LAN control services and the journal (null: an in-memory one).
std::shared_ptr<DevicePolicyModule> NewDevicePolicyModuleWithRateLimit(
    std::shared_ptr<devices::DeviceInventorySnapshotter> inventory, gateway::GatewayPolicyModule* gateway,
    DevicePolicyLanServices services, std::shared_ptr<journal::TaskTransactionJournal> transactions = nullptr);

}  // namespace tl::devicepolicy
