// The LAN device model migration over a fake rule list and the real store on
// a temporary directory: the version's bytes, the dispositions, the apply's
// checks in order, the receipt and the roll-backs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "core/sha256.h"
#include "devicepolicy/network_rules.h"
#include "modules/lancontrol/lan_device_migration.h"

namespace tl::lancontrol {
namespace {

using ::testing::ElementsAre;
using tl::testing::ErrorIs;
using tl::testing::IsOk;
using tl::testing::TempDir;

// One background context shared by every call in these tests.
const Context kCtx = Context::Background();

// Builds a network rule with the status "active" and the summary "s" unless the test names others.
devicepolicy::NetworkRule Rule(std::string kind, std::string id, std::string device, std::string status = "active",
                               std::string summary = "s") {
  return {.id = std::move(id),
          .kind = std::move(kind),
          .deviceId = std::move(device),
          .status = std::move(status),
          .summary = std::move(summary)};
}

// The root holds only the dhcp config and the profiles file, so the other migration sources read
// as "missing" in the version.
struct Fixture {
  Fixture() {
    dir.Put("root/etc/config/dhcp", "config dnsmasq\n");
    dir.Put("root/etc/tessalune/device-profiles.json", "{}");
  }
  // A real system store over the temp directory. Its rule source answers with the fixture's
  // current rules at version "rules-v1", or with list_err, and it is read again on each call, so
  // later edits to rules show up.
  std::shared_ptr<lanDeviceMigrationStore> Store() {
    return NewSystemLanDeviceMigrationStore(
        {.rules = [this](const Context&) -> Result<devicepolicy::NetworkRulesResponse> {
           if (list_err) return Fail(*list_err);
           devicepolicy::NetworkRulesResponse out;
           out.result.emplace(devicepolicy::NetworkRulesResult{.rules = rules, .version = "rules-v1"});
           return out;
         },
         .receipt_path = Receipt(),
         .root = dir.file("root")});
  }
  std::string Receipt() const { return dir.file("state/tessalune/lan-device-model-v1.json"); }
  std::string ReceiptText() const { return dir.Read("state/tessalune/lan-device-model-v1.json"); }
  // The plan's version, from a fresh plan.
  std::string Version(LanDeviceMigrationModule& m) {
    Result<LanDeviceMigrationResponse> plan = m.Plan(kCtx);
    EXPECT_THAT(plan, IsOk());
    return plan ? plan->result->plan->version : "";
  }

  TempDir dir;
  std::vector<devicepolicy::NetworkRule> rules;
  std::optional<Error> list_err;
};

// A store whose receipt steps fail when asked; everything else is the
// real one.
class FailingStore final : public lanDeviceMigrationStore {
 public:
  // Receipt steps go through to the real store unless a test sets one of the failure fields below.
  explicit FailingStore(std::shared_ptr<lanDeviceMigrationStore> real) : real_(std::move(real)) {}
  Status Commit(const Context& ctx, const lanDeviceMigrationReceipt& r) override {
    if (commit_err) return Fail(*commit_err);
    // Commits a receipt whose sourceVersion differs from the one asked for, so the apply's
    // read-back check sees a mismatch.
    if (commit_other_version) {
      lanDeviceMigrationReceipt other = r;
      other.sourceVersion = "someone else's";
      return real_->Commit(ctx, other);
    }
    return real_->Commit(ctx, r);
  }
  Result<lanDeviceMigrationSnapshot> Read(const Context& ctx) override { return real_->Read(ctx); }
  Status RestoreReceipt(const Context& ctx, const lanDeviceMigrationReceiptSnapshot& s) override {
    if (restore_err) return Fail(*restore_err);
    return real_->RestoreReceipt(ctx, s);
  }
  Result<lanDeviceMigrationReceiptSnapshot> SnapshotReceipt(const Context& ctx) override {
    if (snapshot_err) return Fail(*snapshot_err);
    return real_->SnapshotReceipt(ctx);
  }
  // Each set error makes its step fail with that error before the real store is reached.
  std::optional<Error> commit_err, restore_err, snapshot_err;
  bool commit_other_version = false;

 private:
  std::shared_ptr<lanDeviceMigrationStore> real_;
};

// The version is the digest of these bytes, written out by hand: items by
// id with "<" escaped and the Chinese text raw, then the source versions in
// byte order (each state of a file: hashed, missing, unreadable).
TEST(LanDeviceMigrationVersion, GoldenBytes) {
  Fixture f;
  // A directory where the firewall file belongs makes it unreadable as a file, giving its "error:"
  // form in the version.
  std::filesystem::create_directories(f.dir.file("root/etc/config/firewall"));  // unreadable as a file
  f.rules = {Rule("static", "static:bbbbbbbbbbbb", "mac:aa:bb:cc:dd:ee:01", "active", "192.168.1.10 · phone"),
             Rule("route", "route:aaaaaaaaaaaa", "", "orphaned", "<旁路由>")};
  Result<lanDeviceMigrationSnapshot> snap = f.Store()->Read(kCtx);
  ASSERT_THAT(snap, IsOk());
  // The firewall entry's error text comes from the platform, so the expected bytes take it from
  // the snapshot.
  const std::string firewall_err = snap->SourceVersions.at("/etc/config/firewall");
  EXPECT_TRUE(firewall_err.starts_with("error:")) << firewall_err;
  // The items are sorted by id, so the route comes before the static rule. An orphaned route
  // targets "route:orphan:<id>" and a static rule "static:<device>". The versions are sorted by
  // key, and "network_rules" sorts after every "/etc" path, since "/" is below "n".
  const std::string text =
      R"({"items":[)"
      R"({"id":"route:aaaaaaaaaaaa","kind":"route","source":"network_rules","target":"route:orphan:route:aaaaaaaaaaaa",)"
      R"("disposition":"adopt","summary":"\u003c旁路由\u003e"},)"
      R"({"id":"static:bbbbbbbbbbbb","kind":"static","source":"network_rules","target":"static:mac:aa:bb:cc:dd:ee:01",)"
      R"("disposition":"adopt","summary":"192.168.1.10 · phone"}],)"
      R"("versions":[["/etc/config/dhcp",")" +
      Sha256Hex("config dnsmasq\n") + R"("],["/etc/config/eqos","missing"],["/etc/config/firewall",")" +
      firewall_err + R"("],["/etc/config/skavel","missing"],["/etc/tessalune/device-profiles.json",")" +
      Sha256Hex("{}") + R"("],["network_rules","rules-v1"]]})";
  LanDeviceMigrationModule m(f.Store());
  EXPECT_EQ(f.Version(m), Sha256Hex(text));

  // Creating skavel moves the version.
  const std::string before = f.Version(m);
  // An empty file turns skavel's entry from "missing" into a hash of the empty content.
  f.dir.Put("root/etc/config/skavel", "");
  EXPECT_NE(f.Version(m), before);
}

TEST(LanDeviceMigrationPlan, Dispositions) {
  Fixture f;
  // Two speed rules share device mac:a and therefore the target "speed:mac:a". The orphaned route
  // gets an orphan target, and the "unsupported" route resolves to route:mac:b but cannot be
  // carried.
  f.rules = {Rule("speed", "speed:222222222222", "mac:a"), Rule("speed", "speed:111111111111", "mac:a"),
             Rule("route", "route:333333333333", "", "orphaned"),
             Rule("route", "route:444444444444", "mac:b", "unsupported")};
  LanDeviceMigrationModule m(f.Store());
  Result<LanDeviceMigrationResponse> reply = m.Plan(kCtx);
  ASSERT_THAT(reply, IsOk());
  EXPECT_FALSE(reply->result->changed);
  EXPECT_FALSE(reply->result->error);
  const LanDeviceMigrationPlan& plan = *reply->result->plan;
  std::vector<std::string> got;
  for (const LanDeviceMigrationItem& i : plan.items) got.push_back(i.id + " " + i.target + " " + i.disposition + " " + i.reason);
  // Items are listed by id; of the two speed rules the lower id adopts and the other is the
  // conflict. Reasons are empty for adopted items.
  EXPECT_THAT(got, ElementsAre("route:333333333333 route:orphan:route:333333333333 adopt ",
                               "route:444444444444 route:mac:b unresolved legacy route target cannot be represented safely",
                               "speed:111111111111 speed:mac:a adopt ",
                               "speed:222222222222 speed:mac:a conflict multiple legacy entries resolve to the same target"));
  EXPECT_EQ(plan.conflictCount, 1);
  EXPECT_EQ(plan.unresolvedCount, 1);
  // One conflict or one unresolved item is enough to block the apply; the plan carries the
  // needs_attention error itself.
  EXPECT_FALSE(plan.canApply);
  EXPECT_EQ(plan.error, (models::DevicePolicyError{"needs_attention",
                                                   "resolve migration conflicts and unknown items before applying"}));
  // Only the file sources are snapshot paths; the rule list's version is not among them.
  EXPECT_THAT(plan.snapshotPaths, ElementsAre("/etc/config/dhcp", "/etc/config/eqos", "/etc/config/firewall",
                                              "/etc/config/skavel", "/etc/tessalune/device-profiles.json"));

  // The sources' failures fail the call.
  f.list_err = Error("device policy module is unavailable");
  // A failing rule source fails the whole plan call, not just the item list.
  EXPECT_THAT(m.Plan(kCtx), ErrorIs("device policy module is unavailable"));
  EXPECT_THAT(LanDeviceMigrationModule(nullptr).Plan(kCtx), ErrorIs("LAN device migration module is unavailable"));
  // A store built without a rule source reports its own unavailability.
  EXPECT_THAT(LanDeviceMigrationModule(NewSystemLanDeviceMigrationStore({})).Plan(kCtx),
              ErrorIs("network rules module is unavailable"));
}

TEST(LanDeviceMigrationApply, ChecksInOrderThenTheReceipt) {
  Fixture f;
  f.rules = {Rule("static", "static:111111111111", "mac:a"), Rule("route", "route:222222222222", "")};
  auto store = std::make_shared<FailingStore>(f.Store());
  LanDeviceMigrationModule m(store);
  const std::string version = f.Version(m);
  struct Case {
    const char* name;
    std::optional<LanDeviceMigrationRequest> req;
    std::string code, message;
  } cases[] = {
      {"no request", std::nullopt, "validation_failed", "expectedVersion is required"},
      {"empty version", LanDeviceMigrationRequest{}, "validation_failed", "expectedVersion is required"},
      {"stale", LanDeviceMigrationRequest{.expectedVersion = "old"}, "conflict",
       "source configuration changed; run migration preview again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LanDeviceMigrationResponse> r = m.Apply(kCtx, c.req ? &*c.req : nullptr);
    ASSERT_THAT(r, IsOk());
    ASSERT_TRUE(r->result->plan) << "every refusal carries the plan";
    EXPECT_FALSE(r->result->changed);
    EXPECT_EQ(r->result->error, (models::DevicePolicyError{c.code, c.message}));
  }
  // The refusals happen before anything touches the receipt, so no state directory is created.
  EXPECT_FALSE(f.dir.Exists("state")) << "nothing written";

  LanDeviceMigrationRequest req{.expectedVersion = version};
  // A failed snapshot of the current receipt comes back as a snapshot_failed result, with the
  // store's text, rather than as a failed call.
  store->snapshot_err = Error("read receipt: Permission denied");
  Result<LanDeviceMigrationResponse> r = m.Apply(kCtx, &req);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->result->error, (models::DevicePolicyError{"snapshot_failed", "read receipt: Permission denied"}));
  store->snapshot_err.reset();

  r = m.Apply(kCtx, &req);
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r->result->changed);
  EXPECT_FALSE(r->result->error);
  // The plan returned with a successful apply already reports the receipt as applied.
  EXPECT_TRUE(r->result->plan->alreadyApplied);
  // Mappings go from each rule id to its target, keyed in sorted order; the source version is the
  // plan's version.
  EXPECT_EQ(f.ReceiptText(), R"({"modelVersion":1,"mode":"adopt_in_place","sourceVersion":")" + version +
                                 R"(","mappings":{"route:222222222222":"route:orphan:route:222222222222",)"
                                 R"("static:111111111111":"static:mac:a"}})");
  // The receipt is private to its owner: 0600 for the file and 0700 for its directory.
  EXPECT_EQ(f.dir.Mode("state/tessalune/lan-device-model-v1.json"), 0600u);
  EXPECT_EQ(f.dir.Mode("state/tessalune"), 0700u);
  for (const auto& e : std::filesystem::directory_iterator(f.dir.file("state/tessalune"))) {
    EXPECT_EQ(e.path().filename(), "lan-device-model-v1.json") << "no temporary file left";
  }

  // The second apply of the same version writes nothing.
  struct stat before {};
  ASSERT_EQ(::stat(f.Receipt().c_str(), &before), 0);
  r = m.Apply(kCtx, &req);
  ASSERT_THAT(r, IsOk());
  EXPECT_FALSE(r->result->changed);
  EXPECT_FALSE(r->result->error);
  EXPECT_TRUE(r->result->plan->alreadyApplied);
  struct stat after {};
  ASSERT_EQ(::stat(f.Receipt().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // A plan that cannot apply answers its own error.
  f.rules.push_back(Rule("static", "static:000000000000", "mac:a"));
  req.expectedVersion = f.Version(m);
  r = m.Apply(kCtx, &req);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->result->error->code, "needs_attention");
  // The apply's error is the plan's own error, not a separate one.
  EXPECT_EQ(r->result->error, r->result->plan->error);
}

TEST(LanDeviceMigrationReceipt, WhichReceiptsCount) {
  Fixture f;
  LanDeviceMigrationModule m(f.Store());
  const std::string version = f.Version(m);
  // A receipt counts only when its model version is 1 and its source version matches the current
  // plan.
  f.dir.Put("state/tessalune/lan-device-model-v1.json",
            R"({"modelVersion":2,"mode":"adopt_in_place","sourceVersion":")" + version + R"(","mappings":{}})");
  Result<LanDeviceMigrationResponse> plan = m.Plan(kCtx);
  ASSERT_THAT(plan, IsOk());
  EXPECT_FALSE(plan->result->plan->alreadyApplied) << "another model version does not count";
  f.dir.Put("state/tessalune/lan-device-model-v1.json",
            R"({"modelVersion":1,"mode":"adopt_in_place","sourceVersion":")" + version + R"(","mappings":{}})");
  plan = m.Plan(kCtx);
  ASSERT_THAT(plan, IsOk());
  EXPECT_TRUE(plan->result->plan->alreadyApplied);
  // With no rules the plan has nothing to resolve, so it can apply as well as being already
  // applied.
  EXPECT_TRUE(plan->result->plan->canApply) << "an empty list can apply";
  f.dir.Put("state/tessalune/lan-device-model-v1.json", "not json");
  // A receipt that does not parse fails the plan call itself.
  EXPECT_FALSE(m.Plan(kCtx));
}

// A failed commit or verification puts the receipt back as it was (removed
// when there was none); a failed restore asks for recovery.
TEST(LanDeviceMigrationApply, RollBacks) {
  struct Case {
    const char* name;
    bool had_receipt;
    std::optional<Error> commit_err;
    bool other_version;
    std::optional<Error> restore_err;
    std::string code, message;
  } cases[] = {
      {"commit fails", false, Error("rename: No space left on device"), false, std::nullopt, "rolled_back",
       "migration apply failed; rename: No space left on device"},
      {"commit and restore fail", true, Error("rename: No space left on device"), false, Error("disk gone"),
       "recovery_required", "migration apply failed; rename: No space left on device; restore failed: disk gone"},
      {"verify sees another version", true, std::nullopt, true, std::nullopt, "rolled_back",
       "migration verification failed"},
      {"verify fails and restore fails", false, std::nullopt, true, Error("disk gone"), "recovery_required",
       "migration verification failed; restore failed: disk gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.rules = {Rule("static", "static:111111111111", "mac:a")};
    // An earlier receipt for another source version, used to show that a rollback restores its
    // exact bytes.
    const std::string old = R"({"modelVersion":1,"mode":"adopt_in_place","sourceVersion":"x","mappings":{}})";
    if (c.had_receipt) f.dir.Put("state/tessalune/lan-device-model-v1.json", old);
    auto store = std::make_shared<FailingStore>(f.Store());
    store->commit_err = c.commit_err;
    store->commit_other_version = c.other_version;
    store->restore_err = c.restore_err;
    LanDeviceMigrationModule m(store);
    LanDeviceMigrationRequest req{.expectedVersion = f.Version(m)};
    Result<LanDeviceMigrationResponse> r = m.Apply(kCtx, &req);
    ASSERT_THAT(r, IsOk());
    EXPECT_FALSE(r->result->changed);
    ASSERT_TRUE(r->result->plan);
    EXPECT_EQ(r->result->error, (models::DevicePolicyError{c.code, c.message}));
    // When the restore itself failed, the receipt's state is left unchecked.
    if (c.restore_err) continue;
    if (c.had_receipt) {
      EXPECT_EQ(f.ReceiptText(), old);
    } else {
      EXPECT_FALSE(f.dir.Exists("state/tessalune/lan-device-model-v1.json"));
    }
  }
}

}  // namespace
}  // namespace tl::lancontrol
