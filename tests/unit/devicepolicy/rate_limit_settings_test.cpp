// The rate-limit settings module over a fake store and fake provider
// availability: the plan's steps in their order, and the apply's journal
// stages, rollback and replays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "devicepolicy/device_policy_store.h"
#include "devicepolicy/rate_limit_settings.h"
#include "fakes/ports/fake_command_runner.h"
#include "journal/staged_apply.h"
#include "json/record.h"
#include "ratelimit/rate_limit.h"

namespace tl::devicepolicy {
namespace {

using ratelimit::ProviderCheck;
using ratelimit::RateLimitSettings;
using ratelimit::RateLimitSettingsRequest;
using ratelimit::RateLimitSettingsResult;

const RateLimitSettings kEqos{.enabled = true, .uploadSpeed = 200, .downloadSpeed = 2000, .provider = "eqos"};

// Records, in order, each call that writes or inspects state (Read is not recorded), so cases can
// assert the exact sequence. Each fail_* flag makes its method return an error. Restore copies
// back whatever the last Snapshot saved.
struct FakeRateSettingsStore final : rateLimitSettingsStore {
  RateLimitSettings state = kEqos;
  std::map<std::string, bool> rules;  // provider -> holds limits; missing: the check fails
  // drift lets Apply store the settings and then raise uploadSpeed by one, so the read-back no
  // longer matches what was written and verification fails.
  bool fail_read = false, fail_snapshot = false, fail_apply = false, fail_restore = false, drift = false;
  // Read is left out, so an empty list means no snapshot, apply, restore or rules check happened.
  std::vector<std::string> calls;
  // Filled only by Snapshot; Restore copies it back into state.
  RateLimitSettings saved;
  // Raised by Lock and lowered by the returned lock's release, so 0 after an apply shows the lock
  // was let go.
  int locks_held = 0;

  // The provider is recorded before the failure check, so a failing apply still shows up in calls,
  // while state stays unchanged.
  Status Apply(const Context&, const RateLimitSettings& s) override {
    calls.push_back("apply " + s.provider);
    if (fail_apply) return Fail("uci commit eqos: exit status 1");
    state = s;
    if (drift) state.uploadSpeed += 1;
    return Ok();
  }
  // A provider missing from rules gives an error rather than false; the plan reports that as
  // status_unavailable.
  Result<bool> HasRules(const Context&, std::string_view provider) override {
    calls.push_back("rules " + std::string(provider));
    auto it = rules.find(std::string(provider));
    if (it == rules.end()) return Fail("netpolicy_unavailable: refused");
    return it->second;
  }
  Result<RateLimitSettings> Read(const Context&) override {
    if (fail_read) return Fail("read eqos: denied");
    return state;
  }
  // The snapshot argument is ignored; rollback data comes from saved.
  Status Restore(const Context&, const rateLimitSettingsSnapshot&) override {
    calls.push_back("restore");
    if (fail_restore) return Fail("restore policy services: exit status 1");
    state = saved;
    return Ok();
  }
  // Returns an empty snapshot object; the copy used by Restore is kept in saved.
  Result<rateLimitSettingsSnapshot> Snapshot(const Context&) override {
    calls.push_back("snapshot");
    if (fail_snapshot) return Fail("open /etc/config/eqos: permission denied");
    saved = state;
    return rateLimitSettingsSnapshot{};
  }
  // True when the provider-change mutex was already held at the moment Lock was called.
  bool change_held_at_lock = false;
  ports::PackageLock Lock() override {
    // Tried from another thread: a held mutex cannot be tried by its holder.
    change_held_at_lock = std::async(std::launch::async, [] {
                            std::mutex& m = ratelimit::rateLimitProviderChangeMutex();
                            if (!m.try_lock()) return true;
                            m.unlock();
                            return false;
                          }).get();
    // Counted after the mutex probe, so the probe does not depend on the lock count.
    ++locks_held;
    // The release callback captures this, so the fake store must outlive every lock it hands out.
    return ports::PackageLock([this] { --locks_held; });
  }
};

// The provider checks are lambdas that read native and bandix through this at call time, so a
// change to either field after construction is seen by the next plan.
struct Fixture {
  std::shared_ptr<FakeRateSettingsStore> store = std::make_shared<FakeRateSettingsStore>();
  ProviderCheck native{.installed = true, .available = true};
  ProviderCheck bandix{.installed = true, .available = true};
  RateLimitSettingsModule module{store,
                                 {.native = [this](const Context&) { return native; },
                                  .bandix = [this](const Context&) { return bandix; }}};

  // Both helpers return the result carried in the module's outcome, always using a background
  // context.
  RateLimitSettingsResult Plan(RateLimitSettingsRequest req) {
    return *module.Plan(Context::Background(), req)->result;
  }
  RateLimitSettingsResult Apply(RateLimitSettingsRequest req) {
    return *module.Apply(Context::Background(), req)->result;
  }
};

// Encodes the whole result, pinning field order and which empty fields are left out.
std::string Text(const RateLimitSettingsResult& r) { return *json::Encode(json::ToValue(r)); }
// Joins code and message with one blank, or gives "" when there is no error, so cases compare a
// single string.
std::string ErrorOf(const RateLimitSettingsResult& r) { return r.error ? r.error->code + " " + r.error->message : ""; }

// The two settings differ only in provider and get different versions, so the provider takes part
// in the version.
TEST(RateLimitSettingsPlan, Versions) {
  EXPECT_EQ(rateLimitSettingsVersion(kEqos), "935b3b99bea4594c");
  EXPECT_EQ(rateLimitSettingsVersion({.enabled = true, .uploadSpeed = 200, .downloadSpeed = 2000,
                                      .provider = "tessalune-native"}),
            "58e15516d2cff3f1");
}

// Every case starts from a fresh store holding kEqos, so current, version and rollbackPoint are
// always kEqos's, whatever the request. Zero speeds are taken from the current settings. An empty
// or upper-case provider becomes "eqos". Disabled settings may carry negative speeds.
TEST(RateLimitSettingsPlan, StepsInOrder) {
  const std::string v = rateLimitSettingsVersion(kEqos);
  struct Case {
    std::string name;
    RateLimitSettingsRequest req;
    std::string error;                    // "" for none
    // The merged settings the plan reports; nullopt only when the request has no settings.
    std::optional<RateLimitSettings> desired;
    std::vector<std::string> reload = {"eqos"};
    // True when exactly one change is expected; cases with an error expect none.
    bool change = false;
    // Store calls beyond Read. Only a provider switch checks the rules of the provider in force,
    // which records "rules eqos".
    std::vector<std::string> calls = {};
  } cases[] = {
      {"eqos upper case", {.settings = RateLimitSettings{.enabled = true, .provider = "EQOS"}}, "", kEqos},
      {"empty provider, zero speeds",
       {.settings = RateLimitSettings{.enabled = false, .provider = ""}},
       "",
       RateLimitSettings{.enabled = false, .uploadSpeed = 200, .downloadSpeed = 2000, .provider = "eqos"},
       {"eqos"},
       true},
      {"no settings", {}, "validation_failed settings are required", std::nullopt},
      {"enabled negative",
       {.settings = RateLimitSettings{.enabled = true, .uploadSpeed = -1, .provider = "eqos"}},
       "validation_failed upload and download bandwidth must be greater than zero",
       RateLimitSettings{.enabled = true, .uploadSpeed = -1, .downloadSpeed = 2000, .provider = "eqos"}},
      {"disabled negatives pass",
       {.settings = RateLimitSettings{.enabled = false, .uploadSpeed = -3, .downloadSpeed = -4, .provider = "eqos"}},
       "",
       RateLimitSettings{.enabled = false, .uploadSpeed = -3, .downloadSpeed = -4, .provider = "eqos"},
       {"eqos"},
       true},
      {"stale version with equal settings",
       {.settings = kEqos, .expectedVersion = "0000000000000000"},
       "conflict rate limit settings changed; plan again",
       kEqos},
      {"native ignores the request's switch and speeds",
       {.settings = RateLimitSettings{.enabled = false, .uploadSpeed = 1, .downloadSpeed = 1,
                                      .provider = "tessalune-native"},
        .expectedVersion = v},
       "",
       RateLimitSettings{.enabled = true, .uploadSpeed = 200, .downloadSpeed = 2000, .provider = "tessalune-native"},
       {},
       true,
       {"rules eqos"}},
      {"bandix while eqos holds device rules",
       {.settings = RateLimitSettings{.provider = "bandix"}},
       "provider_has_rules 请先移除现有限速规则，再切换执行方式",
       RateLimitSettings{.enabled = true, .uploadSpeed = 200, .downloadSpeed = 2000, .provider = "bandix"},
       {},
       false,
       {"rules eqos"}},
  };
  for (auto& c : cases) {
    Fixture f;
    // Only the bandix case finds rules under eqos, so only that switch is refused. The native case
    // finds false and passes.
    f.store->rules["eqos"] = c.name.starts_with("bandix");
    RateLimitSettingsResult r = f.Plan(c.req);
    EXPECT_EQ(ErrorOf(r), c.error) << c.name;
    EXPECT_EQ(r.desired, c.desired) << c.name;
    EXPECT_EQ(r.reloadServices, c.reload) << c.name;
    // A change to the switch or to the provider counts as one change. The native case keeps
    // enabled, 200 and 2000 from current and empties reloadServices.
    EXPECT_EQ(r.changes->size(), c.change ? 1u : 0u) << c.name;
    // canApply is true exactly when there is no error.
    EXPECT_EQ(r.canApply, c.error.empty()) << c.name;
    EXPECT_EQ(r.current, kEqos) << c.name;
    EXPECT_EQ(r.version, v) << c.name;
    // The rollback point is the version of the settings in force at plan time.
    EXPECT_EQ(r.rollbackPoint, v) << c.name;
    EXPECT_EQ(f.store->calls, c.calls) << c.name;
  }

  // An unavailable provider is refused before the version is looked at.
  Fixture f;
  // The provider's reason becomes the message under dependency_not_installed. The "stale" version
  // would otherwise give a conflict, so this shows availability is checked first.
  f.native = {.installed = true, .available = false, .reason = "engine_unavailable"};
  RateLimitSettingsResult r = f.Plan({.settings = RateLimitSettings{.provider = "tessalune-native"},
                                      .expectedVersion = "stale"});
  EXPECT_EQ(ErrorOf(r), "dependency_not_installed engine_unavailable");
  // Here desired keeps the request's enabled=false with the current speeds, unlike the available
  // native case above, where the switch came from current.
  EXPECT_EQ(r.desired, (RateLimitSettings{.enabled = false, .uploadSpeed = 200, .downloadSpeed = 2000,
                                          .provider = "tessalune-native"}));

  // The rules of the provider in force cannot be read.
  f.store->state.provider = "tessalune-native";
  r = f.Plan({.settings = kEqos});
  EXPECT_EQ(ErrorOf(r), "status_unavailable could not inspect existing device limits");
  // With rules now present the switch is refused. The version is the tessalune-native hash pinned
  // in Versions, because the state is 200/2000, enabled, native.
  f.store->rules["tessalune-native"] = true;
  r = f.Plan({.settings = kEqos});
  EXPECT_EQ(Text(r),
            R"({"current":{"enabled":true,"uploadSpeed":200,"downloadSpeed":2000,"provider":"tessalune-native"},)"
            R"("desired":{"enabled":true,"uploadSpeed":200,"downloadSpeed":2000,"provider":"eqos"},"changes":[],)"
            R"("reloadServices":["eqos"],"version":"58e15516d2cff3f1","rollbackPoint":"58e15516d2cff3f1",)"
            R"("canApply":false,"error":{"code":"provider_has_rules","message":"请先移除现有限速规则，再切换执行方式"}})");

  // With no readable state, current and desired are left out and version and rollbackPoint are
  // empty. changes and reloadServices are still written.
  f.store->fail_read = true;
  EXPECT_EQ(Text(f.Plan({.settings = kEqos})),
            R"({"changes":[],"reloadServices":["eqos"],"version":"","rollbackPoint":"","canApply":false,)"
            R"("error":{"code":"status_unavailable","message":"read eqos: denied"}})");
}

TEST(RateLimitSettingsApply, CommitsUnderTheJournal) {
  Fixture f;
  const RateLimitSettings want{.enabled = true, .uploadSpeed = 300, .downloadSpeed = 3000, .provider = "eqos"};
  // A committed apply ends its journal record at stage verify with status committed.
  RateLimitSettingsResult r = f.Apply({.settings = want, .idempotencyKey = "k1"});
  EXPECT_EQ(ErrorOf(r), "");
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.current, want);
  EXPECT_EQ(r.version, rateLimitSettingsVersion(want));
  // rollbackPoint is the version from before the apply; version is the version of the written
  // settings.
  EXPECT_EQ(r.rollbackPoint, rateLimitSettingsVersion(kEqos));
  EXPECT_EQ(r.transaction, (models::TaskTransaction{.task = "rate_limit_settings", .idempotency_key = "k1",
                                                    .stage = "verify", .status = "committed"}));
  // The snapshot comes before the apply. There is no rules check, because the provider stays eqos.
  EXPECT_EQ(f.store->calls, (std::vector<std::string>{"snapshot", "apply eqos"}));
  EXPECT_EQ(f.store->locks_held, 0);
  // True means the provider-change mutex was already held before the store lock was taken.
  EXPECT_TRUE(f.store->change_held_at_lock) << "a migration's switch waits for the whole apply";

  // The same request again plans no change: nothing is recorded or written.
  f.store->calls.clear();
  // The settings now equal want, so the plan has no change and neither the journal nor the store
  // is touched.
  r = f.Apply({.settings = want, .idempotencyKey = "k1"});
  EXPECT_FALSE(r.changed);
  EXPECT_FALSE(r.transaction);
  EXPECT_TRUE(f.store->calls.empty());

  // The same key for another change.
  r = f.Apply({.settings = kEqos, .idempotencyKey = "k1"});
  // The key k1 is bound to the earlier change, so new settings under it are refused, and the
  // stored record comes back marked replayed.
  EXPECT_EQ(ErrorOf(r), "conflict idempotency key was already used for another change");
  EXPECT_TRUE(r.transaction->replayed);

  // Without a key: an untracked record that still shows its stages.
  r = f.Apply({.settings = kEqos});
  EXPECT_EQ(r.transaction, (models::TaskTransaction{.task = "rate_limit_settings", .stage = "verify",
                                                    .status = "committed"}));

  // A key past the journal's bound.
  r = f.Apply({.settings = want, .idempotencyKey = std::string(129, 'k')});
  EXPECT_EQ(ErrorOf(r), "transaction_unavailable invalid idempotency record");
  EXPECT_FALSE(r.transaction);
}

TEST(RateLimitSettingsApply, FailuresRollBackAndReplaysAskForReview) {
  // want differs from kEqos in every field, so every case plans a change and reaches the journal.
  const RateLimitSettings want{.enabled = false, .uploadSpeed = 10, .downloadSpeed = 20, .provider = "eqos"};
  struct Case {
    std::string name;
    std::function<void(FakeRateSettingsStore&)> fault;
    std::string error;
    models::TaskTransaction tx;
  } cases[] = {
      {"apply fails", [](FakeRateSettingsStore& s) { s.fail_apply = true; },
       "rolled_back rate limit settings were not applied; original settings were restored",
       {.stage = "rollback", .status = "rolled_back", .recovery_action = "retry"}},
      {"read back differs", [](FakeRateSettingsStore& s) { s.drift = true; },
       "rolled_back rate limit settings could not be verified; original settings were restored",
       {.stage = "rollback", .status = "rolled_back", .recovery_action = "retry"}},
      {"restore fails too", [](FakeRateSettingsStore& s) { s.drift = s.fail_restore = true; },
       "recovery_required rate limit settings could not be verified; rollback failed",
       {.stage = "recover", .status = "recovery_required", .recovery_action = "restore_task_snapshot"}},
      {"snapshot fails", [](FakeRateSettingsStore& s) { s.fail_snapshot = true; },
       "apply_failed could not create rollback snapshot",
       {.stage = "snapshot", .status = "failed", .recovery_action = "retry"}},
  };
  for (auto& c : cases) {
    Fixture f;
    // The fault is set before the apply, so it affects the first attempt only.
    c.fault(*f.store);
    RateLimitSettingsResult r = f.Apply({.settings = want, .idempotencyKey = "k"});
    EXPECT_EQ(ErrorOf(r), c.error) << c.name;
    EXPECT_FALSE(r.changed) << c.name;
    // Task and key are the same for all cases, so they are filled here rather than in the table.
    c.tx.task = "rate_limit_settings";
    c.tx.idempotency_key = "k";
    EXPECT_EQ(r.transaction, c.tx) << c.name;
    // After a failed restore the state keeps the drifted write, so only the other cases can expect
    // kEqos back.
    if (!c.name.starts_with("restore")) {
      EXPECT_EQ(f.store->state, kEqos) << c.name;
    }

    // The retry with the same key writes nothing and asks for review (after
    // a failed restore the settings in force differ, so the same key meets
    // another change).
    f.store->calls.clear();
    RateLimitSettingsResult again = f.Apply({.settings = want, .idempotencyKey = "k"});
    // A replay of a failed record reports its status as the code, for example "rolled_back
    // previous transaction requires review".
    EXPECT_EQ(ErrorOf(again), c.name.starts_with("restore")
                                  ? "conflict idempotency key was already used for another change"
                                  : c.tx.status + " previous transaction requires review")
        << c.name;
    // The replay returns the stored record with replayed set; stage, status and recovery action
    // are unchanged.
    c.tx.replayed = true;
    EXPECT_EQ(again.transaction, c.tx) << c.name;
    EXPECT_TRUE(f.store->calls.empty()) << c.name;
  }
}

// The system store over fake eqos services: a write that does not read back
// is restored, the preference file it created removed, the services
// reloaded; the eqos rules are counted on a fresh tree of the directory.
TEST(EqosRateLimitSettingsStore, FailedVerifyPutsBothFilesBack) {
  tl::testing::TempDir dir;
  // The config has only the enabled option. Read still yields kEqos, including 200/2000 and the
  // eqos provider.
  const std::string eqos_text = "\nconfig eqos\n\toption enabled '1'\n";
  dir.Put("config/eqos", eqos_text);
  const std::string preference = dir.file("state/rate-limit-provider");
  auto runner = std::make_shared<fakes::FakeCommandRunner>();
  std::vector<std::string> events;
  RateLimitSettingsEqosServices eqos{
      .read_status = [](const Context&) -> Result<policystore::SpeedLimitStatus> {
        return policystore::SpeedLimitStatus{.Installed = true, .Enabled = true, .UploadSpeed = 0, .DownloadSpeed = 0};
      },
      .set_module_locked =
          [&](const Context&, const policystore::SpeedLimitModuleInput& in) -> Status {
            // Records the speeds each write asks for, so the events show the write happened only
            // once.
            events.push_back("set " + std::to_string(in.UploadSpeed) + "/" + std::to_string(in.DownloadSpeed));
            return Ok();
          },
      .lock =
          [&] {
            // Records lock and release around the write.
            events.push_back("lock");
            return ports::PackageLock([&] { events.push_back("unlock"); });
          },
  };
  // The restorer is a system store over the fake runner, so the runner's calls show which commands
  // a restore runs.
  auto store = NewEqosRateLimitSettingsStore(
      eqos, {.config_dir = dir.file("config"),
             .preference_path = preference,
             .env = {.root = dir.file("root")},
             .restorer = std::make_shared<systemDevicePolicyStore>(nullptr, nullptr, DevicePolicyLanServices{}, runner)});
  Context ctx = Context::Background();
  EXPECT_EQ(store->Read(ctx), kEqos);

  RateLimitSettingsModule module(store, {});
  // The request names no provider, so eqos is written with 30/300.
  RateLimitSettingsResult r =
      *module.Apply(ctx, {.settings = RateLimitSettings{.enabled = true, .uploadSpeed = 30, .downloadSpeed = 300}})
           ->result;
  EXPECT_EQ(ErrorOf(r), "rolled_back rate limit settings could not be verified; original settings were restored");
  // The one write ran inside the lock; the restore does no second write through the services.
  EXPECT_EQ(events, (std::vector<std::string>{"lock", "set 30/300", "unlock"}));
  // The preference file did not exist before the apply, so the rollback deletes the one the apply
  // created.
  EXPECT_FALSE(dir.Exists("state/rate-limit-provider"));
  EXPECT_EQ(dir.Read("config/eqos"), eqos_text);
  // The restore's only command is reload_config.
  EXPECT_EQ(runner->Calls(), std::vector<std::string>{"reload_config"});

  // With only the eqos section there are no rules. Adding a "config device" section counts as one,
  // and a missing file gives false rather than an error.
  EXPECT_EQ(store->HasRules(ctx, "eqos"), false);
  dir.Put("config/eqos", eqos_text + "\nconfig device 'hand'\n\toption ip '192.168.1.20'\n");
  EXPECT_EQ(store->HasRules(ctx, "eqos"), true);
  std::filesystem::remove(dir.file("config/eqos"));
  EXPECT_FALSE(store->HasRules(ctx, "eqos"));
}

// A runner whose every command starts another writer of the preference file
// (on a file of its own) and notes the commands during which it finished.
struct PreferenceWriterProbe final : ports::CommandRunner {
  // A file other than the store's preference file, so the probe's writers compete only for the
  // shared mutex, not for the same contents.
  std::string path;
  // argv[0] of each command during which a writer finished with success.
  std::vector<std::string> finished_during;
  // Kept past the command: a writer left waiting for the mutex is joined
  // after the restore let it go, not inside the command.
  std::vector<std::future<Status>> writers;

  // Starts a writer and waits up to 30 s. If the writer is blocked on the preference mutex, the
  // wait ends without an entry and the future stays in writers.
  ports::CommandResult Run(const Context&, const std::vector<std::string>& argv, const ports::RunSpec& = {}) override {
    writers.push_back(std::async(std::launch::async,
                                 [this] { return ratelimit::writeRateLimitProviderPreference(path, "bandix"); }));
    if (writers.back().wait_for(std::chrono::seconds(30)) == std::future_status::ready && writers.back().get()) {
      finished_during.push_back(argv.empty() ? "" : argv.front());
    }
    return {};
  }
  // Forwarding both of these to Run makes every command path start a writer.
  ports::CommandResult RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                                   const ports::RunSpec& how = {}) override {
    return Run(ctx, argv, how);
  }
  // The batch lines are passed as argv, so the first line is what gets noted.
  ports::CommandResult Batch(const Context& ctx, const std::vector<std::string>& lines, unsigned = 0) override {
    return Run(ctx, lines);
  }
};

// The preference file's mutex is held only while that file goes back: the
// services a restore runs afterwards do not keep other preference writers
// waiting.
TEST(EqosRateLimitSettingsStore, RestoreReleasesPreferenceBeforeServices) {
  tl::testing::TempDir dir;
  dir.Put("config/eqos", "\nconfig eqos\n\toption enabled '1'\n");
  // The preference file exists beforehand, so the restore writes "eqos\n" back instead of deleting
  // it.
  dir.Put("state/rate-limit-provider", "eqos\n");
  auto probe = std::make_shared<PreferenceWriterProbe>();
  probe->path = dir.file("state/other-provider");
  auto store = NewEqosRateLimitSettingsStore(
      {.read_status = [](const Context&) -> Result<policystore::SpeedLimitStatus> {
         return policystore::SpeedLimitStatus{.Installed = true, .Enabled = true, .UploadSpeed = 0, .DownloadSpeed = 0};
       },
       .set_module_locked = [](const Context&, const policystore::SpeedLimitModuleInput&) -> Status { return Ok(); },
       .lock = nullptr},
      {.config_dir = dir.file("config"),
       .preference_path = dir.file("state/rate-limit-provider"),
       .env = {.root = dir.file("root")},
       .restorer = std::make_shared<systemDevicePolicyStore>(nullptr, nullptr, DevicePolicyLanServices{}, probe)});

  RateLimitSettingsModule module(store, {});
  RateLimitSettingsResult r =
      *module.Apply(Context::Background(),
                    {.settings = RateLimitSettings{.enabled = true, .uploadSpeed = 30, .downloadSpeed = 300}})
           ->result;
  EXPECT_EQ(ErrorOf(r), "rolled_back rate limit settings could not be verified; original settings were restored");
  // The writer finished during reload_config, so the preference mutex was already free while the
  // services ran.
  EXPECT_EQ(probe->finished_during, std::vector<std::string>{"reload_config"});
  // The probe wrote its own file, so the restored preference still reads "eqos\n".
  EXPECT_EQ(dir.Read("state/rate-limit-provider"), "eqos\n");
}

}  // namespace
}  // namespace tl::devicepolicy
