/*
 * Exercises the device profile and classification modules on top of a real DeviceInventoryModule
 * whose source always reports the same two devices. Profiles are stored in a temp file and keyed
 * tasks in a file-backed transaction journal. Profile Apply goes through validation, device
 * lookup, a journalled task and a read-back of the device. The tests check the error, transaction
 * record and profile left by each outcome: committed, replayed, conflicting, unchanged, rejected,
 * rolled back and recovery-required. Standalone tests cover the order of validation messages and
 * how a request's JSON keeps absent fields apart from empty ones.
 */
#include "devices/device_profile_ops.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/temp_dir.h"
#include "journal/staged_apply.h"
#include "json/record.h"

namespace tl::devices {
namespace {

using models::DevicePolicyError;
using models::TaskTransaction;

// A background context with no deadline, used by every call not meant to be cancelled.
const Context kCtx = Context::Background();
// Ids the inventory derives from TwoDevices: the MAC under a mac: prefix, and the lowercased DUID
// and IAID under a duid: prefix.
constexpr const char* kLaptop = "mac:aa:bb:cc:dd:ee:01";
constexpr const char* kPhone = "duid:0001abcd:0a";

// The inventory sees a laptop known by its MAC and a phone known only by its
// DHCPv6 identity (boot scope).
class TwoDevices : public DeviceInventorySource {
 public:
  // Builds the same snapshot on every read, so refreshes never change the device set.
  DeviceInventorySourceSnapshot Read(const Context&) override {
    DeviceInventorySourceSnapshot s;
    s.dhcpv4 = {{.mac = "aa:bb:cc:dd:ee:01", .ipv4 = "192.168.1.10", .hostname = "laptop-1"}};
    s.arp = {{.mac = "aa:bb:cc:dd:ee:01", .ipv4 = "192.168.1.10", .online = true}};
    s.dhcpv6 = {{.ipv6 = "fd00::99", .duid = "0001ABCD", .iaid = "0A", .hostname = "phone"}};
    return s;
  }
};

// A real inventory and profile store over temporary files; the store's
// writes can fail, or end the request's context so that the read-back fails.
struct ProfileOpsTest : ::testing::Test {
  testing::TempDir dir{"tl-profile-ops"};
  std::shared_ptr<TwoDevices> source = std::make_shared<TwoDevices>();
  // Counts only writes that go ahead; a failing write returns before counting.
  std::atomic<int> store_writes{0};
  std::atomic<bool> fail_store{false};
  // When set, a store write cancels this context after saving, so whatever the request does next
  // under it sees a cancelled context.
  std::optional<Context> cancel_on_write;
  std::shared_ptr<DeviceInventoryModule> inventory;
  std::shared_ptr<journal::TaskTransactionJournal> journal;

  void SetUp() override {
    auto store = std::make_shared<DeviceClassificationOverrideStore>(
        dir.file("profiles.json"), "", kDeviceProfileLimit, [this](const std::string& p, std::string_view d) -> Status {
          if (fail_store) return Fail("rename profiles.json: disk full");
          ++store_writes;
          if (cancel_on_write) cancel_on_write->Cancel();
          return WriteFileAtomic(p, d);
        });
    DeviceInventoryOptions opts;
    opts.source = source;
    opts.classifier = std::make_shared<DeviceClassifier>();
    opts.profiles = store;
    // No vendor names, so classification depends only on the classifier and the profiles.
    opts.vendor = [](std::string_view) { return std::string(); };
    opts.history_path = dir.file("history.json");
    opts.manual_path = dir.file("manual.json");
    opts.boot_id = "boot-1";
    inventory = std::make_shared<DeviceInventoryModule>(opts);
    // File-backed journal in the temp dir; the keyless test expects the file to be absent after
    // its calls.
    journal = journal::TaskTransactionJournal::NewFile({.path = dir.file("journal.json")});
  }
  // Builds a fresh profile module over the shared inventory and journal each time it is called.
  std::shared_ptr<DeviceProfileModule> Profiles() { return NewDeviceProfileModule(inventory, journal); }
};

// Encodes any reply to JSON text so tests can search it or compare it whole.
std::string Encoded(const auto& reply) { return json::Encode(json::ToValue(reply)).value(); }

TEST_F(ProfileOpsTest, ProfileApplyOutcomes) {
  auto m = Profiles();
  DeviceProfileApplyRequest patch{.device_id = kLaptop, .idempotency_key = "k1", .action = "patch",
                                  .icon_key = "laptop"};
  TaskTransaction committed{.task = "profile", .idempotency_key = "k1", .stage = "verify", .status = "committed"};

  // committed
  DeviceProfileResponse r = m->Apply(kCtx, patch);
  ASSERT_FALSE(r.result->error) << r.result->error->message;
  EXPECT_TRUE(r.result->changed);
  EXPECT_EQ(r.result->transaction, committed);
  EXPECT_EQ(r.result->profile->icon.mode, "manual");
  EXPECT_EQ(r.result->profile->icon.asset_key, "laptop");
  EXPECT_EQ(store_writes, 1);

  // replay: the store is not touched again
  r = m->Apply(kCtx, patch);
  EXPECT_FALSE(r.result->error);
  EXPECT_FALSE(r.result->changed);
  committed.replayed = true;
  EXPECT_EQ(r.result->transaction, committed);
  EXPECT_EQ(r.result->profile->icon.asset_key, "laptop");
  EXPECT_EQ(store_writes, 1);

  // conflict: the same key with another change
  DeviceProfileApplyRequest other = patch;
  other.alias = "Work laptop";
  r = m->Apply(kCtx, other);
  EXPECT_EQ(r.result->error,
            (DevicePolicyError{"conflict", "idempotency key was already used for a different change"}));
  // A conflict reports the original committed transaction and returns no profile.
  EXPECT_EQ(r.result->transaction, committed);
  EXPECT_FALSE(r.result->profile);

  // unchanged: the stored record already says so
  patch.idempotency_key = "k2";
  // A new key with the same change finds the stored record already matching, so the status is
  // unchanged and no recovery action is given.
  r = m->Apply(kCtx, patch);
  EXPECT_FALSE(r.result->error);
  EXPECT_FALSE(r.result->changed);
  EXPECT_EQ(r.result->transaction->status, "unchanged");
  EXPECT_EQ(r.result->transaction->recovery_action, "");

  // rejected before Begin: nothing journalled under its key
  DeviceProfileApplyRequest bad{.device_id = kLaptop, .idempotency_key = "k3", .action = "patch",
                                .icon_mode = "manual"};
  // Manual icon mode without a key fails validation before the journal begins a task.
  r = m->Apply(kCtx, bad);
  EXPECT_EQ(r.result->error, (DevicePolicyError{"validation_failed", "manual icon mode requires an icon key"}));
  EXPECT_EQ(r.result->transaction, journal::RejectedTransaction("profile", "k3"));
  // A task under k3 can still start, so the rejection left nothing journalled under that key.
  EXPECT_EQ(journal::StartStagedTask(*journal, kCtx, "profile", "k3", "x").start, journal::TaskStart::kProceed);

  // rolled_back: the store's own message stays hidden
  fail_store = true;
  // A failing store write rolls back with a fixed message and a retry action; the encoded reply
  // must not carry the store's error text.
  r = m->Apply(kCtx, {.device_id = kLaptop, .idempotency_key = "k4", .action = "patch", .alias = "Desk"});
  EXPECT_EQ(r.result->error, (DevicePolicyError{"rolled_back", "device profile was not changed"}));
  EXPECT_EQ(r.result->transaction, (TaskTransaction{.task = "profile", .idempotency_key = "k4", .stage = "rollback",
                                                   .status = "rolled_back", .recovery_action = "retry"}));
  EXPECT_EQ(Encoded(r).find("disk full"), std::string::npos);
  fail_store = false;

  // recovery_required: saved, but the device cannot be read back; its
  // replay then asks for review
  cancel_on_write = Context::WithCancel(kCtx);
  DeviceProfileApplyRequest lost{.device_id = kLaptop, .idempotency_key = "k5", .action = "reset"};
  // The store write cancels the request's context, so the save lands but the read-back under that
  // context fails.
  r = m->Apply(*cancel_on_write, lost);
  EXPECT_EQ(r.result->error, (DevicePolicyError{"recovery_required", "profile saved but verification failed"}));
  EXPECT_EQ(r.result->transaction, (TaskTransaction{.task = "profile", .idempotency_key = "k5", .stage = "recover",
                                                   .status = "recovery_required",
                                                   .recovery_action = "retry_profile_read"}));
  cancel_on_write.reset();
  // Replaying k5 with a live context does not retry; it reports the recorded state as replayed.
  r = m->Apply(kCtx, lost);
  EXPECT_EQ(r.result->error, (DevicePolicyError{"recovery_required", "previous transaction requires review"}));
  EXPECT_TRUE(r.result->transaction->replayed);

  // A key over 128 bytes cannot be recorded.
  r = m->Apply(kCtx, {.device_id = kLaptop, .idempotency_key = std::string(129, 'k'), .action = "reset"});
  // The journal refuses the 129-byte key, so the reply has no transaction at all.
  EXPECT_EQ(r.result->error, (DevicePolicyError{"transaction_unavailable", "could not create transaction record"}));
  EXPECT_FALSE(r.result->transaction);
}

TEST_F(ProfileOpsTest, RefusalsBeforeTheTaskAndUntrackedChanges) {
  auto m = Profiles();
  struct Case {
    DeviceProfileApplyRequest req;
    DevicePolicyError want;
    std::optional<TaskTransaction> tx;
  };
  // A missing id yields a rejected record with no key at the validate stage, and an unknown device
  // yields no record. A known device with an unsupported action yields the journal's rejected
  // record for the key.
  const Case cases[] = {
      {{.idempotency_key = "k", .action = "patch"},
       {"validation_failed", "deviceId is required"},
       TaskTransaction{.task = "profile", .stage = "validate", .status = "rejected"}},
      // The lookup comes before the request check.
      {{.device_id = "mac:00:00:00:00:00:00", .idempotency_key = "k", .action = "remove"},
       {"not_found", "device was not found"},
       std::nullopt},
      {{.device_id = kLaptop, .idempotency_key = "k", .action = "remove"},
       {"validation_failed", "unsupported device profile action"},
       journal::RejectedTransaction("profile", "k")},
  };
  for (const Case& c : cases) {
    DeviceProfileResponse r = m->Apply(kCtx, c.req);
    EXPECT_EQ(r.result->error, c.want) << c.want.message;
    EXPECT_EQ(r.result->transaction, c.tx) << c.want.message;
  }
  // Without a key the task runs in memory only and shows no key.
  DeviceProfileResponse r = m->Apply(kCtx, {.device_id = kPhone, .action = "patch", .alias = "Anna's phone"});
  ASSERT_FALSE(r.result->error) << r.result->error->message;
  EXPECT_EQ(r.result->transaction, (TaskTransaction{.task = "profile", .stage = "verify", .status = "committed"}));
  EXPECT_EQ(r.result->profile->scope, "boot");
  EXPECT_EQ(r.result->profile->alias, "Anna's phone");
  EXPECT_FALSE(dir.Exists("journal.json"));
  EXPECT_EQ(store_writes, 0);  // boot-scoped profiles live in memory only
}

TEST(DeviceProfileMutation, CheckOrder) {
  // An empty expectation means the request must pass; otherwise the error text must contain it.
  // The cases fix the order: some field present, alias before category, category before icon mode,
  // then icon key.
  const std::pair<DeviceProfileApplyRequest, std::string> cases[] = {
      {{.action = "reset_brand"}, ""},
      {{.action = "patch"}, "at least one profile field is required"},
      {{.action = "patch", .alias = ""}, ""},  // a present "" clears
      {{.action = "patch", .alias = std::string(300, 'a'), .category = "bogus"}, "alias"},
      {{.action = "patch", .category = "bogus", .icon_mode = "x"}, "invalid classification override"},
      {{.action = "patch", .category = "", .icon_mode = ""}, "icon mode must be auto or manual"},
      {{.action = "patch", .icon_mode = "auto", .icon_key = "no-such-icon"}, "invalid device icon key"},
      {{.action = "patch", .icon_mode = "manual", .icon_key = ""}, "manual icon mode requires an icon key"},
      {{.action = "patch", .icon_mode = "manual", .icon_key = "tv"}, ""},
  };
  for (const auto& [req, want] : cases) {
    Status s = ValidateDeviceProfileMutation(req);
    if (want.empty()) {
      EXPECT_TRUE(s) << s.error().text();
    } else {
      ASSERT_FALSE(s) << want;
      EXPECT_NE(s.error().text().find(want), std::string::npos) << s.error().text();
    }
  }
}

TEST(DeviceProfilePayload, KeepsAbsentApartFromEmpty) {
  DeviceProfileApplyRequest req;
  // A null alias decodes as absent and is dropped on encode, while the empty brand stays present.
  ASSERT_TRUE(json::Decode(R"({"deviceId":"d","action":"patch","brand":"","alias":null,"iconKey":"tv"})", req));
  EXPECT_EQ(Encoded(req), R"({"deviceId":"d","action":"patch","brand":"","iconKey":"tv"})");
  req.idempotency_key = "k";
  // idempotencyKey is encoded only once it is set.
  EXPECT_EQ(Encoded(req), R"({"deviceId":"d","idempotencyKey":"k","action":"patch","brand":"","iconKey":"tv"})");
}

TEST_F(ProfileOpsTest, ClassificationRefusalOrderAndOverrides) {
  auto m = NewDeviceClassificationModule(inventory);
  struct Case {
    DeviceClassificationApplyRequest req;
    std::string device_id;
    DevicePolicyError want;
  };
  // Refusals in order: missing id, unknown device with its id echoed back, an empty category for
  // set, then an unknown action despite a valid category.
  const Case cases[] = {
      {{.action = "set", .category = "tv"}, "", {"validation_failed", "deviceId is required"}},
      {{.device_id = "mac:00:00:00:00:00:00", .action = "remove"}, "mac:00:00:00:00:00:00",
       {"not_found", "device was not found"}},
      // The category check is the "set" action's own.
      {{.device_id = kLaptop, .action = "set", .category = ""}, kLaptop, {"validation_failed", "invalid device category"}},
      {{.device_id = kLaptop, .action = "remove", .category = "tv"}, kLaptop,
       {"validation_failed", "action must be set or reset"}},
  };
  for (const Case& c : cases) {
    DeviceClassificationResponse r = m->Apply(kCtx, c.req);
    EXPECT_EQ(r.result->device_id, c.device_id);
    EXPECT_EQ(r.result->error, c.want) << c.want.message;
    EXPECT_FALSE(r.result->classification);
  }

  DeviceClassificationResponse r = m->Apply(kCtx, {.device_id = kLaptop, .action = "set", .category = "tv"});
  ASSERT_FALSE(r.result->error) << r.result->error->message;
  EXPECT_TRUE(r.result->changed);
  // Setting a category on the laptop stores a persistent override; setting it again reports no
  // change.
  EXPECT_EQ(Encoded(r.result->override_), R"({"active":true,"category":"tv","scope":"persistent"})");
  EXPECT_FALSE(m->Apply(kCtx, {.device_id = kLaptop, .action = "set", .category = "tv"}).result->changed);
  EXPECT_EQ(m->Get(kCtx, kLaptop).result->classification->category, "tv");

  // A brand-only profile counts as an active override; resetting the
  // category changes nothing.
  ASSERT_FALSE(Profiles()->Apply(kCtx, {.device_id = kPhone, .action = "patch", .brand = "Acme"}).result->error);
  r = m->Get(kCtx, kPhone);
  EXPECT_TRUE(r.result->override_->active);
  EXPECT_EQ(r.result->override_->scope, "boot");
  EXPECT_FALSE(m->Apply(kCtx, {.device_id = kPhone, .action = "reset"}).result->changed);

  // An unknown id comes back with not_found and changed false, and no classification or override
  // fields are encoded.
  EXPECT_EQ(Encoded(m->Get(kCtx, "nope")),
            R"({"result":{"deviceId":"nope","changed":false,"error":{"code":"not_found","message":"device was not found"}}})");
}

TEST_F(ProfileOpsTest, ProfileReplyShape) {
  auto m = Profiles();
  // The alias is left out while the display name is the host name.
  DeviceProfileResponse r = m->Get(kCtx, kLaptop);
  ASSERT_FALSE(r.result->error);
  json::Value v = json::ToValue(r);
  EXPECT_FALSE(v["result"]["profile"].contains("alias"));
  // originalHostname is the lease's hostname.
  EXPECT_EQ(v["result"]["profile"]["originalHostname"], "laptop-1");
  EXPECT_EQ(v["result"]["changed"], false);
  // A Get reply carries no transaction.
  EXPECT_FALSE(v["result"].contains("transaction"));
  ASSERT_FALSE(m->Apply(kCtx, {.device_id = kLaptop, .action = "patch", .alias = "Desk", .brand = "Acme",
                               .category = "computer"})
                   .result->error);
  v = json::ToValue(m->Get(kCtx, kLaptop));
  // After the patch, the profile shows the alias and the manual brand and category, and the
  // classification source becomes manual.
  EXPECT_EQ(v["result"]["profile"]["alias"], "Desk");
  EXPECT_EQ(v["result"]["profile"]["manualBrand"], "Acme");
  EXPECT_EQ(v["result"]["profile"]["manualCategory"], "computer");
  EXPECT_EQ(v["result"]["profile"]["classification"]["source"], "manual");
}

}  // namespace
}  // namespace tl::devices
