/*
 * Keeps, for each device id, the outcome of its last network policy apply and judges again on each
 * read whether the device has taken it up. Two stores share one interface: jsonPolicyEffectStore
 * reloads and rewrites its whole file on every call under a mutex, and memoryPolicyEffectStore
 * keeps a map. PolicyEffectModule writes whole records through Write when an apply succeeds or
 * fails. Resolve reads the record and asks the lease observer about the MAC with no store lock
 * held. It then hands a changed result to WriteIfApplied, which writes only while the stored
 * apply's state and time are still the ones it read.
 */
#include "devicepolicy/policy_effect.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/read_file.h"
#include "core/sys_error.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "json/record.h"
#include "net/address.h"

namespace tl::devicepolicy {
namespace {

// Only state and applied_at are compared, not target or version. A stored null effect or a record
// without an applied layer never matches, so WriteIfApplied then writes nothing.
bool SameApply(const std::optional<PolicyEffect>& stored, const AppliedNetworkConfiguration& seen) {
  return stored && stored->applied && stored->applied->state == seen.state &&
         stored->applied->applied_at == seen.applied_at;
}

// An absent observed layer gives ":", and a freshly applied record gives
// "pending_renewal:device_renewal_required". Resolve compares this text before and after observing
// to decide whether to write back.
std::string StateAndReason(const std::optional<ObservedNetworkEffect>& o) {
  return o ? o->state + ":" + o->reason : ":";
}

// observed_at is always left empty here; only Resolve's lease-seen branch fills it afterwards. A
// defaulted source stays empty, as in RecordFailure's observed layer.
ObservedNetworkEffect Observed(std::string_view state, std::string_view reason, std::string_view source = {}) {
  return {.state = std::string(state), .reason = std::string(reason), .source = std::string(source), .observed_at = {}};
}

// Seconds and nanoseconds of the modification time are summed, then duration_cast truncates to
// SysTime's tick if that is coarser than a nanosecond.
SysTime ModTime(const struct stat& st) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

std::string FormatEffectTime(SysTime t) {
  return FormatRFC3339Nano(
      RFC3339Time{.instant = std::chrono::time_point_cast<std::chrono::nanoseconds>(t), .offset_seconds = 0});
}

// ---- file store ----

jsonPolicyEffectStore::jsonPolicyEffectStore(std::string path, size_t limit, PersistFn persist)
    : path_(std::move(path)), limit_(limit), persist_(persist ? std::move(persist) : PersistFn(WriteFileAtomic)) {}

// A missing file yields a default document whose schema_version is 1, so the first Store writes a
// valid file. Any other read error is passed on unchanged, while content that does not parse maps
// to one fixed error.
Result<PolicyEffectDocument> jsonPolicyEffectStore::Load() const {
  Result<std::string> text = ReadFile(path_);
  if (!text) {
    if (HasErrno(text.error(), ENOENT)) return PolicyEffectDocument{};
    return Fail(text.error());
  }
  Result<json::Value> v = json::Parse(*text);
  if (!v) return Fail(std::string(kErrInvalidPolicyEffectStore));
  PolicyEffectDocument doc;
  doc.schema_version = 0;  // a file without the member is not version 1
  if (!json::Read(*v, doc, "")) return Fail(std::string(kErrInvalidPolicyEffectStore));
  // A file without records was not written by us; rewriting it would lose
  // whatever it holds.
  const json::Value* records = v->is_object() ? json::ObjectReader(*v).Find("records") : nullptr;
  // The size check makes a file holding more than limit_ records unusable for reads as well as
  // writes, for example 2049 records under the default 2048.
  if (doc.schema_version != 1 || records == nullptr || records->is_null() || doc.records.size() > limit_) {
    return Fail(std::string(kErrInvalidPolicyEffectStore));
  }
  return doc;
}

// Changes the caller's loaded copy and persists all of it. With limit_ 2048 and 2048 records, a
// new key is refused but an existing key is still replaced. The check runs before emplace, so a
// refused key never enters the map.
Status jsonPolicyEffectStore::Store(PolicyEffectDocument& doc, const std::string& key,
                                    const PolicyEffect& effect) const {
  auto it = doc.records.find(key);
  if (it == doc.records.end()) {
    if (doc.records.size() >= limit_) return Fail(std::string(kErrPolicyEffectCapacity));
    it = doc.records.emplace(key, PolicyEffectRecord{}).first;
  }
  it->second.effect = effect;
  doc.schema_version = 1;
  Result<std::string> text = json::Encode(json::ToValue(doc));
  if (!text) return Fail(text.error());
  return persist_(path_, *text);
}

// An unknown key returns found false. A key stored with a null effect returns found true and no
// effect, which Resolve treats like a missing record.
Result<StoredPolicyEffect> jsonPolicyEffectStore::Read(const Context&, const std::string& key) {
  std::lock_guard lock(mu_);
  Result<PolicyEffectDocument> doc = Load();
  if (!doc) return Fail(doc.error());
  auto it = doc->records.find(key);
  if (it == doc->records.end()) return StoredPolicyEffect{};
  return StoredPolicyEffect{.effect = std::move(it->second.effect), .found = true};
}

Status jsonPolicyEffectStore::Write(const Context&, const std::string& key, const PolicyEffect& effect) {
  std::lock_guard lock(mu_);
  Result<PolicyEffectDocument> doc = Load();
  if (!doc) return Fail(doc.error());
  return Store(*doc, key, effect);
}

// The load, the comparison and the store happen under one hold of mu_, so no other call on this
// object can write between them.
Result<bool> jsonPolicyEffectStore::WriteIfApplied(const Context&, const std::string& key, const PolicyEffect& effect,
                                                   const AppliedNetworkConfiguration& seen) {
  std::lock_guard lock(mu_);
  Result<PolicyEffectDocument> doc = Load();
  if (!doc) return Fail(doc.error());
  auto it = doc->records.find(key);
  if (it == doc->records.end() || !SameApply(it->second.effect, seen)) return false;
  if (Status s = Store(*doc, key, effect); !s) return Fail(s.error());
  return true;
}

// ---- memory store ----

Result<StoredPolicyEffect> memoryPolicyEffectStore::Read(const Context&, const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = records_.find(key);
  if (it == records_.end()) return StoredPolicyEffect{};
  // Returns a copy of the map entry; entries here always hold an effect, so found true always
  // comes with one.
  return StoredPolicyEffect{.effect = it->second, .found = true};
}

Status memoryPolicyEffectStore::Write(const Context&, const std::string& key, const PolicyEffect& effect) {
  std::lock_guard lock(mu_);
  records_[key] = effect;
  return Ok();
}

Result<bool> memoryPolicyEffectStore::WriteIfApplied(const Context&, const std::string& key,
                                                     const PolicyEffect& effect,
                                                     const AppliedNetworkConfiguration& seen) {
  std::lock_guard lock(mu_);
  auto it = records_.find(key);
  if (it == records_.end() || !SameApply(it->second, seen)) return false;
  it->second = effect;
  return true;
}

// ---- lease observer ----

Result<leaseObservation> dnsmasqLeaseObserver::Observe(const Context&, std::string_view mac, SysTime since) {
  struct stat st {};
  // A missing lease file is a normal answer with source_available false; any other stat failure is
  // returned with its errno.
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return leaseObservation{};
    return Fail(SysError("stat", path_, errno));
  }
  const SysTime modified = ModTime(st);
  // If normalising yields an empty text, the empty check below makes every line miss.
  const std::string want = net::NormalizeInventoryMAC(mac);
  // The file's time, not the lease's expiry: a file rewritten at or after
  // the apply means its devices renewed since.
  const bool fresh = modified >= since;
  bool seen = false;
  Status scanned = ScanFileLinesUntil(path_, [&](std::string_view line) {
    std::vector<std::string_view> fields = SplitFields(line);
    // seen is recomputed for each line and returning true ends the scan, so the scan ends with
    // seen true only on a matching line. When the file is older than since, every line yields
    // false, yet the whole file is still read and read errors are still reported.
    seen = fresh && !want.empty() && fields.size() >= 2 && net::NormalizeInventoryMAC(fields[1]) == want;
    return seen;
  });
  if (!scanned) return Fail(scanned.error());
  // Reached only after stat and the scan both succeed, hence source_available is true; observed_at
  // stays default unless a line matched.
  leaseObservation out{.source_available = true, .observed = seen, .observed_at = {}};
  if (seen) out.observed_at = modified;
  return out;
}

// ---- module ----

PolicyEffectModule::PolicyEffectModule(std::shared_ptr<policyEffectStore> store,
                                       std::shared_ptr<policyLeaseObserver> observer, Clock clock)
    : store_(std::move(store)), observer_(std::move(observer)), clock_(std::move(clock)) {}

std::string PolicyEffectModule::Stamp() const { return FormatEffectTime(clock_.Now()); }

Status PolicyEffectModule::RecordApplied(const Context& ctx, const std::string& device_id,
                                         const std::string& target_id, const std::string& version,
                                         const std::optional<DeviceAddressPolicy>& reservation) {
  // One stamp feeds both updated_at and applied_at, so the two times are equal.
  const std::string stamp = Stamp();
  // Stored with needs_attention false, although Resolve, finding no lease, answers pending_renewal
  // with waiting_for_device_renewal attention. State and reason are unchanged, so that answer is
  // not written back and the stored record keeps false.
  PolicyEffect e{
      .desired = DesiredNetworkPolicy{.target_id = target_id,
                                      .static_policy = reservation.value_or(DeviceAddressPolicy{}),
                                      .updated_at = stamp},
      .applied = AppliedNetworkConfiguration{.target_id = target_id,
                                             .config_version = version,
                                             .state = std::string(kEffectServerApplied),
                                             .applied_at = stamp},
      .observed = Observed(kObservedPendingRenewal, kReasonDeviceRenewalRequired, kSourceDnsmasqLease),
      .needs_attention = false,
      .attention_reason = {}};
  return store_->Write(ctx, device_id, e);
}

Status PolicyEffectModule::RecordFailure(const Context& ctx, const std::string& device_id,
                                         const std::string& desired_target_id, const std::string& applied_target_id,
                                         const std::string& version,
                                         const std::optional<DeviceAddressPolicy>& reservation,
                                         const std::string& reason) {
  // applied_at stays empty and observed carries no source. Resolve returns such a record unchanged
  // because its applied state is apply_failed.
  PolicyEffect e{
      .desired = DesiredNetworkPolicy{.target_id = desired_target_id,
                                      .static_policy = reservation.value_or(DeviceAddressPolicy{}),
                                      .updated_at = Stamp()},
      .applied = AppliedNetworkConfiguration{.target_id = applied_target_id,
                                             .config_version = version,
                                             .state = std::string(kEffectApplyFailed),
                                             .applied_at = {}},
      .observed = Observed(kObservedFailed, reason),
      .needs_attention = true,
      .attention_reason = std::string(kAttentionApplyFailed)};
  return store_->Write(ctx, device_id, e);
}

PolicyEffect PolicyEffectModule::Resolve(const Context& ctx, const std::string& device_id, std::string_view mac,
                                         const std::string& target_id, const std::string& version,
                                         const std::optional<DeviceAddressPolicy>& reservation) {
  // Used when there is no usable record. It carries the caller's target, version and reservation
  // but no times, and is never written to the store.
  auto fallback = [&](std::string_view reason) {
    return PolicyEffect{
        .desired = DesiredNetworkPolicy{.target_id = target_id,
                                        .static_policy = reservation.value_or(DeviceAddressPolicy{}),
                                        .updated_at = {}},
        .applied = AppliedNetworkConfiguration{.target_id = target_id,
                                               .config_version = version,
                                               .state = std::string(kEffectServerConfigurationObserved),
                                               .applied_at = {}},
        .observed = Observed(kObservedUnverifiable, reason),
        .needs_attention = false,
        .attention_reason = {}};
  };
  Result<StoredPolicyEffect> stored = store_->Read(ctx, device_id);
  // A store error is turned into the fallback, so Resolve never reports it.
  if (!stored) return fallback(kReasonEffectStoreUnavailable);
  // Covers an unknown key, a stored null effect, and a record missing its applied or observed
  // layer.
  if (!stored->effect || !stored->effect->applied || !stored->effect->observed) {
    return fallback(kReasonNoApplyObservation);
  }
  PolicyEffect e = std::move(*stored->effect);
  // A failed apply, and a lease already seen, stay as they are until the
  // device's next apply.
  if (e.applied->state != kEffectServerApplied || e.observed->state == kObservedLeaseUnverifiable) return e;
  Result<RFC3339Time> applied_at = ParseRFC3339(e.applied->applied_at);
  if (!applied_at) {
    // Answered on every read, never stored: the record stays as written.
    e.observed = Observed(kObservedError, kReasonInvalidApplyTimestamp, kSourceDnsmasqLease);
    e.needs_attention = true;
    e.attention_reason = std::string(kAttentionObservationFailed);
    return e;
  }
  // Captured before the observed layer is replaced, so the write-back below runs only on a real
  // change.
  const std::string before = StateAndReason(e.observed);
  const SysTime since = std::chrono::time_point_cast<SysTime::duration>(applied_at->instant);
  Result<leaseObservation> seen = observer_->Observe(ctx, mac, since);
  // Attention is cleared first so each branch starts from none; only the error and pending
  // branches set it again.
  e.needs_attention = false;
  e.attention_reason.clear();
  if (!seen) {
    e.observed = Observed(kObservedError, kReasonLeaseReadFailed, kSourceDnsmasqLease);
    e.needs_attention = true;
    e.attention_reason = std::string(kAttentionObservationFailed);
  } else if (!seen->source_available) {
    e.observed = Observed(kObservedUnverifiable, kReasonLeaseSourceUnavailable, kSourceDnsmasqLease);
  } else if (seen->observed) {
    // This state is final: on later reads the early return above skips the lease file. For
    // example, a stored pending_renewal whose lease is now seen changes the state:reason text, so
    // the record is written back.
    e.observed = Observed(kObservedLeaseUnverifiable, kReasonGatewayAndDnsUnverifiable, kSourceDnsmasqLease);
    e.observed->observed_at = FormatEffectTime(seen->observed_at);
  } else {
    e.observed = Observed(kObservedPendingRenewal, kReasonDeviceRenewalRequired, kSourceDnsmasqLease);
    e.needs_attention = true;
    e.attention_reason = std::string(kAttentionWaitingForRenewal);
  }
  // Written back only when state or reason moved, and only over the apply
  // this read saw; a failed write changes nothing in the answer.
  if (StateAndReason(e.observed) != before) (void)store_->WriteIfApplied(ctx, device_id, e, *e.applied);
  return e;
}

std::shared_ptr<PolicyEffectModule> NewDefaultPolicyEffectModule() {
  return std::make_shared<PolicyEffectModule>(std::make_shared<jsonPolicyEffectStore>(),
                                              std::make_shared<dnsmasqLeaseObserver>());
}

// Only the store differs; the lease observer still reads the default lease file path.
std::shared_ptr<PolicyEffectModule> NewMemoryPolicyEffectModule() {
  return std::make_shared<PolicyEffectModule>(std::make_shared<memoryPolicyEffectStore>(),
                                              std::make_shared<dnsmasqLeaseObserver>());
}

}  // namespace tl::devicepolicy
