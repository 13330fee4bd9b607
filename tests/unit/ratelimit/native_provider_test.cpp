// The native provider: its wire records, the requests Apply and the
// three-step write send (read back from sim-netpolicy's request log) and what
// Inspect makes of the daemon's snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "core/read_file.h"
#include "fakes/ratelimit/fixed_offload.h"
#include "ratelimit/native_api.h"
#include "sandbox/client/host_peer.h"
#include "sandbox/client/sandbox.h"

namespace tl::ratelimit {
namespace {

using tl::testing::TempDir;

// Ownership matches this record exactly. The Inspect test's policy with a capitalised product name
// is not treated as own.
constexpr const char* kOwnInstance = R"({"product":"tessalune","instance":"local-router"})";
// 10 and 50 Mbit/s in bits per second; Apply with upload_speed 10 and download_speed 50 produces
// exactly this record.
const std::string kRate1050 = R"({"enabled":true,"uploadBitsPerSecond":10000000,"downloadBitsPerSecond":50000000})";

// Keeps the MAC text as given; extra goes before "state" and must start with a comma.
std::string Policy(const std::string& id, const std::string& owner, const std::string& mac, const std::string& extra,
                   const std::string& state = "effective") {
  return R"({"id":")" + id + R"(","owner":)" + owner + R"(,"device":{"kind":"mac","value":")" + mac + R"("})" +
         extra + R"(,"state":")" + state + R"("})";
}

// Builds a whole schemaVersion 1 daemon state with the given revision.
std::string State(uint64_t revision, const std::vector<std::string>& policies) {
  std::string list;
  for (const std::string& p : policies) list += (list.empty() ? "" : ",") + p;
  return R"({"schemaVersion":1,"revision":)" + std::to_string(revision) + R"(,"policies":[)" + list + "]}";
}

struct Daemon {
  TempDir dir;
  Result<sandbox::HostPeer> peer = sandbox::HostPeer::Start("sim-netpolicy", dir.file("sim"));
  // The clock always returns the same instant, so every write made here carries the same time part
  // in its idempotency key.
  nativeRateLimitProvider native{
      peer ? peer->base_url() + "/" : "", nullptr, std::make_shared<FixedOffload>(),
      Clock([] { return SysTime(std::chrono::seconds(1767225600)); }, nullptr)};

  void Seed(const std::string& state) const { dir.Put("sim/netpolicy/state.json", state); }
  void Switch(const std::string& file, const std::string& text) const {
    dir.Put("sim/answers/netpolicy-api/" + file, text);
  }
  // Reads what the daemon committed straight from its state file.
  nlohmann::json Stored() const { return nlohmann::json::parse(*ReadFile(dir.file("sim/netpolicy/state.json"))); }
  // The logged requests as "METHOD path", and their bodies; the log is
  // emptied for the next step.
  std::vector<std::string> Calls(std::vector<std::string>* bodies = nullptr) const {
    std::vector<std::string> out;
    auto calls = sandbox::ReadCallLog(dir.file("sim/rec/calls.jsonl"));
    EXPECT_TRUE(calls);
    std::filesystem::remove(dir.file("sim/rec/calls.jsonl"));
    for (const sandbox::RecordedCall& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
      // Every logged request, bodyless GETs included, is expected with a JSON content type.
      auto e = nlohmann::json::parse(c.json);
      EXPECT_EQ(e["contentType"], "application/json") << c.json;
      out.push_back(sandbox::ArgLine(c));
      // The body is read as a string; a request without a body gives "".
      if (bodies) bodies->push_back(e["body"]);
    }
    return out;
  }
};

// One complete write in order: capability and health checks, reading the current policies, then
// plan, apply and verify.
const std::vector<std::string> kFullWrite = {"GET /api/v1/system/capabilities", "GET /api/v1/system/health",
                                             "GET /api/v1/policies",            "POST /api/v1/policies/plan",
                                             "POST /api/v1/policies/apply",     "POST /api/v1/policies/verify"};

TEST(NativeWire, NumbersAndQuotaKeepTheirText) {
  // The revision is uint64 max, the upload is int64 max, and the quota holds numbers such as 1e2,
  // 1.50 and one above uint64. All must survive a decode and re-encode byte for byte.
  const std::string text =
      R"({"schemaVersion":1,"revision":18446744073709551615,"policies":[)"
      R"({"id":"a","owner":{"product":"tessalune","instance":"local-router"},"device":{"kind":"mac","value":"aa-bb-cc-dd-ee-01"},)"
      R"("rateLimit":{"enabled":false,"uploadBitsPerSecond":9223372036854775807,"downloadBitsPerSecond":0},)"
      R"("quota":{"bytes":1e2,"limit":18446744073709551617,"r":1.50,"l":[true,null,"x"]},"state":"loaded"},)"
      R"({"id":"b","owner":{"product":"other","instance":"x"},"device":{"kind":"ip","value":"10.0.0.2"},"state":"odd"}]})";
  auto v = json::Lenient::Parse(text);
  ASSERT_TRUE(v);
  NativeSnapshot s;
  ASSERT_TRUE(DecodeNativeSnapshot(*v, s));
  EXPECT_EQ(s.revision, std::numeric_limits<uint64_t>::max());
  ASSERT_EQ(s.policies.size(), 2u);
  // Policy b has neither key, and the decoder leaves both unset rather than filling defaults.
  EXPECT_FALSE(s.policies[1].rateLimit);
  EXPECT_FALSE(s.policies[1].quota);
  // Re-encoding reproduces the input exactly, including key order and the quota's number
  // spellings.
  EXPECT_EQ(EncodeNativeSnapshot(s), text);
  // Only policy a has this system's owner. Its "loaded" state does not matter for ownership, and b
  // is dropped.
  EXPECT_EQ(nativeRateLimitProvider::ownedInputs(s),
            (std::vector<NativePolicyInput>{{s.policies[0].device, s.policies[0].rateLimit, s.policies[0].quota}}));

  // A null quota is none; a present but empty rate limit is kept apart from none.
  ASSERT_TRUE(DecodeNativeSnapshot(
      *json::Lenient::Parse(R"({"revision":1,"policies":[{"id":"c","quota":null,"rateLimit":{}}]})"), s));
  EXPECT_FALSE(s.policies[0].quota);
  // An empty rateLimit object decodes to a present default record.
  EXPECT_EQ(s.policies[0].rateLimit, NativeRateLimit{});

  // Each is rejected: a negative, fractional, string or over-uint64 revision; policies as an
  // object; an upload above int64 max; a non-object rateLimit; a non-object owner; and a top-level
  // array.
  for (const char* bad : {R"({"revision":-1})", R"({"revision":1.5})", R"({"revision":"1"})",
                          R"({"revision":18446744073709551616})", R"({"policies":{}})",
                          R"({"policies":[{"rateLimit":{"uploadBitsPerSecond":9223372036854775808}}]})",
                          R"({"policies":[{"rateLimit":5}]})", R"({"policies":[{"owner":"me"}]})", "[]"}) {
    EXPECT_FALSE(DecodeNativeSnapshot(*json::Lenient::Parse(bad), s)) << bad;
  }

  // The plan keeps whether its lists were there and re-encodes only its own keys.
  NativePlan plan;
  // Unknown keys are ignored, and revisions near uint64 max are accepted. A missing changes list
  // and a null warnings list both stay unset.
  ASSERT_TRUE(DecodeNativePlan(*json::Lenient::Parse(R"({"id":"p","baseRevision":18446744073709551614,)"
                                                     R"("nextRevision":18446744073709551615,"extra":1,"warnings":null})"),
                               plan));
  EXPECT_FALSE(plan.changes);
  EXPECT_FALSE(plan.warnings);
  ASSERT_TRUE(DecodeNativePlan(*json::Lenient::Parse(R"({"id":"p","changes":[],"warnings":[{"w":1.0}],"x":2})"), plan));
  // Encoding writes id, both revisions (0 when absent) and both lists in a fixed order. It drops
  // unknown keys and keeps the warning's 1.0 spelling.
  EXPECT_EQ(EncodeNativePlan(plan), R"({"id":"p","baseRevision":0,"nextRevision":0,"changes":[],"warnings":[{"w":1.0}]})");
}

TEST(NativeApply, GoldenWriteAgainstTheDaemon) {
  Daemon d;
  ASSERT_TRUE(d.peer) << d.peer.error().text();
  Context ctx = Context::Background();
  // Another owner's policy for the very MAC being set, with a different rate.
  const std::string other = Policy("x1", R"({"product":"other","instance":"local-router"})", "AA:BB:CC:DD:EE:01",
                                   R"(,"rateLimit":{"enabled":true,"uploadBitsPerSecond":1,"downloadBitsPerSecond":1})");
  // Own quota-only policy stored with a dashed MAC spelling, which must be sent back as stored.
  const std::string quota_only = Policy("o1", kOwnInstance, "11-22-33-44-55-66", R"(,"quota":{"bytes":100})");
  const std::string limited = Policy("o2", kOwnInstance, "aa:bb:cc:dd:ee:02", ",\"rateLimit\":" + kRate1050);
  d.Seed(State(5, {other, quota_only, limited}));

  // The dashed lowercase MAC is sent in uppercase colon form. Speeds in Mbit/s become 10000000 and
  // 50000000 bit/s.
  ASSERT_TRUE(d.native.Apply(ctx, {.MAC = "aa-bb-cc-dd-ee-01"}, {.enabled = true, .upload_speed = 10, .download_speed = 50}));
  std::vector<std::string> bodies;
  EXPECT_EQ(d.Calls(&bodies), kFullWrite);
  // The other owner's policy for the same MAC is neither sent nor changed;
  // own policies go as stored, the new one is appended without a quota.
  const std::string mutation =
      R"({"expectedRevision":5,"idempotencyKey":"tessalune-1767225600000000000-AABBCCDDEE01","owner":)" +
      std::string(kOwnInstance) +
      R"(,"policies":[{"device":{"kind":"mac","value":"11-22-33-44-55-66"},"quota":{"bytes":100}},)"
      R"({"device":{"kind":"mac","value":"aa:bb:cc:dd:ee:02"},"rateLimit":)" + kRate1050 +
      R"(},{"device":{"kind":"mac","value":"AA:BB:CC:DD:EE:01"},"rateLimit":)" + kRate1050 + "}]}";
  // In the mutation, expectedRevision is the revision just read (5). The idempotency key is a
  // prefix, the clock in nanoseconds and the MAC's twelve hex digits.
  ASSERT_EQ(bodies.size(), 6u);
  // The first request, the capability check, has no body.
  EXPECT_EQ(bodies[0], "");
  EXPECT_EQ(bodies[3], mutation);
  // The apply request carries the plan the daemon returned, with the same mutation under
  // "request".
  EXPECT_EQ(bodies[4], R"({"plan":{"id":"plan-6","baseRevision":5,"nextRevision":6,"changes":[)"
                       R"({"kind":"upsert","device":{"kind":"mac","value":"11-22-33-44-55-66"}},)"
                       R"({"kind":"upsert","device":{"kind":"mac","value":"aa:bb:cc:dd:ee:02"}},)"
                       R"({"kind":"upsert","device":{"kind":"mac","value":"AA:BB:CC:DD:EE:01"}}],"warnings":[]},)"
                       R"("request":)" + mutation + "}");
  nlohmann::json stored = d.Stored();
  EXPECT_EQ(stored["revision"], 6);
  // The other owner's policy stays first and unchanged in the stored state.
  EXPECT_EQ(stored["policies"][0], nlohmann::json::parse(other));
  // The verify request body is exactly the state the daemon stored after the apply step.
  EXPECT_EQ(bodies[5], *ReadFile(d.dir.file("sim/netpolicy/state.json")));

  // Disabling the quota-only device keeps its policy without a rate limit;
  // disabling the rate-limited one without a quota leaves it out.
  ASSERT_TRUE(d.native.Apply(ctx, {.MAC = "11:22:33:44:55:66"}, {.enabled = false}));
  ASSERT_TRUE(d.native.Apply(ctx, {.MAC = "AA:BB:CC:DD:EE:02"}, {.enabled = false}));
  bodies.clear();
  d.Calls(&bodies);
  // Two full writes of six requests each.
  ASSERT_EQ(bodies.size(), 12u);
  // bodies[3] is the first write's plan request, where the quota-only device remains with just its
  // quota.
  EXPECT_NE(bodies[3].find(R"({"device":{"kind":"mac","value":"11-22-33-44-55-66"},"quota":{"bytes":100}})"),
            std::string::npos);
  // bodies[9] is the second write's plan request: the :02 policy is gone, and the quota-only one
  // is still sent.
  EXPECT_EQ(bodies[9].find("aa:bb:cc:dd:ee:02"), std::string::npos) << bodies[9];
  EXPECT_NE(bodies[9].find("11-22-33-44-55-66"), std::string::npos) << bodies[9];

  // A disable for a device without a policy still runs the whole write.
  ASSERT_TRUE(d.native.Apply(ctx, {.MAC = "02:00:00:00:00:09"}, {.enabled = false}));
  EXPECT_EQ(d.Calls(), kFullWrite);
}

TEST(NativeApply, RefusalsAndFailures) {
  Daemon d;
  ASSERT_TRUE(d.peer) << d.peer.error().text();
  Context ctx = Context::Background();
  const int64_t max = std::numeric_limits<int64_t>::max();
  // An empty or dotted MAC is refused even for a disable. A speed whose bit value would leave the
  // int64 range is refused as out of range.
  struct Refusal {
    std::string mac;
    models::DeviceSpeedPolicy policy;
    std::string want;
  } refusals[] = {
      {"", {.enabled = false}, "netpolicy_validation_failed: stable MAC is required"},
      {"aabb.ccdd.ee01", {.enabled = true, .upload_speed = 1, .download_speed = 1},
       "netpolicy_validation_failed: stable MAC is required"},
      {"AA:BB:CC:DD:EE:01", {.enabled = true, .upload_speed = max / 1000000 + 1, .download_speed = 1},
       "netpolicy_validation_failed: rate limit is out of range"},
      {"AA:BB:CC:DD:EE:01", {.enabled = true, .upload_speed = 1, .download_speed = -(max / 1000000) - 2},
       "netpolicy_validation_failed: rate limit is out of range"},
  };
  for (const Refusal& r : refusals) {
    Status s = d.native.Apply(ctx, {.MAC = r.mac}, r.policy);
    ASSERT_FALSE(s) << r.mac;
    EXPECT_EQ(s.error().text(), r.want);
  }
  // None of the refusals reached the daemon.
  EXPECT_TRUE(d.Calls().empty());
  // The largest speed that fits is sent.
  EXPECT_TRUE(d.native.Apply(ctx, {.MAC = "AA:BB:CC:DD:EE:01"},
                             {.enabled = true, .upload_speed = max / 1000000, .download_speed = 0}));
  // Drops the accepted write from the log. max / 1000000 is 9223372036854 Mbit, and times 10^6
  // that still fits int64; one more Mbit does not.
  d.Calls();

  // 1024 stored own policies leave no room for one more; 1025 are no snapshot.
  std::vector<std::string> many;
  // Own policies 02:00:00:00:00:00 through 02:00:00:00:03:FF, with i / 256 and i % 256 as the last
  // two octets.
  for (int i = 0; i < 1024; ++i) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", i / 256, i % 256);
    many.push_back(Policy("p" + std::to_string(i), kOwnInstance, mac, ""));
  }
  d.Seed(State(1, many));
  Status full = d.native.Apply(ctx, {.MAC = "AA:BB:CC:DD:EE:01"}, {.enabled = true, .upload_speed = 1, .download_speed = 1});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "netpolicy_capacity_exceeded");
  // The capacity check happens after reading the policies and before planning, so only the first
  // three requests are logged.
  EXPECT_EQ(d.Calls(), std::vector<std::string>(kFullWrite.begin(), kFullWrite.begin() + 3));
  // A 1025th policy makes the snapshot read itself fail.
  many.push_back(Policy("p1024", kOwnInstance, "02:00:00:00:04:00", ""));
  d.Seed(State(1, many));
  EXPECT_EQ(d.native.snapshot(ctx).error().text(), "netpolicy_response_capacity_exceeded");

  // Empty state at revision 7, so the plan answers below can name base revision 7.
  d.Seed(State(7, {}));
  d.Calls();
  auto apply = [&] {
    Status s = d.native.Apply(ctx, {.MAC = "AA:BB:CC:DD:EE:01"}, {.enabled = true, .upload_speed = 1, .download_speed = 1});
    return s ? std::string() : s.error().text();
  };
  // A plan without both lists is not one this system can apply.
  d.Switch("plan.body", R"({"status":"success","data":{"id":"p","baseRevision":7,"nextRevision":8,"changes":[],"warnings":null}})");
  // A plan answer with null warnings, and below one with no changes, is refused as incompatible
  // before any apply step.
  EXPECT_EQ(apply(), "netpolicy_incompatible_plan");
  d.Switch("plan.body", R"({"status":"success","data":{"id":"p","baseRevision":7,"nextRevision":8,"warnings":[]}})");
  EXPECT_EQ(apply(), "netpolicy_incompatible_plan");
  std::filesystem::remove(d.dir.file("sim/answers/netpolicy-api/plan.body"));
  // Two stopped writes of four requests each (checks, read, plan) make eight, and the revision
  // stays 7.
  EXPECT_EQ(d.Calls().size(), 8u);
  EXPECT_EQ(d.Stored()["revision"], 7);

  // A stale revision is the daemon's own refusal, not retried.
  Result<NativeSnapshot> current = d.native.snapshot(ctx);
  // replaceOwned takes the snapshot the caller read, the full list of own inputs and an
  // idempotency key. It returns a status plus whatever snapshot the apply step produced.
  ASSERT_TRUE(current);
  NativeSnapshot stale = *current;
  // The daemon is at 7, so it refuses the write, quotes both revisions, and no applied snapshot is
  // returned.
  stale.revision = 6;
  NativeWriteResult w = d.native.replaceOwned(ctx, stale, {}, "k-stale");
  ASSERT_FALSE(w.status);
  EXPECT_EQ(w.status.error().text(), "netpolicy_revision_conflict: expected revision 6, current revision 7");
  EXPECT_FALSE(w.applied);

  // A failed verify hands back the snapshot the apply step returned; the
  // daemon keeps the change.
  d.Switch("verify.queue", "500\n");
  const std::vector<NativePolicyInput> inputs = {{.device = {"mac", "AA:BB:CC:DD:EE:03"}, .quota = "{\"q\":1}"}};
  // With one verify failure queued, the write still commits at revision 8. applied holds that
  // state while status carries the verify error, so a caller can tell the daemon holds the new
  // set.
  w = d.native.replaceOwned(ctx, *current, inputs, "k-verify");
  ASSERT_FALSE(w.status);
  EXPECT_EQ(w.status.error().text(), "netpolicy_verification_failed: netpolicy_injected_failure: injected");
  ASSERT_TRUE(w.applied);
  EXPECT_EQ(w.applied->revision, 8u);
  EXPECT_EQ(nativeRateLimitProvider::ownedInputs(*w.applied), inputs);
  EXPECT_EQ(d.Stored()["revision"], 8);
  // The same key again is accepted as the write it already was.
  w = d.native.replaceOwned(ctx, *current, inputs, "k-verify");
  // Repeating the same key from the same base snapshot succeeds with the already-stored revision 8
  // rather than a new one.
  ASSERT_TRUE(w.status) << w.status.error().text();
  EXPECT_EQ(w.applied->revision, 8u);

  // A 503 verify with a non-JSON body is reported as an invalid response inside the verification
  // failure.
  d.Switch("verify.status", "503");
  d.Switch("verify.body", "down");
  EXPECT_EQ(apply(), "netpolicy_verification_failed: netpolicy_invalid_response");
}

TEST(NativeInspect, StatesAndSpeeds) {
  Daemon d;
  ASSERT_TRUE(d.peer) << d.peer.error().text();
  Context ctx = Context::Background();
  // Policy x's product differs from the own owner only in case, so it is not own. Policies a and
  // a2 are own and both match :01 once normalised.
  d.Seed(State(3, {
      Policy("x", R"({"product":"Tessalune","instance":"local-router"})", "AA:BB:CC:DD:EE:01", ",\"rateLimit\":" + kRate1050),
      Policy("a", kOwnInstance, "aa-bb-cc-dd-ee-01",
             R"(,"rateLimit":{"enabled":true,"uploadBitsPerSecond":1000001,"downloadBitsPerSecond":0})", "loaded"),
      Policy("a2", kOwnInstance, "AA:BB:CC:DD:EE:01", ",\"rateLimit\":" + kRate1050),
      Policy("b", kOwnInstance, "AA:BB:CC:DD:EE:02", R"(,"quota":{"b":1})"),
      Policy("c", kOwnInstance, "AA:BB:CC:DD:EE:03",
             R"(,"rateLimit":{"enabled":false,"uploadBitsPerSecond":5000000,"downloadBitsPerSecond":5000000})", "pending"),
      Policy("d", kOwnInstance, "not-a-mac", ",\"rateLimit\":" + kRate1050),
  }));
  // For :01, policy a, listed before a2, is the one reported. Its 1000001 bit/s upload rounds up
  // to 2 Mbit and its "loaded" state gives Loaded without Verified. :02 has only a quota and is
  // fully verified with a zero policy. :03 is pending with its limit disabled. The query
  // "not-a-mac" finds nothing.
  struct Case {
    std::string mac;
    bool configured, loaded, verified;
    models::DeviceSpeedPolicy speed;
  } cases[] = {
      {"AA:BB:CC:DD:EE:01", true, true, false, {true, 2, 0}},
      {"aa:bb:cc:dd:ee:02", true, true, true, {}},
      {"AA:BB:CC:DD:EE:03", true, false, false, {}},
      {"AA:BB:CC:DD:EE:04", false, false, false, {}},
      {"not-a-mac", false, false, false, {}},
  };
  // Every case makes the same number of daemon requests, checked at the end of each pass.
  for (const Case& c : cases) {
    auto obs = d.native.Inspect(ctx, {.MAC = c.mac});
    ASSERT_TRUE(obs) << c.mac << ": " << obs.error().text();
    EXPECT_EQ(obs->Configured, c.configured) << c.mac;
    EXPECT_EQ(obs->Loaded, c.loaded) << c.mac;
    EXPECT_EQ(obs->Verified, c.verified) << c.mac;
    EXPECT_EQ(obs->Policy.enabled, c.speed.enabled) << c.mac;
    EXPECT_EQ(obs->Policy.upload_speed, c.speed.upload_speed) << c.mac;
    EXPECT_EQ(obs->Policy.download_speed, c.speed.download_speed) << c.mac;
    EXPECT_EQ(obs->Offload, "risk");
    // Each Inspect makes three requests and no write.
    EXPECT_EQ(d.Calls().size(), 3u) << c.mac;
  }
  // A health state of "degraded" makes Inspect fail, with the state in the message.
  d.Switch("health.body", R"({"status":"success","data":{"state":"degraded"}})");
  EXPECT_EQ(d.native.Inspect(ctx, {.MAC = "AA:BB:CC:DD:EE:01"}).error().text(), "netpolicy_unhealthy: degraded");

  const int64_t max = std::numeric_limits<int64_t>::max();
  // Rounds bits per second up to whole Mbit: negatives give 0, 1000001 gives 2, and int64 max
  // gives max / 1000000 + 1.
  struct Ceil {
    int64_t bits, mbit;
  } ceils[] = {{-1, 0}, {0, 0}, {1, 1}, {1000000, 1}, {1000001, 2}, {max, max / 1000000 + 1}};
  for (const Ceil& c : ceils) EXPECT_EQ(nativeMbitCeil(c.bits), c.mbit) << c.bits;
}

}  // namespace
}  // namespace tl::ratelimit
