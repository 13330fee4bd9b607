// Policy effects over a temporary effects file and lease file whose
// modification times the tests set to the nanosecond.
#include "devicepolicy/policy_effect.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "common/temp_dir.h"
#include "common/time_at.h"
#include "core/timefmt.h"
#include "fakes/core/fake_clock.h"
#include "json/json.h"
#include "json/record.h"

namespace tl::devicepolicy {
namespace {

constexpr const char* kDevice = "mac:AA:BB:CC:00:11:22";
// MAC handed to the lease observer. It is compared against lease lines regardless of case or
// separator, unlike the store key above.
constexpr const char* kEffectMAC = "AA:BB:CC:00:11:22";

using tl::testing::At;

// Sets both access and modification time of the file at path to t, down to the nanosecond. The
// total nanoseconds are split into seconds and remainder; for example 1.5 s gives tv_sec 1 and
// tv_nsec 500000000. A failing utimensat aborts only this helper via ASSERT_EQ, and the calling
// test is still marked failed.
void SetMTime(const std::string& path, SysTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ns / 1'000'000'000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

// An observer that does something (a concurrent apply) while it looks.
class HookedObserver final : public policyLeaseObserver {
 public:
  // Runs inside Observe, after Resolve has read the stored record and before it decides whether to
  // write back. This lets a test change the store mid-Resolve.
  std::function<void()> during;
  // Always reports a readable lease source with no matching lease. For a server_applied record,
  // Resolve turns that into pending_renewal.
  Result<leaseObservation> Observe(const Context&, std::string_view, SysTime) override {
    if (during) during();
    return leaseObservation{.source_available = true, .observed = false, .observed_at = {}};
  }
};

class PolicyEffectTest : public ::testing::Test {
 protected:
  // The clock starts at 08:00:01.5Z, which every RecordApplied in this fixture stamps as its apply
  // time. The store and the lease observer both use files in the same temporary directory.
  PolicyEffectTest()
      : clock_(At("2026-01-05T08:00:01.5Z")),
        store_(std::make_shared<jsonPolicyEffectStore>(dir_.file("effects.json"))),
        module_(store_, std::make_shared<dnsmasqLeaseObserver>(dir_.file("dhcp.leases")), clock_.clock()) {}

  // Shorthand for Resolve with target "self", version "v-now" and no address policy. Tests here
  // vary only the stored record and the lease file.
  PolicyEffect Resolve() { return module_.Resolve(ctx_, kDevice, kEffectMAC, "self", "v-now", std::nullopt); }
  std::string File() { return dir_.Read("effects.json"); }
  // The observer compares the lease file's modification time against the apply time. So each test
  // pins that time explicitly instead of relying on when the write happened.
  void Leases(const std::string& text, SysTime mtime) {
    dir_.Put("dhcp.leases", text);
    SetMTime(dir_.file("dhcp.leases"), mtime);
  }
  // Exact JSON text of an effect, so whole answers can be compared field by field, including
  // absent fields. Encoding failure throws through value().
  static std::string Encoded(const PolicyEffect& e) { return json::Encode(json::ToValue(e)).value(); }

  // Must stay declared before store_ and module_, since their initializers call dir_.file().
  tl::testing::TempDir dir_;
  tl::testing::FakeClock clock_;
  std::shared_ptr<jsonPolicyEffectStore> store_;
  PolicyEffectModule module_;
  Context ctx_ = Context::Background();
};

TEST_F(PolicyEffectTest, RecordsAndFallbacksHaveTheirExactForm) {
  // No file yet: made up, never stored.
  EXPECT_EQ(Encoded(module_.Resolve(ctx_, kDevice, kEffectMAC, "default", "v0",
                                    DeviceAddressPolicy{.enabled = true, .assigned_ip = "192.168.100.20"})),
            R"({"desired":{"targetId":"default","static":{"enabled":true,"assignedIP":"192.168.100.20","bindIP":false}},)"
            R"("applied":{"targetId":"default","configVersion":"v0","state":"server_configuration_observed"},)"
            R"("observed":{"state":"unverifiable","reason":"no_apply_observation"},"needsAttention":false})");
  // Resolve only synthesizes an answer when no record exists; it creates no store file.
  EXPECT_FALSE(dir_.Exists("effects.json"));

  // Stamped with the fake clock, so both updatedAt and appliedAt are 08:00:01.5Z. The initial
  // observation is pending_renewal.
  ASSERT_TRUE(module_.RecordApplied(ctx_, kDevice, "self", "v1", std::nullopt));
  EXPECT_EQ(File(),
            R"({"schemaVersion":1,"records":{"mac:AA:BB:CC:00:11:22":{"effect":{)"
            R"("desired":{"targetId":"self","static":{"enabled":false,"bindIP":false},"updatedAt":"2026-01-05T08:00:01.5Z"},)"
            R"("applied":{"targetId":"self","configVersion":"v1","state":"server_applied","appliedAt":"2026-01-05T08:00:01.5Z"},)"
            R"("observed":{"state":"pending_renewal","reason":"device_renewal_required","source":"dnsmasq_lease"},)"
            R"("needsAttention":false}}}})");

  // A failure replaces the whole record; it stays as it is on read.
  clock_.Advance(std::chrono::seconds(1));
  // One second later, so updatedAt becomes 08:00:02.5Z. The failed record has no appliedAt and
  // carries attention.
  ASSERT_TRUE(module_.RecordFailure(ctx_, kDevice, "upstream", "self", "v2",
                                    DeviceAddressPolicy{.enabled = true, .hostname = "pc"}, "server_apply_failed"));
  const std::string failed =
      R"({"desired":{"targetId":"upstream","static":{"enabled":true,"bindIP":false,"hostname":"pc"},"updatedAt":"2026-01-05T08:00:02.5Z"},)"
      R"("applied":{"targetId":"self","configVersion":"v2","state":"apply_failed"},)"
      R"("observed":{"state":"failed","reason":"server_apply_failed"},)"
      R"("needsAttention":true,"attentionReason":"network_policy_apply_failed"})";
  EXPECT_EQ(File(), R"({"schemaVersion":1,"records":{"mac:AA:BB:CC:00:11:22":{"effect":)" + failed + "}}}");
  // A matching lease newer than every timestamp in the record still leaves the failed record
  // unchanged, both in the answer and in the file.
  Leases("1767600000 aa:bb:cc:00:11:22 192.168.100.20 pc *\n", At("2026-01-05T09:00:00Z"));
  EXPECT_EQ(Encoded(Resolve()), failed);

  // The key is the id as given: another spelling is another device.
  EXPECT_EQ(Resolve().applied->state, "apply_failed");
  // Lowercase hex in the key misses the stored uppercase record, so this device has no apply
  // observation.
  EXPECT_EQ(module_.Resolve(ctx_, "mac:aa:bb:cc:00:11:22", kEffectMAC, "self", "v", std::nullopt).observed->reason,
            "no_apply_observation");
}

// The stored record after each read, and what the read answers. Only a
// changed state:reason is written back.
TEST_F(PolicyEffectTest, ReadsMoveTheObservationAlong) {
  // The apply time is 08:00:01.5Z. Each lease mtime below is chosen relative to it.
  ASSERT_TRUE(module_.RecordApplied(ctx_, kDevice, "self", "v1", std::nullopt));
  const std::string applied = File();
  const SysTime apply = At("2026-01-05T08:00:01.5Z");

  // A lease file written before the apply (earlier in the same second): the
  // answer wants attention, the file keeps what RecordApplied wrote.
  Leases("1767600000 AA:BB:CC:00:11:22 192.168.100.20 pc *\n", At("2026-01-05T08:00:01.499999999Z"));
  // Mtime 08:00:01.499999999Z is 1 ns before the apply, so the lease does not count. The result is
  // still pending_renewal, now with attention. Since state:reason is unchanged, nothing is
  // written.
  PolicyEffect e = Resolve();
  EXPECT_EQ(e.observed->state, "pending_renewal");
  EXPECT_TRUE(e.needs_attention);
  EXPECT_EQ(e.attention_reason, "waiting_for_device_renewal");
  EXPECT_EQ(File(), applied);

  // No lease file: unverifiable without attention, stored.
  ASSERT_EQ(::unlink(dir_.file("dhcp.leases").c_str()), 0);
  // The observer reports the source missing rather than failing. The state changes to
  // unverifiable, so this one is stored.
  e = Resolve();
  EXPECT_EQ(e.observed, (ObservedNetworkEffect{"unverifiable", "lease_source_unavailable", "dnsmasq_lease", ""}));
  EXPECT_FALSE(e.needs_attention);
  EXPECT_NE(File().find(R"("observed":{"state":"unverifiable","reason":"lease_source_unavailable")"), std::string::npos);

  // An unreadable lease file (a line over 64 KiB): an observation error.
  Leases(std::string(70 * 1024, 'x') + "\n", apply);
  // The oversized line makes reading fail. That becomes observation_error with attention.
  e = Resolve();
  EXPECT_EQ(e.observed->state, "observation_error");
  EXPECT_EQ(e.observed->reason, "lease_read_failed");
  EXPECT_EQ(e.attention_reason, "observation_failed");

  // Rewritten in the same second as the apply, after it, with the MAC in
  // another notation: seen, stored with the file's time, final.
  Leases("1767600000 11:22:33:44:55:66 192.168.100.30 other *\n"
         "1767600000 aa-bb-cc-00-11-22 192.168.100.20 pc *\n",
         At("2026-01-05T08:00:01.7Z"));
  // Mtime 08:00:01.7Z is 0.2 s after the apply. The lowercase dashed MAC on the second line
  // matches, and observed_at is the file's mtime, not the clock.
  e = Resolve();
  EXPECT_EQ(e.observed, (ObservedNetworkEffect{"lease_observed_unverifiable", "terminal_gateway_and_dns_unverifiable",
                                               "dnsmasq_lease", "2026-01-05T08:00:01.7Z"}));
  EXPECT_FALSE(e.needs_attention);
  // Unlike the pending case, this observation was written back exactly as answered.
  Result<StoredPolicyEffect> stored = store_->Read(ctx_, kDevice);
  ASSERT_TRUE(stored && stored->effect);
  EXPECT_EQ(*stored->effect, e);
  // With the lease file gone, Resolve still returns the stored lease observation. Once reached,
  // that state is not re-observed.
  ASSERT_EQ(::unlink(dir_.file("dhcp.leases").c_str()), 0);
  EXPECT_EQ(Resolve(), e);

  // The apply time exactly is not earlier: it counts.
  clock_.Advance(std::chrono::seconds(5));
  // The second apply is stamped 08:00:06.5Z, after the 5 s advance.
  ASSERT_TRUE(module_.RecordApplied(ctx_, kDevice, "self", "v2", std::nullopt));
  // Mtime equal to the apply time to the nanosecond. The comparison only excludes files strictly
  // older.
  Leases("1767600000 AA:BB:CC:00:11:22 192.168.100.20 pc *\n", clock_.Now());
  EXPECT_EQ(Resolve().observed->state, "lease_observed_unverifiable");
}

// An appliedAt that is not in the effect time format cannot be compared with a lease mtime.
TEST_F(PolicyEffectTest, AnUnparsableApplyTimeIsAnsweredNeverStored) {
  const std::string text =
      R"({"schemaVersion":1,"records":{"mac:AA:BB:CC:00:11:22":{"effect":{"desired":null,)"
      R"("applied":{"targetId":"self","configVersion":"v1","state":"server_applied","appliedAt":"2026-01-05 08:00:01"},)"
      R"("observed":{"state":"pending_renewal","reason":"device_renewal_required","source":"dnsmasq_lease"},)"
      R"("needsAttention":false}}}})";
  dir_.Put("effects.json", text);
  PolicyEffect e = Resolve();
  EXPECT_EQ(e.observed, (ObservedNetworkEffect{"observation_error", "invalid_apply_timestamp", "dnsmasq_lease", ""}));
  EXPECT_TRUE(e.needs_attention);
  EXPECT_EQ(e.attention_reason, "observation_failed");
  // A null desired layer reads back as absent.
  EXPECT_FALSE(e.desired.has_value());
  EXPECT_EQ(File(), text);

  // A record without its observed layer is no observation.
  dir_.Put("effects.json", R"({"schemaVersion":1,"records":{"mac:AA:BB:CC:00:11:22":{"effect":{"applied":{}}}}})");
  // A record with only an empty applied layer is treated like having no record at all.
  EXPECT_EQ(Resolve().observed->reason, "no_apply_observation");
}

TEST_F(PolicyEffectTest, TheFileHoldsAtMost2048DevicesAndIsNeverRepaired) {
  PolicyEffectDocument doc;
  // Exactly kPolicyEffectLimit-style capacity: 2048 keys dev0 to dev2047, each with an empty
  // effect.
  for (int i = 0; i < 2048; ++i) doc.records["dev" + std::to_string(i)] = PolicyEffectRecord{PolicyEffect{}};
  dir_.Put("effects.json", json::Encode(json::ToValue(doc)).value());

  // Overwriting an existing key at capacity is allowed because the record count does not grow.
  EXPECT_TRUE(module_.RecordApplied(ctx_, "dev7", "self", "v1", std::nullopt));
  // A 2049th key is refused, and the file keeps its 2048 records.
  Status s = module_.RecordApplied(ctx_, kDevice, "self", "v1", std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "policy effect capacity reached");

  // Rejected whole: one member too many, another schema, no records.
  doc.records["dev2048"] = PolicyEffectRecord{};
  // 2049 records: one more than a store may hold, so the whole file is rejected on read.
  const std::string too_many = json::Encode(json::ToValue(doc)).value();
  // Each text is invalid as a whole: too many records, an unknown schemaVersion, a null record
  // map, or truncated JSON. The store neither rewrites nor drops any of them.
  for (const std::string& text : {too_many, std::string(R"({"schemaVersion":2,"records":{}})"),
                                  std::string(R"({"schemaVersion":1,"records":null})"), std::string("{")}) {
    dir_.Put("effects.json", text);
    Status w = module_.RecordApplied(ctx_, "dev7", "self", "v1", std::nullopt);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), "invalid policy effect store");
    // Resolve reports the unreadable store as an observation reason instead of failing.
    EXPECT_EQ(Resolve().observed->reason, "effect_store_unavailable");
    EXPECT_EQ(File(), text);
  }

  // The writer's error comes back unchanged.
  ::unlink(dir_.file("effects.json").c_str());
  // This store's injected writer always fails. Write must return that Status with its text intact
  // rather than wrapping it.
  jsonPolicyEffectStore failing(dir_.file("effects.json"), kPolicyEffectLimit,
                                [](const std::string&, std::string_view) -> Status { return Fail("disk full"); });
  Status w = failing.Write(ctx_, kDevice, PolicyEffect{});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "disk full");
}

// An apply recorded while Resolve observes is never overwritten by the older
// record Resolve read, in either store.
TEST(PolicyEffectRace, AnApplyDuringResolveSurvives) {
  tl::testing::TempDir dir;
  // Both store kinds must hold the same rule. The JSON store writes into a fresh directory, and
  // each pass builds a new module and clock.
  for (std::shared_ptr<policyEffectStore> store :
       {std::shared_ptr<policyEffectStore>(std::make_shared<jsonPolicyEffectStore>(dir.file("effects.json"))),
        std::shared_ptr<policyEffectStore>(std::make_shared<memoryPolicyEffectStore>())}) {
    tl::testing::FakeClock clock;
    auto observer = std::make_shared<HookedObserver>();
    PolicyEffectModule module(store, observer, clock.clock());
    Context ctx = Context::Background();
    // A stored "unverifiable" that the next look turns into pending: a change.
    ASSERT_TRUE(module.RecordApplied(ctx, kDevice, "self", "v1", std::nullopt));
    // Edit the stored observation so that the pending_renewal Resolve will compute differs from
    // what is stored. Without the race, that change would be written back.
    PolicyEffect unverifiable = store->Read(ctx, kDevice)->effect.value();
    unverifiable.observed->state = "unverifiable";
    ASSERT_TRUE(store->Write(ctx, kDevice, unverifiable));

    // Mid-Resolve, records a newer apply (target upstream, v2) one second later. Resolve's earlier
    // read is then stale.
    observer->during = [&] {
      clock.Advance(std::chrono::seconds(1));
      ASSERT_TRUE(module.RecordApplied(ctx, kDevice, "upstream", "v2", std::nullopt));
    };
    // The answer still reflects the v1 record Resolve read.
    PolicyEffect answered = module.Resolve(ctx, kDevice, kEffectMAC, "self", "v1", std::nullopt);
    EXPECT_EQ(answered.applied->config_version, "v1");
    EXPECT_EQ(answered.observed->state, "pending_renewal");
    Result<StoredPolicyEffect> stored = store->Read(ctx, kDevice);
    ASSERT_TRUE(stored && stored->effect);
    // The v2 apply survives, so the stale write-back was skipped.
    EXPECT_EQ(stored->effect->applied->config_version, "v2");

    // Without a concurrent apply the changed observation is written back.
    observer->during = nullptr;
    // Restore the edited record so the next Resolve again sees a change to write.
    ASSERT_TRUE(store->Write(ctx, kDevice, unverifiable));
    (void)module.Resolve(ctx, kDevice, kEffectMAC, "self", "v1", std::nullopt);
    EXPECT_EQ(store->Read(ctx, kDevice)->effect->observed->state, "pending_renewal");
  }
}

// Lease lines with an invalid MAC, too few fields, or only a timestamp and MAC. Only the last can
// match, so matching needs just the MAC field.
TEST(DnsmasqLeaseObserver, MatchesOnlyRealMACsOfAFreshFile) {
  tl::testing::TempDir dir;
  const std::string path = dir.Put("leases", "1767600000 not-a-mac 192.168.100.9 x *\n"
                                             "short\n"
                                             "1767600000 aa:bb:cc:00:11:22\n");
  const SysTime mtime = At("2026-01-05T08:00:00.123456789Z");
  SetMTime(path, mtime);
  dnsmasqLeaseObserver observer(path);
  Context ctx = Context::Background();
  struct Case {
    std::string mac;
    SysTime since;
    bool observed;
  };
  // Dashes, case and surrounding spaces in the queried MAC are normalised. A since 1 ns after the
  // mtime, an invalid MAC and an empty MAC all give no match.
  for (const Case& c : {Case{"AA-BB-CC-00-11-22", mtime, true}, Case{" aa:bb:cc:00:11:22 ", mtime, true},
                        Case{"AA:BB:CC:00:11:22", mtime + std::chrono::nanoseconds(1), false},
                        Case{"not-a-mac", mtime, false}, Case{"", mtime, false}}) {
    Result<leaseObservation> o = observer.Observe(ctx, c.mac, c.since);
    ASSERT_TRUE(o) << c.mac;
    EXPECT_TRUE(o->source_available);
    EXPECT_EQ(o->observed, c.observed) << c.mac;
    if (c.observed) {
      // observed_at keeps the mtime's full nanosecond precision.
      EXPECT_EQ(FormatEffectTime(o->observed_at), "2026-01-05T08:00:00.123456789Z");
    }
  }
  // A missing file is a successful observation with the source unavailable, not an error.
  Result<leaseObservation> missing = dnsmasqLeaseObserver(dir.file("none")).Observe(ctx, kEffectMAC, mtime);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->source_available);
  // A directory at the path: stat works, reading fails.
  EXPECT_FALSE(dnsmasqLeaseObserver(dir.path()).Observe(ctx, kEffectMAC, mtime));
  // A whole-second time is formatted with no fractional part.
  EXPECT_EQ(FormatEffectTime(At("2026-01-05T08:00:01Z")), "2026-01-05T08:00:01Z");
}

}  // namespace
}  // namespace tl::devicepolicy
