// The bandix provider: decoding its replies, the requests Apply sends (read
// back from sim-bandix's request log) and what Inspect makes of the rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "fakes/ratelimit/fixed_offload.h"
#include "ratelimit/bandix_api.h"
#include "sandbox/client/host_peer.h"
#include "sandbox/client/sandbox.h"

namespace tl::ratelimit {
namespace {

using tl::testing::TempDir;

// A full rule with a whole-week slot. Its tx 1250000 and rx 6250000 bytes are 10 and 50 Mbit,
// matching the upload and download of k10by50.
const char* kRule7 =
    R"({"id":7,"mac":"aa:bb:cc:dd:ee:01","time_slot":{"start":"00:00","end":"23:59","days":[1,2,3,4,5,6,7]},)"
    R"("wan_tx_rate_limit":1250000,"wan_rx_rate_limit":6250000})";

// The id is kept as raw JSON text so it can be sent back unchanged. 7.0, 1e2 and an integer beyond
// double precision keep their spelling, and a string id comes back decoded but still quoted. The
// four reply shapes all decode alike: bare array, rules, data array and data.limits.
TEST(BandixDecode, RawIdsGoBackByteForByte) {
  for (const std::string id : {"7", "\"7\"", "7.0", "1e2", "9007199254740993", "\"a\\u00e9\""}) {
    std::string rule = R"({"id":)" + id + R"(,"mac":"aa:bb:cc:dd:ee:01"})";
    for (const std::string& body : {"[" + rule + "]", R"({"status":"success","rules":[)" + rule + "]}",
                                    R"({"data":[)" + rule + "]}", R"({"data":{"limits":[)" + rule + "]}}"}) {
      auto rules = DecodeBandixRuleList(body);
      ASSERT_TRUE(rules) << body;
      ASSERT_EQ(rules->size(), 1u);
      std::string want = id == "\"a\\u00e9\"" ? "\"a\xc3\xa9\"" : id;  // a text is written back decoded
      EXPECT_EQ((*rules)[0].id_json, want) << body;
      // bandixChangeBody puts the raw id first, then the given fields.
      EXPECT_EQ(*bandixChangeBody((*rules)[0].id_json, json::Value::object()), R"({"id":)" + want + "}");
    }
  }
  json::Value fields = json::Value::object();
  fields["mac"] = "AA:BB:CC:DD:EE:01";
  EXPECT_EQ(*bandixChangeBody("1e2", fields), R"({"id":1e2,"mac":"AA:BB:CC:DD:EE:01"})");
  // An empty id_json leaves the id key out.
  EXPECT_EQ(*bandixChangeBody("", fields), R"({"mac":"AA:BB:CC:DD:EE:01"})");
  // A missing id and a null id both decode to an empty id_json.
  auto none = DecodeBandixRuleList(R"([{"mac":"x"},{"id":null,"mac":"y"}])");
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)[0].id_json, "");
  EXPECT_EQ((*none)[1].id_json, "");
}

// A reply with no list counts as zero rules, and a null data next to rules is ignored. A null
// data.limits, or a data that is a number, is invalid. A status of error gives bandix_rejected
// with its message. Rates must be integers and days numbers, and one bad field in any rule fails
// the whole list.
TEST(BandixDecode, ReplyTable) {
  struct Case {
    std::string body;
    std::string want;  // error text, or "<n> rules"
  } cases[] = {
      {"{}", "0 rules"},
      {R"({"status":"success"})", "0 rules"},
      {R"({"rules":[)" + std::string(kRule7) + R"(],"data":null})", "1 rules"},
      {R"({"status":"success","data":{"limits":null}})", "bandix_invalid_response"},
      {R"({"status":"success","data":5})", "bandix_invalid_response"},
      {R"({"status":"error","message":"busy","data":[]})", "bandix_rejected: busy"},
      {"", "bandix_invalid_response"},
      {R"([{"id":1,"wan_tx_rate_limit":1.5}])", "bandix_invalid_response"},
      {R"([{"id":1,"wan_rx_rate_limit":"100"}])", "bandix_invalid_response"},
      {R"([{"id":1,"time_slot":{"days":["1"]}}])", "bandix_invalid_response"},
      {"[" + std::string(kRule7) + R"(,{"id":2,"mac":7}])", "bandix_invalid_response"},
  };
  for (const Case& c : cases) {
    auto r = DecodeBandixRuleList(c.body);
    std::string got = r ? std::to_string(r->size()) + " rules" : r.error().text();
    EXPECT_EQ(got, c.want) << c.body;
  }
  // Fields the decoder does not know are listed by name instead of failing the rule.
  auto extra = DecodeBandixRuleList(R"([{"id":1,"mac":"x","enabled":true}])");
  ASSERT_TRUE(extra);
  EXPECT_EQ((*extra)[0].unknown_fields, std::vector<std::string>{"enabled"});
}

// Bytes become Mbit rounded up: 125000 gives 1 and 125001 gives 2. Negatives give 0, and the int64
// maximum gives max/125000 + 1.
TEST(BandixDecode, MbitRoundsUpWithoutOverflow) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t bytes, mbit;
  } cases[] = {{-5, 0}, {0, 0}, {1, 1}, {125000, 1}, {125001, 2}, {6250000, 50}, {max, max / 125000 + 1}};
  for (const Case& c : cases) EXPECT_EQ(bandixMbitCeil(c.bytes), c.mbit) << c.bytes;
}

// sim-bandix on a free port, with the provider pointed at it.
struct Peer {
  TempDir dir;
  // If the simulator fails to start the base URL is empty; every test asserts on peer first.
  Result<sandbox::HostPeer> peer = sandbox::HostPeer::Start("sim-bandix", dir.file("sim"));
  bandixRateLimitProvider api{peer ? peer->base_url() + "/" : "", nullptr, std::make_shared<FixedOffload>()};
  Context ctx = Context::Background();

  // Rules sets the simulator's stored list. Switch writes an answer file overriding a method's
  // body, status or queue, or the listing shape. Clear removes one.
  void Rules(const std::string& json) const { dir.Put("sim/bandix/rules.json", json); }
  nlohmann::json Stored() const { return nlohmann::json::parse(dir.Read("sim/bandix/rules.json")); }
  void Switch(const std::string& file, const std::string& text) const { dir.Put("sim/answers/bandix-api/" + file, text); }
  void Clear(const std::string& file) const { std::filesystem::remove(dir.file("sim/answers/bandix-api/" + file)); }
  // The changes sent since the last call, "METHOD body" each (GETs left out),
  // after checking each one's path and content type.
  std::vector<std::string> Changes() const {
    std::vector<std::string> out;
    auto calls = sandbox::ReadCallLog(dir.file("sim/rec/calls.jsonl"));
    EXPECT_TRUE(calls);
    for (const sandbox::RecordedCall& c : calls.value_or(std::vector<sandbox::RecordedCall>{})) {
      EXPECT_EQ(c.argv.at(1), "/api/traffic/limits/schedule");
      // Listings are left out; only requests that change rules are returned.
      if (c.argv.at(0) == "GET") continue;
      auto call = nlohmann::json::parse(c.json);
      EXPECT_EQ(call["contentType"], "application/json") << c.json;
      out.push_back(c.argv.at(0) + " " + call["body"].get<std::string>());
    }
    // The log is removed after reading so the next call sees only newer requests.
    std::filesystem::remove(dir.file("sim/rec/calls.jsonl"));
    return out;
  }
};

using Changes = std::vector<std::string>;
// Renders a policy as "on up/down" or "off up/down" for compact comparisons.
std::string Show(const models::DeviceSpeedPolicy& p) {
  return (p.enabled ? "on " : "off ") + std::to_string(p.upload_speed) + "/" + std::to_string(p.download_speed);
}
const models::DeviceSpeedPolicy k10by50{.enabled = true, .upload_speed = 10, .download_speed = 50};
const models::DeviceSpeedPolicy kOff{};

TEST(BandixApply, RequestsSentForEachCase) {
  Peer p;
  ASSERT_TRUE(p.peer) << p.peer.error().text();
  // The trailing slash given to the constructor is not doubled when the path is joined on.
  EXPECT_EQ(p.api.endpoint, p.peer->base_url() + "/api/traffic/limits/schedule");
  // Golden body: the MAC upper-cased with colons, a whole-week slot, keys sorted, and rates in
  // bytes.
  const std::string golden =
      R"({"mac":"AA:BB:CC:DD:EE:01","time_slot":{"days":[1,2,3,4,5,6,7],"end":"23:59","start":"00:00"},)"
      R"("wan_rx_rate_limit":6250000,"wan_tx_rate_limit":1250000})";

  // No rule: disabling sends nothing, enabling adds one.
  ASSERT_TRUE(p.api.Apply(p.ctx, {.MAC = "aa-bb-cc-dd-ee-01"}, kOff));
  EXPECT_EQ(p.Changes(), Changes{});
  // A dashed lower-case MAC is accepted and normalised in the POST body.
  ASSERT_TRUE(p.api.Apply(p.ctx, {.MAC = "aa-bb-cc-dd-ee-01"}, k10by50));
  EXPECT_EQ(p.Changes(), Changes{"POST " + golden});

  // Two rules of the MAC (one a weekday-only slot, with a raw id), one of
  // another: the first is replaced for the whole week, the second goes.
  p.Rules(R"([{"id":7.0,"mac":"aa:bb:cc:dd:ee:01","time_slot":{"start":"08:00","end":"18:00","days":[1,2,3,4,5]},)"
          R"("wan_tx_rate_limit":1,"wan_rx_rate_limit":1},)"
          R"({"id":3,"mac":"11:22:33:44:55:66"},)"
          R"({"id":"x9","mac":"AA-BB-CC-DD-EE-01","enabled":true}])");
  // The first rule of the MAC (id 7.0) gets a PUT with its raw id and the golden fields, replacing
  // its weekday slot. The later dashed match with id "x9" is deleted, and rule 3 of another MAC is
  // untouched.
  ASSERT_TRUE(p.api.Apply(p.ctx, {.MAC = "AA:BB:CC:DD:EE:01"}, k10by50));
  EXPECT_EQ(p.Changes(), (Changes{R"(PUT {"id":7.0,)" + golden.substr(1), R"(DELETE {"id":"x9"})"}));
  nlohmann::json stored = p.Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["wan_rx_rate_limit"], 6250000);
  EXPECT_EQ(stored[1]["id"], 3);

  // Disabling removes every rule of the MAC, in list order.
  p.Rules(R"([{"id":1,"mac":"aa:bb:cc:dd:ee:01"},{"id":2,"mac":"11:22:33:44:55:66"},{"id":4,"mac":"aa:bb:cc:dd:ee:01"}])");
  // Each rule of the MAC gets its own DELETE; the other MAC's rule stays.
  ASSERT_TRUE(p.api.Apply(p.ctx, {.MAC = "aa:bb:cc:dd:ee:01"}, kOff));
  EXPECT_EQ(p.Changes(), (Changes{R"(DELETE {"id":1})", R"(DELETE {"id":4})"}));
  EXPECT_EQ(p.Stored(), nlohmann::json::parse(R"([{"id":2,"mac":"11:22:33:44:55:66"}])"));

  // Refused before any request, not even the listing.
  p.Rules(R"([{"id":1,"mac":""},{"id":2,"mac":"junk"}])");
  // The smallest Mbit rate whose byte value, times 125000, no longer fits in int64.
  const int64_t too_fast = std::numeric_limits<int64_t>::max() / 125000 + 1;
  struct Refusal {
    std::string mac;
    models::DeviceSpeedPolicy policy;
    std::string want;
  } refusals[] = {
      {"", k10by50, "bandix requires a stable MAC address"},
      {"  ", kOff, "bandix requires a stable MAC address"},
      {"junk", k10by50, "bandix requires a stable MAC address"},
      {"junk", kOff, "bandix requires a stable MAC address"},
      {"aa:bb:cc:dd:ee:01", {.enabled = true, .upload_speed = too_fast, .download_speed = 1},
       "bandix rate limit is out of range"},
      {"aa:bb:cc:dd:ee:01", {.enabled = true, .upload_speed = 1, .download_speed = too_fast},
       "bandix rate limit is out of range"},
      // Negative rates would overflow the byte conversion when large.
      {"aa:bb:cc:dd:ee:01", {.enabled = true, .upload_speed = -9223372036854775807, .download_speed = 1},
       "bandix rate limit is out of range"},
      {"aa:bb:cc:dd:ee:01", {.enabled = true, .upload_speed = 1, .download_speed = -1},
       "bandix rate limit is out of range"},
  };
  // Every refusal comes before any request; the absent call log after the loop shows that not even
  // the listing was sent.
  for (const Refusal& r : refusals) {
    Status st = p.api.Apply(p.ctx, {.MAC = r.mac}, r.policy);
    ASSERT_FALSE(st) << r.mac;
    EXPECT_EQ(st.error().text(), r.want) << r.mac;
  }
  EXPECT_FALSE(p.dir.Exists("sim/rec/calls.jsonl"));
  // The largest speed that fits is sent.
  ASSERT_TRUE(p.api.Apply(p.ctx, {.MAC = "aa:bb:cc:dd:ee:02"}, {.enabled = true, .upload_speed = too_fast - 1}));
  EXPECT_EQ(p.Stored()[2]["wan_tx_rate_limit"], (too_fast - 1) * 125000);
}

// Each case rewrites the answer to the PUT for the first of two rules, and after a failure the
// DELETE of the second is never sent. A reply is a refusal only when success is the boolean false
// or status is error; other shapes count as success. Size is judged before status.
TEST(BandixApply, FailuresStopAtTheFirst) {
  Peer p;
  ASSERT_TRUE(p.peer) << p.peer.error().text();
  const std::string two = R"([{"id":1,"mac":"aa:bb:cc:dd:ee:01"},{"id":2,"mac":"aa:bb:cc:dd:ee:01"}])";
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    std::string want;  // "" = success
  } cases[] = {
      {"refused with an error", "PUT.body", R"({"success":false,"error":"invalid mac","message":"m"})",
       "bandix_rejected: invalid mac"},
      {"refused with a status", "PUT.body", R"({"status":"error","message":"busy"})", "bandix_rejected: busy"},
      {"refused without a text", "PUT.body", R"({"success":false})", "bandix_rejected: provider rejected request"},
      {"success of the wrong type", "PUT.body", R"({"success":"no","error":"x"})", ""},
      {"not an object", "PUT.body", "[false]", ""},
      {"error status", "PUT.status", "503", "bandix_status_503"},
      {"size before status", "PUT.status", "500", "bandix_response_too_large"},
      {"largest reply", "PUT.body", std::string(kBandixMaxChangeBody, ' '), ""},
      {"reply too large", "PUT.body", std::string(kBandixMaxChangeBody + 1, ' '), "bandix_response_too_large"},
  };
  for (const Case& c : cases) {
    p.Rules(two);
    p.Switch(c.file, c.text);
    // This case pairs a 500 status with an oversized body.
    if (std::string(c.name) == "size before status") p.Switch("PUT.body", std::string(kBandixMaxChangeBody + 1, ' '));
    Status st = p.api.Apply(p.ctx, {.MAC = "aa:bb:cc:dd:ee:01"}, k10by50);
    Changes sent = p.Changes();
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
      EXPECT_EQ(sent.size(), 2u) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().text(), c.want) << c.name;
      EXPECT_EQ(sent.size(), 1u) << c.name;  // the DELETE after the failed PUT is not sent
    }
    // Answers are cleared after each case so the next one starts from the default replies.
    p.Clear("PUT.body");
    p.Clear("PUT.status");
  }

  // Fail once, then answer: nothing is retried, the next apply goes through.
  p.Rules(two);
  // The queued 503 answers only the first DELETE, so exactly one change is logged.
  p.Switch("DELETE.queue", "503\n");
  EXPECT_EQ(p.api.Apply(p.ctx, {.MAC = "aa:bb:cc:dd:ee:01"}, kOff).error().text(), "bandix_status_503");
  EXPECT_EQ(p.Changes().size(), 1u);
  EXPECT_TRUE(p.api.Apply(p.ctx, {.MAC = "aa:bb:cc:dd:ee:01"}, kOff));

  // A listing failure sends nothing.
  p.Rules(two);
  // Discards earlier log entries before the listing failure.
  p.Changes();
  p.Switch("GET.body", R"({"status":"error","message":"busy"})");
  EXPECT_EQ(p.api.Apply(p.ctx, {.MAC = "aa:bb:cc:dd:ee:01"}, kOff).error().text(), "bandix_rejected: busy");
  EXPECT_EQ(p.Changes(), Changes{});
  p.Clear("GET.body");

  // Nothing listening.
  bandixRateLimitProvider gone("http://127.0.0.1:1", nullptr, nullptr);
  Status st = gone.Apply(p.ctx, {.MAC = "aa:bb:cc:dd:ee:01"}, kOff);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("bandix_unavailable: ")) << st.error().text();
}

// All four listing shapes give the same two rules; the quoted id stays quoted and the unknown
// field is noted.
TEST(BandixListing, ShapesAndBounds) {
  Peer p;
  ASSERT_TRUE(p.peer) << p.peer.error().text();
  p.Rules("[" + std::string(kRule7) + R"(,{"id":"8","mac":"AA:BB:CC:DD:EE:02","enabled":false}])");
  for (const char* shape : {"1", "2", "3", "4"}) {
    p.Switch("shape", shape);
    auto rules = p.api.rules(p.ctx);
    ASSERT_TRUE(rules) << shape << ": " << rules.error().text();
    ASSERT_EQ(rules->size(), 2u) << shape;
    EXPECT_EQ((*rules)[0].id_json, "7");
    EXPECT_EQ((*rules)[1].id_json, "\"8\"");
    EXPECT_EQ((*rules)[1].unknown_fields, std::vector<std::string>{"enabled"});
  }
  p.Clear("shape");

  nlohmann::json many = nlohmann::json::array();
  // A listing of 512 rules still decodes.
  for (int i = 0; i < 512; ++i) many.push_back({{"id", i}, {"mac", "AA:BB:CC:DD:EE:01"}});
  p.Rules(many.dump());
  EXPECT_TRUE(p.api.rules(p.ctx));

  // A body of exactly the cap is read whole; a 503 is reported before its size.
  std::string at_cap = "[]" + std::string(kBandixMaxListBody - 2, ' ');
  p.Switch("GET.body", at_cap);
  EXPECT_TRUE(p.api.rules(p.ctx));
  p.Switch("GET.status", "503");
  // A 503 with a 2 MiB body reports the status, not the size.
  p.Switch("GET.body", std::string(2 << 20, 'x'));
  EXPECT_EQ(p.api.rules(p.ctx).error().text(), "bandix_status_503");
  p.Clear("GET.status");
  // A 204 with an empty body is not a valid listing.
  p.Switch("GET.status", "204");
  p.Switch("GET.body", "");
  EXPECT_EQ(p.api.rules(p.ctx).error().text(), "bandix_invalid_response");
}

// Inspect uses the first rule whose MAC normalises to the target. That is rule 2, whose one-hour
// slot on one day does not matter. Its tx of 125001 bytes rounds up to 2 and its rx of 1 byte to
// 1. Rule 1's junk MAC never matches.
TEST(BandixInspect, FirstRuleOfTheMAC) {
  Peer p;
  ASSERT_TRUE(p.peer) << p.peer.error().text();
  p.Rules(R"([{"id":1,"mac":"junk","wan_tx_rate_limit":9,"wan_rx_rate_limit":9},)"
          R"({"id":2,"mac":"aa:bb:cc:dd:ee:01","time_slot":{"start":"08:00","end":"09:00","days":[1]},)"
          R"("wan_tx_rate_limit":125001,"wan_rx_rate_limit":1},)"
          R"({"id":3,"mac":"aa:bb:cc:dd:ee:01","wan_tx_rate_limit":5,"wan_rx_rate_limit":5},)"
          R"({"id":4,"mac":"aa:bb:cc:dd:ee:02"}])");
  auto obs = p.api.Inspect(p.ctx, {.MAC = "AA-BB-CC-DD-EE-01"});
  ASSERT_TRUE(obs) << obs.error().text();
  EXPECT_EQ(Show(obs->Policy), "on 2/1");
  EXPECT_TRUE(obs->Configured && obs->Loaded && obs->Verified);
  EXPECT_EQ(obs->Offload, "risk");

  // A rule with both rates 0 is still an enabled limit.
  auto zero = p.api.Inspect(p.ctx, {.MAC = "aa:bb:cc:dd:ee:02"});
  ASSERT_TRUE(zero);
  EXPECT_EQ(Show(zero->Policy), "on 0/0");
  EXPECT_TRUE(zero->Verified);

  // No rule, and a MAC that does not normalise matches none.
  for (const char* mac : {"aa:bb:cc:dd:ee:03", "junk", ""}) {
    auto none = p.api.Inspect(p.ctx, {.MAC = mac});
    ASSERT_TRUE(none) << mac;
    EXPECT_EQ(Show(none->Policy), "off 0/0") << mac;
    EXPECT_FALSE(none->Configured || none->Loaded || none->Verified) << mac;
  }

  // A listing error from the provider comes back through Inspect unchanged.
  p.Switch("GET.status", "500");
  EXPECT_EQ(p.api.Inspect(p.ctx, {.MAC = "aa:bb:cc:dd:ee:01"}).error().text(), "bandix_status_500");
}

}  // namespace
}  // namespace tl::ratelimit
