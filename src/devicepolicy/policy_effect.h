// Policy effects: for each device, the outcome of its last network policy
// apply (desired, applied, observed) and, on every read, a fresh look at
// dnsmasq's lease file to tell whether the device has taken the change up.
//
//   auto effects = devicepolicy::NewDefaultPolicyEffectModule();   // the effects file, /tmp/dhcp.leases
//   (void)effects->RecordApplied(ctx, "mac:AA:BB:CC:00:11:22", "self", version, reservation);
//   devicepolicy::PolicyEffect e = effects->Resolve(ctx, id, mac, "self", version, shown);
//
// Records are keyed by the device id exactly as the caller passes it. Each
// store call holds the store's mutex for its whole read-modify-write; the
// lease observer runs outside every lock. Resolve writes what it observed
// back only while the stored record still carries the apply it read, so an
// apply recorded meanwhile is never overwritten by the older record.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/policy_effect_records.h"

namespace tl::devicepolicy {

inline constexpr const char* kPolicyEffectsFile = "/etc/tessalune/device-policy-effects-v1.json";
inline constexpr size_t kPolicyEffectLimit = 2048;
inline constexpr const char* kDnsmasqLeasesFile = "/tmp/dhcp.leases";

inline constexpr std::string_view kErrInvalidPolicyEffectStore = "invalid policy effect store";
inline constexpr std::string_view kErrPolicyEffectCapacity = "policy effect capacity reached";

// What a store holds for one device: found says whether the member exists,
// effect is a private copy of its effect (absent for a stored null).
struct StoredPolicyEffect {
  std::optional<PolicyEffect> effect;
  bool found = false;
};

class policyEffectStore {
 public:
  virtual ~policyEffectStore() = default;
  virtual Result<StoredPolicyEffect> Read(const Context& ctx, const std::string& key) = 0;
  // Stores a copy, replacing the device's whole record.
  virtual Status Write(const Context& ctx, const std::string& key, const PolicyEffect& effect) = 0;
  // Write, but only while the stored record still has an applied layer with
  // the "state" and "appliedAt" of `seen` (tested and written under one hold
  // of the store's lock). False when the record moved on: nothing written.
  virtual Result<bool> WriteIfApplied(const Context& ctx, const std::string& key, const PolicyEffect& effect,
                                      const AppliedNetworkConfiguration& seen) = 0;
};

// The effects file. Nothing is cached: every call reads the whole file (a
// missing file is an empty document), every write rewrites it whole. A file
// that does not decode, is not schema version 1, has no "records" or more
// than `limit` of them fails every call with kErrInvalidPolicyEffectStore and
// is never rewritten. A new device beyond `limit` fails with
// kErrPolicyEffectCapacity; stored devices can still be updated. Nothing is
// ever removed. persist's error is returned unchanged.
class jsonPolicyEffectStore final : public policyEffectStore {
 public:
  explicit jsonPolicyEffectStore(std::string path = kPolicyEffectsFile, size_t limit = kPolicyEffectLimit,
                                 PersistFn persist = WriteFileAtomic);
  Result<StoredPolicyEffect> Read(const Context& ctx, const std::string& key) override;
  Status Write(const Context& ctx, const std::string& key, const PolicyEffect& effect) override;
  Result<bool> WriteIfApplied(const Context& ctx, const std::string& key, const PolicyEffect& effect,
                              const AppliedNetworkConfiguration& seen) override;

 private:
  // Both expect mu_ held.
  Result<PolicyEffectDocument> Load() const;
  Status Store(PolicyEffectDocument& doc, const std::string& key, const PolicyEffect& effect) const;

  std::mutex mu_;
  const std::string path_;
  const size_t limit_;
  const PersistFn persist_;
};

// In memory, no limit; Write never fails. What a device network policy
// module built without an effect module of its own records into.
class memoryPolicyEffectStore final : public policyEffectStore {
 public:
  Result<StoredPolicyEffect> Read(const Context& ctx, const std::string& key) override;
  Status Write(const Context& ctx, const std::string& key, const PolicyEffect& effect) override;
  Result<bool> WriteIfApplied(const Context& ctx, const std::string& key, const PolicyEffect& effect,
                              const AppliedNetworkConfiguration& seen) override;

 private:
  std::mutex mu_;
  std::map<std::string, PolicyEffect> records_;
};

// observed_at is set only when observed.
struct leaseObservation {
  bool source_available = false;  // the lease file exists
  bool observed = false;          // a lease of the device in a file written at or after `since`
  SysTime observed_at{};          // the file's modification time
};

class policyLeaseObserver {
 public:
  virtual ~policyLeaseObserver() = default;
  virtual Result<leaseObservation> Observe(const Context& ctx, std::string_view mac, SysTime since) = 0;
};

// dnsmasq's lease file ("<expiry> <MAC> <address> <host name> <client id>"
// per line). A missing file is {false, false} without error; any other
// stat, open or read failure (a line over 64 KiB included) is an error. A
// line matches when its second field and the MAC are the same MAC in any
// notation (a text that is no MAC matches nothing) and the file was modified
// at or after `since`, compared to the nanosecond: any rewrite of the file
// after an apply counts for every device listed in it. The scan stops at the
// first match.
class dnsmasqLeaseObserver final : public policyLeaseObserver {
 public:
  explicit dnsmasqLeaseObserver(std::string path = kDnsmasqLeasesFile) : path_(std::move(path)) {}
  Result<leaseObservation> Observe(const Context& ctx, std::string_view mac, SysTime since) override;

 private:
  const std::string path_;
};

// "2026-01-05T08:00:01.5Z": UTC, up to nine fraction digits, trailing zeros
// dropped, no "." for a whole second.
std::string FormatEffectTime(SysTime t);

class PolicyEffectModule {
 public:
  PolicyEffectModule(std::shared_ptr<policyEffectStore> store, std::shared_ptr<policyLeaseObserver> observer,
                     Clock clock = {});

  // A successful apply: desired {target, reservation, now}, applied {target,
  // version, "server_applied", now}, observed "pending_renewal" /
  // "device_renewal_required" from "dnsmasq_lease", no attention. No
  // reservation stores a disabled, empty one. The store's error.
  Status RecordApplied(const Context& ctx, const std::string& device_id, const std::string& target_id,
                       const std::string& version, const std::optional<DeviceAddressPolicy>& reservation);
  // A failed apply: desired {desired target, reservation, now}, applied
  // {target in force, version, "apply_failed"}, observed "failed" / reason,
  // attention "network_policy_apply_failed". The store's error.
  Status RecordFailure(const Context& ctx, const std::string& device_id, const std::string& desired_target_id,
                       const std::string& applied_target_id, const std::string& version,
                       const std::optional<DeviceAddressPolicy>& reservation, const std::string& reason);
  // The device's current effect; never fails. Without a usable record, a
  // made-up "server_configuration_observed" effect over the given target,
  // version and reservation (never stored). A stored apply not yet seen
  // taken up is observed again in the lease file; a changed observed state
  // and reason is written back.
  PolicyEffect Resolve(const Context& ctx, const std::string& device_id, std::string_view mac,
                       const std::string& target_id, const std::string& version,
                       const std::optional<DeviceAddressPolicy>& reservation);

 private:
  std::string Stamp() const;

  const std::shared_ptr<policyEffectStore> store_;
  const std::shared_ptr<policyLeaseObserver> observer_;
  const Clock clock_;
};

// The effects file (2048 records, the atomic writer), the lease observer on
// /tmp/dhcp.leases, the system clock.
std::shared_ptr<PolicyEffectModule> NewDefaultPolicyEffectModule();
// The same over a store in memory.
std::shared_ptr<PolicyEffectModule> NewMemoryPolicyEffectModule();

}  // namespace tl::devicepolicy
