// The bandix-to-native migration against both loopback stand-ins: the rule
// classification, the plan version, apply with its receipt and preference,
// rollback, and the compensation after a failed daemon verify or receipt.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "core/read_file.h"
#include "fakes/ratelimit/fixed_offload.h"
#include "json/record.h"
#include "ratelimit/migration.h"
#include "ratelimit/rate_limit.h"
#include "sandbox/client/host_peer.h"
#include "sandbox/client/sandbox.h"

namespace tl::ratelimit {
namespace {

using tl::testing::TempDir;

// The only time slot the plan converts is every day, all day (00:00 to 23:59, days 1 through 7).
// Rule 4 differs from it by one end minute and rule 5 by a repeated day, and both become
// scheduled_rule_not_supported. Rule 6 lists the same days in reverse order and still converts.
constexpr const char* kWeek = R"("time_slot":{"start":"00:00","end":"23:59","days":[1,2,3,4,5,6,7]})";
// Owned compares each stored owner with this record as parsed JSON, so the key order in the
// daemon's file does not matter.
constexpr const char* kOwn = R"({"product":"tessalune","instance":"local-router"})";
// Every clock reading in Peers adds its nanosecond counter to this fixed base.
const SysTime kNow{std::chrono::seconds(1767225600)};
// Equals kNow counted in nanoseconds (1767225600 s times 10^9). The apply test therefore expects
// the id to come from a reading taken while the counter was still zero.
const std::string kId = "migration-1767225600000000000";

// The id is spliced in unquoted, so callers pass numbers, quoted strings or literals such as 7.0.
// An empty id leaves the key out, which the plan prints as <nil>. extra goes just before the
// closing brace and must start with a comma.
std::string Rule(const std::string& id, const std::string& mac, int64_t up, int64_t down,
                 const std::string& slot = kWeek, const std::string& extra = "") {
  std::string out = "{";
  if (!id.empty()) out += R"("id":)" + id + ",";
  return out + R"("mac":")" + mac + R"(",)" + slot + R"(,"wan_tx_rate_limit":)" + std::to_string(up) +
         R"(,"wan_rx_rate_limit":)" + std::to_string(down) + extra + "}";
}

// Joins already-encoded JSON items with commas inside brackets; an empty vector gives "[]".
std::string List(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
  return "[" + out + "]";
}

// Both peers on one sim directory, the module over them and files of its own.
struct Peers {
  // Both peers share the "sim" subdirectory. Rules, daemon state, scripted answers and the call
  // log all sit in one tree that the helpers below write and read.
  TempDir dir;
  // Start results are kept as Result, so a peer that failed to start shows up in each test's
  // ASSERT rather than during construction.
  Result<sandbox::HostPeer> bandix = sandbox::HostPeer::Start("sim-bandix", dir.file("sim"));
  Result<sandbox::HostPeer> netpolicy = sandbox::HostPeer::Start("sim-netpolicy", dir.file("sim"));
  std::string receipt = dir.file("state/rate-limit-migration-v1.json");
  std::string preference = dir.file("state/rate-limit-provider");
  // Every reading is one nanosecond later, so that each apply has an id of
  // its own (the daemon answers a key it has seen as it did then).
  std::shared_ptr<std::atomic<int64_t>> ticks = std::make_shared<std::atomic<int64_t>>(0);
  // Built from Options() during member initialisation, so it must stay declared after every member
  // that Options reads. Because ticks is a shared pointer, a second module made from Options()
  // later keeps counting from the same value.
  RateLimitMigrationModule module{Options()};

  RateLimitMigrationModule::Options Options() {
    // A peer that failed to start yields a null source provider or an empty native base URL. Each
    // test asserts on the peers before relying on either.
    return {.bandix = bandix ? NewBandixRateLimitProvider(bandix->base_url()) : nullptr,
            .native = std::make_shared<nativeRateLimitProvider>(netpolicy ? netpolicy->base_url() : "", nullptr,
                                                                std::make_shared<FixedOffload>(), Clock()),
            .preference_path = preference,
            .receipt_path = receipt,
            .clock = Clock([t = ticks] { return kNow + std::chrono::nanoseconds((*t)++); }, nullptr)};
  }
  // Replaces the whole rule list that the bandix peer serves to Plan.
  void Rules(const std::vector<std::string>& rules) const { dir.Put("sim/bandix/rules.json", List(rules)); }
  // Rewrites the daemon's entire state file with schemaVersion 1, the given revision and the given
  // policies; the call log is left untouched.
  void Daemon(uint64_t revision, const std::vector<std::string>& policies) const {
    dir.Put("sim/netpolicy/state.json",
            R"({"schemaVersion":1,"revision":)" + std::to_string(revision) + R"(,"policies":)" + List(policies) + "}");
  }
  // Places a scripted answer for one netpolicy-api endpoint, named like health.status,
  // verify.queue or plan.body.
  void Switch(const std::string& file, const std::string& text) const {
    dir.Put("sim/answers/netpolicy-api/" + file, text);
  }
  // This system's policies on the daemon as {device value, rateLimit, quota}.
  nlohmann::json Owned() const {
    // Reads the daemon's stored state straight from disk rather than through the module, so it
    // shows what was actually committed.
    auto state = nlohmann::json::parse(*ReadFile(dir.file("sim/netpolicy/state.json")));
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : state["policies"]) {
      if (p["owner"] != nlohmann::json::parse(kOwn)) continue;
      // value() turns a missing rateLimit or quota into JSON null, so a quota-only policy compares
      // as [mac, null, quota].
      out.push_back({p["device"]["value"], p.value("rateLimit", nlohmann::json()), p.value("quota", nlohmann::json())});
    }
    return out;
  }
  // The daemon requests since the last call, as "METHOD path".
  std::vector<std::string> DaemonCalls() const {
    std::vector<std::string> out;
    auto calls = sandbox::ReadCallLog(dir.file("sim/rec/calls.jsonl"));
    EXPECT_TRUE(calls);
    // Deleting the log after reading means each call returns only requests made since the previous
    // one. Tests call it without using the result just to discard earlier traffic.
    std::filesystem::remove(dir.file("sim/rec/calls.jsonl"));
    for (const auto& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
      // Keeps only daemon requests; traffic to the source peer is dropped.
      if (c.tool == "netpolicy-api") out.push_back(sandbox::ArgLine(c));
    }
    return out;
  }
  RateLimitMigrationPlan Plan() {
    auto r = module.Plan(Context::Background());
    // A failed plan request, or one that carries no plan, is recorded as a test failure and an
    // empty plan is returned so the test can go on.
    EXPECT_TRUE(r && r->result && r->result->plan);
    return r && r->result && r->result->plan ? *r->result->plan : RateLimitMigrationPlan{};
  }
  RateLimitMigrationResult Apply(const RateLimitMigrationPlan& plan) {
    // Sends the plan's own version as expectedVersion, so a mismatch only arises when a test edits
    // the plan after planning. The result is dereferenced, so every Apply here is expected to
    // return a result even when it reports an error.
    return *module.Apply(Context::Background(), {.expectedVersion = plan.version, .plan = plan}).result;
  }
  RateLimitMigrationResult Rollback(const std::string& id) {
    // Like Apply, expects a result on every outcome, with errors carried inside it.
    return *module.Rollback(Context::Background(), {.migrationId = id}).result;
  }
};

std::string Encoded(const json::Value& v) { return *json::Encode(v); }

TEST(MigrationPlan, ClassifiesEveryRuleInOrder) {
  Peers p;
  ASSERT_TRUE(p.bandix) << p.bandix.error().text();
  // 2^60 - 1 bytes per second is the largest accepted rate; rule 1234567 uses 2^60 and is reported
  // as rate_limit_overflow.
  const std::string max = "1152921504606846975";
  p.Rules({
      Rule("9", "AA:BB:CC:DD:EE:09", 125001, 0),
      Rule("10", "aa:bb:cc:dd:ee:09x", 1, 1),  // does not normalise
      Rule("\"x\"", "aa:bb:cc:dd:ee:ff", 1, 1),
      Rule("2", "AA-BB-CC-DD-EE-FF", 1, 1),  // the same device in another spelling
      Rule("3", "aa:bb:cc:dd:ee:03", 1, 1, kWeek, R"(,"zone":"lan","note":"x")"),
      Rule("4", "aa:bb:cc:dd:ee:04", 1, 1, R"("time_slot":{"start":"00:00","end":"23:58","days":[1,2,3,4,5,6,7]})"),
      Rule("5", "aa:bb:cc:dd:ee:05", 1, 1, R"("time_slot":{"start":"00:00","end":"23:59","days":[1,2,3,4,5,6,6]})"),
      Rule("6", "aa:bb:cc:dd:ee:06", 0, 1, R"("time_slot":{"start":"00:00","end":"23:59","days":[7,6,5,4,3,2,1]})"),
      Rule("1000000", "aa:bb:cc:dd:ee:07", -1, 5),
      Rule("1234567", "aa:bb:cc:dd:ee:08", 1, 1152921504606846976),
      Rule("", "aa:bb:cc:dd:ee:0a", 1152921504606846975, 0),
      Rule("7.0", "aa:bb:cc:dd:ee:0b", 0, 0),
  });
  // Only the source peer is involved; no daemon state is set for this plan.
  RateLimitMigrationPlan plan = p.Plan();
  std::vector<std::string> got;
  for (const RateLimitMigrationItem& i : plan.items) {
    got.push_back(i.id + " " + i.mac + " " + i.disposition + " " + i.reason);
  }
  // Items come out sorted by normalised MAC, with the empty MAC of the invalid rule first and ties
  // broken by id ("2" before "x"). Ids print in number form: 1000000 as 1e+06, 7.0 as 7, a quoted
  // id without quotes, a missing one as <nil>. Unknown field names are listed sorted (note,zone).
  EXPECT_EQ(got, (std::vector<std::string>{
                     "10  unsupported invalid_mac",
                     "3 AA:BB:CC:DD:EE:03 unsupported unknown_fields:note,zone",
                     "4 AA:BB:CC:DD:EE:04 unsupported scheduled_rule_not_supported",
                     "5 AA:BB:CC:DD:EE:05 unsupported scheduled_rule_not_supported",
                     "6 AA:BB:CC:DD:EE:06 convert ",
                     "1e+06 AA:BB:CC:DD:EE:07 unsupported invalid_rate_limit",
                     "1.234567e+06 AA:BB:CC:DD:EE:08 unsupported rate_limit_overflow",
                     "9 AA:BB:CC:DD:EE:09 convert ",
                     "<nil> AA:BB:CC:DD:EE:0A convert ",
                     "7 AA:BB:CC:DD:EE:0B unsupported empty_rate_limit",
                     "2 AA:BB:CC:DD:EE:FF conflict duplicate_device_rule",
                     "x AA:BB:CC:DD:EE:FF conflict duplicate_device_rule",
                 }));
  // 3 + 2 + 7 accounts for all 12 rules, one item each. Any conflict or unsupported item makes
  // canApply false.
  EXPECT_EQ(plan.convertibleCount, 3);
  EXPECT_EQ(plan.conflictCount, 2);
  EXPECT_EQ(plan.unsupportedCount, 7);
  EXPECT_FALSE(plan.canApply);
  // The version is a function of the items alone.
  EXPECT_EQ(plan.version, migrationPlanVersion(plan.items));

  // Upload 0 with download 1 converts without upload bits; 125001 B/s is
  // 1000008 bit/s and 2 Mbit/s; the 2^60 - 1 bound itself passes.
  EXPECT_EQ(Encoded(json::ToValue(plan.items[4])),
            R"({"id":"6","mac":"AA:BB:CC:DD:EE:06","disposition":"convert","uploadBytesPerSecond":0,)"
            R"("downloadBytesPerSecond":1,"downloadBitsPerSecond":8,"desired":{"enabled":true,"uploadSpeed":0,"downloadSpeed":1}})");
  // items[7] is rule 9: 125001 B/s times 8 is 1000008 bit/s, just over 1 Mbit/s, so the desired
  // upload rounds up to 2.
  EXPECT_EQ(plan.items[7].uploadBitsPerSecond, 1000008);
  EXPECT_EQ(plan.items[7].desired->upload_speed, 2);
  // items[8] is the id-less rule at the bound. (2^60 - 1) * 8 stays below 2^63, so the bit rate
  // fits a signed 64-bit value.
  EXPECT_EQ(plan.items[8].uploadBitsPerSecond, std::stoll(max) * 8);
  // An unsupported item keeps its raw byte rates but has no bit rates and no desired policy. Its
  // mac is empty when the address does not normalise.
  EXPECT_EQ(Encoded(json::ToValue(plan.items[0])),
            R"({"id":"10","mac":"","disposition":"unsupported","reason":"invalid_mac","uploadBytesPerSecond":1,"downloadBytesPerSecond":1})");
  // The encoded plan keeps a fixed key order, which the test checks by walking the object.
  json::Value whole = json::ToValue(plan);
  std::vector<std::string> keys;
  for (auto it = whole.begin(); it != whole.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "source", "target", "canApply", "items", "convertibleCount",
                                            "unsupportedCount", "conflictCount", "requiredActions"}));
  // These manual steps are part of every encoded plan here, even though this plan cannot be
  // applied.
  EXPECT_EQ(Encoded(whole["requiredActions"]),
            R"(["stop_bandix_on_target_interface","start_tessalune_netpolicy","confirm_apply"])");
}

TEST(MigrationPlan, VersionsIdsAndSourceFailure) {
  // An empty item list hashes to a fixed version. The same value is expected below for "items":
  // null and for the empty-plan apply.
  EXPECT_EQ(migrationPlanVersion({}), "4f53cda18c2baa0c0354bb5f");
  RateLimitMigrationItem item{.id = "7",
                              .mac = "AA:BB:CC:DD:EE:01",
                              .disposition = "convert",
                              .uploadBytesPerSecond = 1250000,
                              .downloadBytesPerSecond = 6250000,
                              .uploadBitsPerSecond = 10000000,
                              .downloadBitsPerSecond = 50000000,
                              .desired = models::DeviceSpeedPolicy{.enabled = true, .upload_speed = 10, .download_speed = 50}};
  EXPECT_EQ(migrationPlanVersion({item}), "0ce8ef4e3aa3f3a8e6fd0426");
  // A plan sent back with "items": null hashes like [].
  RateLimitMigrationPlan back;
  // json::Read accepts null for items and leaves the vector empty.
  ASSERT_TRUE(json::Read(*json::Parse(R"({"items":null})"), back, ""));
  EXPECT_EQ(migrationPlanVersion(back.items), "4f53cda18c2baa0c0354bb5f");

  // Each raw id text maps to its printed form: integers up to 999999 print as written, 1000000
  // becomes 1e+06, quoted text loses its quotes, empty and null both print as <nil>, and true
  // stays true.
  for (auto [raw, want] : std::vector<std::pair<std::string, std::string>>{
           {"7", "7"}, {"999999", "999999"}, {"1000000", "1e+06"}, {"1234567", "1.234567e+06"}, {"7.5", "7.5"},
           {"0.00001", "1e-05"}, {"-3", "-3"}, {"\"abc\"", "abc"}, {"", "<nil>"}, {"null", "<nil>"}, {"true", "true"}}) {
    EXPECT_EQ(migrationItemID(raw), want) << raw;
  }

  Peers p;
  ASSERT_TRUE(p.bandix);
  // With the source status endpoint answering 503, Plan still succeeds as a call. Its result
  // carries source_unavailable with the status in the message and changed false.
  p.dir.Put("sim/answers/bandix-api/GET.status", "503");
  auto r = p.module.Plan(Context::Background());
  ASSERT_TRUE(r);
  EXPECT_EQ(Encoded(json::ToValue(*r)),
            R"({"result":{"changed":false,"error":{"code":"source_unavailable","message":"bandix_status_503"}}})");
  // A module built from default options has no source provider, and Plan fails as a call rather
  // than returning an error inside a result.
  RateLimitMigrationModule none({});
  EXPECT_FALSE(none.Plan(Context::Background()));
}

TEST(MigrationApply, ConvertsWritesTheReceiptAndRollsBack) {
  Peers p;
  ASSERT_TRUE(p.bandix && p.netpolicy);
  p.Rules({Rule("7", "aa:bb:cc:dd:ee:01", 1250000, 6250000)});
  // This system's quota-only policy for a different device; rollback must bring it back unchanged.
  const std::string old_own = R"({"id":"o1","owner":)" + std::string(kOwn) +
                              R"(,"device":{"kind":"mac","value":"AA:BB:CC:DD:EE:09"},"quota":{"monthlyBytes":1000},"state":"effective"})";
  // A policy of another owner for the MAC being migrated. Owned filters it out, so the before and
  // after comparisons cover only this system's set.
  const std::string other = R"({"id":"x1","owner":{"product":"other","instance":"a"},"device":{"kind":"mac","value":"AA:BB:CC:DD:EE:01"},"state":"effective"})";
  p.Daemon(3, {old_own, other});
  // The receipt records this preference as previousProvider, and rollback writes it back.
  p.dir.Put("state/rate-limit-provider", "bandix\n");
  const nlohmann::json before = p.Owned();

  RateLimitMigrationPlan plan = p.Plan();
  // Matches the hand-built single item in VersionsIdsAndSourceFailure. 1250000 B/s up and 6250000
  // B/s down convert to the same 10 and 50 Mbit/s fields.
  EXPECT_EQ(plan.version, "0ce8ef4e3aa3f3a8e6fd0426");
  ASSERT_TRUE(plan.canApply);
  // Discards the requests made while planning.
  p.DaemonCalls();

  RateLimitMigrationResult r = p.Apply(plan);
  EXPECT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.migrationId, kId);
  // Apply replaces the whole owned set. The old quota-only policy for :09 is gone, and only the
  // converted rate limit remains, without a quota.
  EXPECT_EQ(p.Owned(), nlohmann::json::parse(
                           R"([["AA:BB:CC:DD:EE:01",{"enabled":true,"uploadBitsPerSecond":10000000,"downloadBitsPerSecond":50000000},null]])"));
  EXPECT_EQ(*ReadFile(p.preference), "tessalune-native\n");

  const std::string receipt = *ReadFile(p.receipt);
  // The receipt is written with owner-only read and write permission.
  EXPECT_EQ(p.dir.Mode("state/rate-limit-migration-v1.json"), 0600u);
  // The receipt is pretty-printed with two-space indents and a fixed key order, so its text is
  // checked at both ends as well as by keys.
  EXPECT_TRUE(receipt.starts_with("{\n  \"schemaVersion\": 1,\n  \"migrationId\": \"" + kId +
                                  "\",\n  \"createdAt\": \"2026-01-01T00:00:00Z\",\n  \"sourcePlan\": {\n    \"version\": "
                                  "\"0ce8ef4e3aa3f3a8e6fd0426\",\n"))
      << receipt;
  EXPECT_TRUE(receipt.ends_with("\n  \"rolledBack\": false\n}")) << receipt;
  auto doc = nlohmann::ordered_json::parse(receipt);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "migrationId", "createdAt", "sourcePlan", "previousProvider",
                                            "previousSnapshot", "committedSnapshot", "rolledBack"}));
  EXPECT_EQ(doc["previousProvider"], "bandix");
  // previousSnapshot is the daemon state read before the write (revision 3); committedSnapshot is
  // the state after it (revision 4).
  EXPECT_EQ(doc["previousSnapshot"]["revision"], 3);
  EXPECT_EQ(doc["committedSnapshot"]["revision"], 4);

  // An older id is no match; the right one puts the quota policy and the
  // provider back; a second rollback asks the daemon nothing.
  p.DaemonCalls();
  // A non-matching id is refused as conflict, yet the result still reports the receipt's own id
  // and plan.
  RateLimitMigrationResult old = p.Rollback("migration-1");
  ASSERT_TRUE(old.error);
  EXPECT_EQ(old.error->code, "conflict");
  EXPECT_EQ(old.error->message, "migration receipt does not match");
  EXPECT_EQ(old.migrationId, kId);
  EXPECT_TRUE(old.plan);

  RateLimitMigrationResult back = p.Rollback(kId);
  EXPECT_FALSE(back.error) << back.error->message;
  EXPECT_TRUE(back.rolledBack);
  EXPECT_FALSE(back.changed);
  // Rollback writes back the own policies from the previous snapshot: the quota-only :09 returns
  // and the converted :01 goes.
  EXPECT_EQ(p.Owned(), before);
  EXPECT_EQ(*ReadFile(p.preference), "bandix\n");
  // The receipt is kept but marked rolled back; that mark is what lets the next rollback skip the
  // daemon.
  EXPECT_TRUE(ReadFile(p.receipt)->ends_with("\n  \"rolledBack\": true\n}"));
  p.DaemonCalls();

  RateLimitMigrationResult again = p.Rollback(kId);
  EXPECT_FALSE(again.error);
  EXPECT_TRUE(again.rolledBack);
  // The first "changed" key in the encoding is the one set to false, so the repeat reports no
  // change.
  EXPECT_EQ(Encoded(json::ToValue(again)).find("\"changed\":false"), Encoded(json::ToValue(again)).find("\"changed\""));
  EXPECT_EQ(p.DaemonCalls(), std::vector<std::string>{});

  // A receipt with schemaVersion 2 is refused as snapshot_failed before any plan is taken from it,
  // so v2.plan stays empty.
  p.dir.Put("state/rate-limit-migration-v1.json", R"({"schemaVersion":2,"migrationId":")" + kId + R"("})");
  RateLimitMigrationResult v2 = p.Rollback(kId);
  ASSERT_TRUE(v2.error);
  EXPECT_EQ(v2.error->code, "snapshot_failed");
  EXPECT_EQ(v2.error->message, "unsupported migration receipt version");
  EXPECT_FALSE(v2.plan);
}

TEST(MigrationApply, EmptyPlanRemovesOwnPoliciesAndSwitches) {
  Peers p;
  ASSERT_TRUE(p.bandix && p.netpolicy);
  // One own quota-only policy and no source rules, so the plan has no items.
  p.Daemon(1, {R"({"id":"o1","owner":)" + std::string(kOwn) +
               R"(,"device":{"kind":"mac","value":"AA:BB:CC:DD:EE:09"},"quota":{"monthlyBytes":1},"state":"effective"})"});
  RateLimitMigrationPlan plan = p.Plan();
  EXPECT_EQ(plan.version, "4f53cda18c2baa0c0354bb5f");
  // The switch waits while a settings apply holds the provider change.
  std::unique_lock change(rateLimitProviderChangeMutex());
  // Apply runs on another thread because this thread holds the provider-change lock; it must still
  // be pending after 100 ms and finish once the lock is released.
  auto pending = std::async(std::launch::async, [&] { return p.Apply(plan); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  change.unlock();
  RateLimitMigrationResult r = pending.get();
  EXPECT_TRUE(r.changed);
  // Applying an empty plan removes every own policy, the quota-only one included.
  EXPECT_EQ(p.Owned(), nlohmann::json::array());
  EXPECT_EQ(*ReadFile(p.preference), "tessalune-native\n");
  // With no preference file present, the receipt records "eqos" as the previous provider.
  EXPECT_EQ(nlohmann::json::parse(*ReadFile(p.receipt))["previousProvider"], "eqos");
}

TEST(MigrationApply, Refusals) {
  Peers p;
  ASSERT_TRUE(p.bandix && p.netpolicy);
  p.Rules({Rule("7", "aa:bb:cc:dd:ee:01", 1250000, 6250000)});
  RateLimitMigrationPlan plan = p.Plan();

  // An empty expectedVersion is rejected as validation_failed, even though the plan itself is
  // present.
  RateLimitMigrationResult none = *p.module.Apply(Context::Background(), {.expectedVersion = "", .plan = plan}).result;
  EXPECT_EQ(Encoded(json::ToValue(none)),
            R"({"changed":false,"error":{"code":"validation_failed","message":"migration plan and expectedVersion are required"}})");

  // After this edit the submitted item no longer matches the plan's version. Apply refuses with
  // conflict and hands back exactly the plan it was given.
  RateLimitMigrationPlan changed = plan;
  changed.items[0].uploadBytesPerSecond = 1;
  RateLimitMigrationResult conflict = p.Apply(changed);
  EXPECT_EQ(conflict.error->code, "conflict");
  EXPECT_EQ(conflict.error->message, "migration preview changed; scan Bandix again");
  EXPECT_EQ(Encoded(json::ToValue(conflict.plan)), Encoded(json::ToValue(changed)));

  // Two spellings of one MAC give two conflict items, so a fresh plan of these rules cannot be
  // applied and Apply answers needs_attention.
  p.Rules({Rule("1", "aa:bb:cc:dd:ee:01", 1, 1), Rule("2", "AA-BB-CC-DD-EE-01", 1, 1)});
  RateLimitMigrationResult attention = p.Apply(p.Plan());
  EXPECT_EQ(attention.error->code, "needs_attention");
  EXPECT_EQ(attention.error->message, "resolve unsupported or conflicting Bandix rules first");

  // With the daemon's health endpoint failing, Apply stops with target_unavailable and never
  // writes the preference file.
  p.Switch("health.status", "500");
  RateLimitMigrationResult down = p.Apply(plan);
  EXPECT_EQ(down.error->code, "target_unavailable");
  EXPECT_TRUE(down.error->message.starts_with("stop Bandix, start Tessalune NetPolicy, then retry: netpolicy_"))
      << down.error->message;
  EXPECT_FALSE(std::filesystem::exists(p.preference));
}

TEST(MigrationApply, FailedVerifyAndReceiptPutThePreviousSetBack) {
  Peers p;
  ASSERT_TRUE(p.bandix && p.netpolicy);
  p.Rules({Rule("7", "aa:bb:cc:dd:ee:01", 1250000, 6250000)});
  // This own policy has both a rate limit and a quota, so the restore check covers both fields.
  const std::string own = R"({"id":"o1","owner":)" + std::string(kOwn) +
                          R"(,"device":{"kind":"mac","value":"AA:BB:CC:DD:EE:09"},"rateLimit":{"enabled":true,)"
                          R"("uploadBitsPerSecond":8,"downloadBitsPerSecond":8},"quota":{"monthlyBytes":7},"state":"effective"})";
  p.Daemon(5, {own});
  const nlohmann::json before = p.Owned();
  RateLimitMigrationPlan plan = p.Plan();

  // Verify fails once: the compensation's own verify passes.
  p.Switch("verify.queue", "500\n");
  // With one scripted verify failure queued, the apply's verify fails and the compensating write's
  // verify then passes.
  RateLimitMigrationResult once = p.Apply(plan);
  ASSERT_TRUE(once.error);
  EXPECT_EQ(once.error->code, "target_apply_failed");
  EXPECT_TRUE(once.error->message.starts_with("netpolicy_verification_failed: ")) << once.error->message;
  // The error keeps the verify failure and appends that the earlier own set was restored. Neither
  // the preference nor the receipt is written.
  EXPECT_TRUE(once.error->message.ends_with("; original native state restored")) << once.error->message;
  EXPECT_EQ(p.Owned(), before);
  EXPECT_FALSE(std::filesystem::exists(p.preference));
  EXPECT_FALSE(std::filesystem::exists(p.receipt));

  // Verify keeps failing: the compensation fails too.
  p.Switch("verify.status", "500");
  // The status file makes every verify fail, so the compensation fails too. The code becomes
  // recovery_required, and the message carries both failures.
  RateLimitMigrationResult always = p.Apply(plan);
  ASSERT_TRUE(always.error);
  EXPECT_EQ(always.error->code, "recovery_required");
  EXPECT_NE(always.error->message.find("; rollback failed: netpolicy_verification_failed: "), std::string::npos)
      << always.error->message;
  EXPECT_FALSE(std::filesystem::exists(p.preference));
  EXPECT_FALSE(std::filesystem::exists(p.receipt));
  // Removing the status file lets later verifies pass again.
  std::filesystem::remove(p.dir.file("sim/answers/netpolicy-api/verify.status"));

  // The receipt cannot be written (its directory is a file): the preference
  // goes back first, then the daemon's previous set.
  p.Daemon(9, {own});
  // Resets the daemon to the original own set, because the failed compensation left the converted
  // set stored.
  RateLimitMigrationModule::Options o = p.Options();
  // Put creates "blocker" as a regular file, so no path beneath it can be created and the receipt
  // write fails after the daemon write.
  o.receipt_path = p.dir.Put("blocker", "") + "/receipt.json";
  RateLimitMigrationModule blocked(o);
  // The preference must read eqos again afterwards, showing it was switched and then put back.
  p.dir.Put("state/rate-limit-provider", "eqos\n");
  RateLimitMigrationResult audit = *blocked.Apply(Context::Background(), {.expectedVersion = plan.version, .plan = plan}).result;
  ASSERT_TRUE(audit.error);
  // rolled_back marks a receipt failure whose restoration succeeded, unlike the
  // target_apply_failed code of the verify case.
  EXPECT_EQ(audit.error->code, "rolled_back");
  EXPECT_TRUE(audit.error->message.starts_with("audit receipt failed: ")) << audit.error->message;
  EXPECT_TRUE(audit.error->message.ends_with("; original native state restored"));
  EXPECT_EQ(*ReadFile(p.preference), "eqos\n");
  // Owned ignores the revision, so the restored set equals before even though the daemon started
  // this step at revision 9.
  EXPECT_EQ(p.Owned(), before);
}

}  // namespace
}  // namespace tl::ratelimit
