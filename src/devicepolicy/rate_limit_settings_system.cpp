// The settings' system store: eqos's global section and the provider
// preference file, their snapshot and restore, and the rules each provider
// still holds.
#include "devicepolicy/device_policy_store.h"
#include "devicepolicy/rate_limit_settings.h"
#include "policystore/device_restriction.h"
#include "ratelimit/bandix_api.h"
#include "ratelimit/native_api.h"
#include "ratelimit/provider_preference.h"
#include "ratelimit/rate_limit.h"
#include "uci/uci.h"

namespace tl::devicepolicy {
namespace {

using ratelimit::RateLimitSettings;

// Settings store on the eqos services and the device policy file helpers: Apply and Read go
// through the eqos_ functions and the preference file, Snapshot and Restore through device policy
// file snapshots, and HasRules asks each provider for its own rules.
class EqosRateLimitSettingsStore final : public rateLimitSettingsStore {
 public:
  EqosRateLimitSettingsStore(RateLimitSettingsEqosServices eqos, EqosRateLimitSettingsStoreOptions opts)
      : eqos_(std::move(eqos)), opts_(std::move(opts)) {
    // With no restorer given, a systemDevicePolicyStore built with null parts and empty LAN
    // services runs the speed-kind services after Restore has put the files back.
    if (!opts_.restorer) {
      opts_.restorer = std::make_shared<systemDevicePolicyStore>(nullptr, nullptr, DevicePolicyLanServices{});
    }
  }

  Status Apply(const Context& ctx, const RateLimitSettings& s) override {
    // Only provider "eqos" writes eqos's switch and speeds; the preference file is written after
    // it, so a failing eqos write returns before the preference changes.
    if (s.provider == ratelimit::kProviderEqos) {
      if (!eqos_.set_module_locked) return Fail("eqos speed-limit service is unavailable");
      if (Status st = eqos_.set_module_locked(ctx, {.Enabled = s.enabled,
                                                    .UploadSpeed = s.uploadSpeed,
                                                    .DownloadSpeed = s.downloadSpeed});
          !st) {
        return st;
      }
    }
    return ratelimit::writeRateLimitProviderPreference(opts_.preference_path, s.provider);
  }

  Result<bool> HasRules(const Context& ctx, std::string_view provider) override {
    // Native counts as holding rules only when an owned input of the daemon's snapshot has an
    // enabled rate limit; inputs with a disabled or absent limit do not count.
    if (provider == ratelimit::kProviderNative) {
      ratelimit::nativeRateLimitProvider native(opts_.env.native_base_url, nullptr, nullptr);
      auto snap = native.snapshot(ctx);
      if (!snap) return Fail(snap.error());
      for (const ratelimit::NativePolicyInput& p : ratelimit::nativeRateLimitProvider::ownedInputs(*snap)) {
        if (p.rateLimit && p.rateLimit->enabled) return true;
      }
      return false;
    }
    // Bandix counts as holding rules when its rule list is non-empty.
    if (provider == ratelimit::kProviderBandix) {
      auto rules = ratelimit::NewBandixRateLimitProvider(ratelimit::defaultBandixBaseURL(opts_.env))->rules(ctx);
      if (!rules) return Fail(rules.error());
      return !rules->empty();
    }
    // Any other provider name, eqos included, is answered from the eqos UCI configuration: a
    // single "device" section counts as a rule.
    std::unique_ptr<uci::Tree> tree = uci::NewTree(opts_.config_dir);
    if (Status s = tree->LoadConfig("eqos", true); !s) return Fail(s.error());
    auto [devices, ok] = tree->GetSections("eqos", "device");
    if (!ok) return Fail("eqos configuration cannot be read");
    return !devices.empty();
  }

  Result<RateLimitSettings> Read(const Context& ctx) override {
    if (!eqos_.read_status) return Fail("eqos speed-limit status is unavailable");
    auto status = eqos_.read_status(ctx);
    if (!status) return Fail(status.error());
    // A stored 0 reads as the default, so upload 0 and download 5000 read as 200 and 5000.
    RateLimitSettings s{.enabled = status->Enabled,
                        .uploadSpeed = status->UploadSpeed == 0 ? kDefaultUploadSpeed : status->UploadSpeed,
                        .downloadSpeed = status->DownloadSpeed == 0 ? kDefaultDownloadSpeed : status->DownloadSpeed,
                        .provider = ratelimit::effectiveRateLimitProvider(opts_.preference_path, opts_.env)};
    // The other providers shape per device whatever eqos's switch says.
    if (s.provider != ratelimit::kProviderEqos) s.enabled = true;
    return s;
  }

  Status Restore(const Context& ctx, const rateLimitSettingsSnapshot& snapshot) override {
    const auto* b = dynamic_cast<const systemDevicePolicyBackup*>(snapshot.backup.get());
    // Only a backup of the type Snapshot builds is accepted; any other backup, or none, fails as
    // an invalid snapshot.
    if (b == nullptr) return Fail(kErrInvalidSnapshot);
    // The files go back here, in snapshot order, so that the preference
    // file's mutex (a leaf lock) is held only while that file is put back,
    // never through the reload and the eqos restart: another writer of the
    // preference waits for one file, not for a service restart.
    for (const devicePolicyFileSnapshot& f : b->Files) {
      // The lock lives for one iteration, so it is released before the next file; a failing file
      // returns at once, leaving later files as they were and the services not run.
      std::unique_lock<std::mutex> held;
      if (f.Path == opts_.preference_path) held = ratelimit::lockRateLimitProviderPreference();
      if (Status s = restoreDevicePolicyFile(f); !s) return s;
    }
    // Then the restorer runs the services of the kind, with no file left.
    systemDevicePolicyBackup services;
    services.Kind = b->Kind;
    return opts_.restorer->Restore(ctx, &services);
  }

  Result<rateLimitSettingsSnapshot> Snapshot(const Context&) override {
    auto backup = std::make_shared<systemDevicePolicyBackup>();
    backup->Kind = "speed";
    // The eqos configuration first, then the preference file, which is the order Restore puts them
    // back in; any file that cannot be snapshotted fails the whole snapshot.
    for (const std::string& path : {opts_.config_dir + "/eqos", opts_.preference_path}) {
      auto f = snapshotDevicePolicyFile(path);
      if (!f) return Fail(f.error());
      backup->Files.push_back(std::move(*f));
    }
    return rateLimitSettingsSnapshot{std::move(backup)};
  }

  // With no lock service set, a default-constructed PackageLock is returned.
  ports::PackageLock Lock() override { return eqos_.lock ? eqos_.lock() : ports::PackageLock(); }

 private:
  const RateLimitSettingsEqosServices eqos_;
  EqosRateLimitSettingsStoreOptions opts_;
};

}  // namespace

std::shared_ptr<rateLimitSettingsStore> NewEqosRateLimitSettingsStore(RateLimitSettingsEqosServices eqos,
                                                                      EqosRateLimitSettingsStoreOptions opts) {
  return std::make_shared<EqosRateLimitSettingsStore>(std::move(eqos), std::move(opts));
}

std::shared_ptr<RateLimitSettingsModule> NewDefaultRateLimitSettingsModule(
    RateLimitSettingsEqosServices eqos, std::shared_ptr<journal::TaskTransactionJournal> journal) {
  // A null restorer leaves the store to build its default one, and the provider environment starts
  // empty.
  auto store = NewEqosRateLimitSettingsStore(
      std::move(eqos), {.config_dir = policystore::deviceRestrictionConfigDir(),
                        .preference_path = ratelimit::kRateLimitProviderFile,
                        .env = {},
                        .restorer = nullptr});
  return std::make_shared<RateLimitSettingsModule>(
      std::move(store),
      RateLimitProviderAvailability{
          .native = [](const Context& ctx) { return ratelimit::nativeProviderCapability(ctx); },
          .bandix = [](const Context& ctx) { return ratelimit::bandixProviderAvailability(ctx); }},
      std::move(journal));
}

}  // namespace tl::devicepolicy
