// The router-wide rate-limit settings: which provider enforces per-device
// limits ("eqos", "bandix" or "tessalune-native") and, for eqos, its switch
// and total bandwidths. A plan checks a request against the settings in
// force; an apply runs it under the task journal (task
// "rate_limit_settings"): snapshot, write, read back, and a restore of the
// snapshot when the write or the read-back fails.
//
//   auto m = devicepolicy::NewDefaultRateLimitSettingsModule(eqos_services, shared_journal);
//   auto plan = m->Plan(ctx, {.settings = ratelimit::RateLimitSettings{.enabled = true, .provider = "eqos"}});
//   auto done = m->Apply(ctx, {.settings = ..., .expectedVersion = plan->result->version,
//                              .idempotencyKey = "k1"});
//
// Locks, outermost first: the module's mutex (a whole Apply), the store's
// eqos package lock (from before Apply's own plan to the end of any
// restore), the journal's. Plan takes none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "journal/task_journal.h"
#include "policystore/speed_limit.h"
#include "ports/uci_writer.h"
#include "ratelimit/provider_env.h"
#include "ratelimit/settings_records.h"

namespace tl::devicepolicy {

class devicePolicyBackup;
class devicePolicyStore;

inline constexpr int64_t kDefaultUploadSpeed = 200;
inline constexpr int64_t kDefaultDownloadSpeed = 2000;
inline constexpr std::string_view kProviderHasRulesMessage = "请先移除现有限速规则，再切换执行方式";

// What a settings apply snapshots: the eqos configuration and the provider
// preference file, as a speed-kind backup of the device policy store. The
// system store puts the files back itself (the preference file under its
// mutex) and leaves the reload and eqos restart to the store's Restore.
struct rateLimitSettingsSnapshot {
  std::shared_ptr<const devicePolicyBackup> backup;
};

class rateLimitSettingsStore {
 public:
  virtual ~rateLimitSettingsStore() = default;
  // Writes the settings (eqos's switch only for provider "eqos"), then the
  // preference file for every provider. The eqos lock is held (Lock).
  virtual Status Apply(const Context& ctx, const ratelimit::RateLimitSettings& s) = 0;
  // Whether the provider still holds per-device limits.
  virtual Result<bool> HasRules(const Context& ctx, std::string_view provider) = 0;
  // The settings in force: the provider in force, eqos's switch (always on
  // for the other providers) and speeds (0 read as 200 / 2000).
  virtual Result<ratelimit::RateLimitSettings> Read(const Context& ctx) = 0;
  virtual Status Restore(const Context& ctx, const rateLimitSettingsSnapshot& snapshot) = 0;
  virtual Result<rateLimitSettingsSnapshot> Snapshot(const Context& ctx) = 0;
  // The eqos package lock, held by an apply around its plan, snapshot,
  // write, read-back and restore.
  virtual ports::PackageLock Lock() = 0;
};

// The 16 lower-case hex digits (first 8 bytes of the SHA-256) of
// "<provider>:<1|0>:<upload>:<download>".
std::string rateLimitSettingsVersion(const ratelimit::RateLimitSettings& s);

// Provider availability as the plan asks it; a check left empty counts as
// not installed.
struct RateLimitProviderAvailability {
  std::function<ratelimit::ProviderCheck(const Context&)> native;
  std::function<ratelimit::ProviderCheck(const Context&)> bandix;
};

class RateLimitSettingsModule final : public ratelimit::RateLimitSettingsModule {
 public:
  // journal null: an in-memory journal (the back end hands in the shared
  // one).
  RateLimitSettingsModule(std::shared_ptr<rateLimitSettingsStore> store, RateLimitProviderAvailability availability,
                          std::shared_ptr<journal::TaskTransactionJournal> journal = nullptr);

  Result<ratelimit::RateLimitSettingsResponse> Plan(const Context& ctx,
                                                    const ratelimit::RateLimitSettingsRequest& req) override;
  // A replay of a task that ended "committed" or "unchanged" answers the plan
  // with the stored record; any other stored status answers that status as
  // the code with "previous transaction requires review". Nothing is
  // written for either.
  Result<ratelimit::RateLimitSettingsResponse> Apply(const Context& ctx,
                                                     const ratelimit::RateLimitSettingsRequest& req) override;

  const std::shared_ptr<journal::TaskTransactionJournal>& journal() const { return journal_; }

 private:
  ratelimit::RateLimitSettingsResult PlanResult(const Context& ctx, const ratelimit::RateLimitSettingsRequest& req);
  // Restores the snapshot and answers M with what the restore gave.
  void RollBack(const Context& ctx, const rateLimitSettingsSnapshot& snapshot, std::string_view message,
                ratelimit::RateLimitSettingsResult& out);

  std::mutex mu_;
  const std::shared_ptr<rateLimitSettingsStore> store_;
  const RateLimitProviderAvailability availability_;
  const std::shared_ptr<journal::TaskTransactionJournal> journal_;
};

// ---- the system store ----

// What the settings use of the LAN control area's speed-limit services; the
// back end fills it. A missing function counts as a failing one.
struct RateLimitSettingsEqosServices {
  // The eqos module's switch and speeds, eqos re-read with force.
  std::function<Result<policystore::SpeedLimitStatus>(const Context&)> read_status;
  // The eqos switch for a caller holding the eqos lock: 0 speeds become
  // 200 / 2000, one batch that stops at its first failing line, then
  // eqos's commit and announce.
  std::function<Status(const Context&, const policystore::SpeedLimitModuleInput&)> set_module_locked;
  // The eqos package lock.
  std::function<ports::PackageLock()> lock;
};

struct EqosRateLimitSettingsStoreOptions {
  std::string config_dir;  // the UCI configuration directory
  std::string preference_path;
  // The bandix configuration, the package records and the native daemon's
  // address (the daemon's snapshot for HasRules).
  ratelimit::ProviderEnv env;
  // Runs the services after the files are back (kind "speed", no files);
  // null: the device policy store's own, with no inventory or rate-limit
  // module.
  std::shared_ptr<devicePolicyStore> restorer;
};

std::shared_ptr<rateLimitSettingsStore> NewEqosRateLimitSettingsStore(RateLimitSettingsEqosServices eqos,
                                                                      EqosRateLimitSettingsStoreOptions opts);

// The system's: the eqos store on the configuration directory
// (policystore::deviceRestrictionConfigDir) and the router's preference
// file, the providers' own availability checks.
std::shared_ptr<RateLimitSettingsModule> NewDefaultRateLimitSettingsModule(
    RateLimitSettingsEqosServices eqos, std::shared_ptr<journal::TaskTransactionJournal> journal = nullptr);

}  // namespace tl::devicepolicy
