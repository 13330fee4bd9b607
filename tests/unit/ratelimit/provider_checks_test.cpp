// The rate-limit provider checks: the preference file, bandix's package,
// kernel and API checks, and the native daemon's probe, against loopback
// peers run on the host.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "common/temp_dir.h"
#include "core/read_file.h"
#include "ratelimit/bandix_api.h"
#include "ratelimit/native_api.h"
#include "ratelimit/provider_preference.h"
#include "sandbox/client/host_peer.h"

namespace tl::ratelimit {
namespace {

using tl::testing::TempDir;
using namespace std::chrono_literals;

// A router root: which bandix packages are installed and the kernel release.
ProviderEnv Router(const TempDir& dir, bool bandix, const std::string& release = "6.6.73\n") {
  // The control file under opkg's info directory is what marks bandix as installed; the kernel
  // release file is written in every case, so each check has a version to read even when bandix is
  // absent.
  if (bandix) dir.Put("root/usr/lib/opkg/info/bandix.control", "Package: bandix\n");
  dir.Put("root/proc/sys/kernel/osrelease", release);
  // Only the root is set, so these environments carry no native daemon URL.
  return {.root = dir.file("root")};
}

// The table shows how the preference is read. The name is trimmed but compared case-sensitively:
// "Bandix" falls back to eqos while "bandix \n" keeps bandix. Bandix is kept only when its package
// is installed and the kernel passes, and tessalune-native is kept even with no daemon. A missing
// or empty file gives eqos.
TEST(RateLimitPreference, EffectiveProviderOverFileAndRouter) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool bandix_installed;
    std::string release;
    std::string want;
  } cases[] = {
      {"missing file", std::nullopt, true, "6.6.73", "eqos"},
      {"empty", "", true, "6.6.73", "eqos"},
      {"upper case eqos", "EQOS\n", true, "6.6.73", "eqos"},
      {"capitalised bandix", "Bandix\n", true, "6.6.73", "eqos"},
      {"bandix with blanks", "bandix \n", true, "6.6.73", "bandix"},
      {"bandix on an old kernel", "bandix\n", true, "5.15.167", "eqos"},
      {"bandix not installed", "bandix\n", false, "6.6.73", "eqos"},
      {"native without daemon", "tessalune-native\n", false, "6.6.73", "tessalune-native"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ProviderEnv env = Router(dir, c.bandix_installed, c.release);
    // With no file content the path is only named, never written, so the "missing file" case reads
    // a path that does not exist.
    std::string path = c.file ? dir.Put("rate-limit-provider", *c.file) : dir.file("rate-limit-provider");
    EXPECT_EQ(effectiveRateLimitProvider(path, env), c.want) << c.name;
  }
}

// A leading blank is tolerated (" 6.6.73"), a bare major number such as "10" passes, and
// "5.15.167", a non-numeric release or a missing file all fail.
TEST(BandixChecks, KernelPackagesAndBaseURL) {
  TempDir dir;
  EXPECT_FALSE(bandixKernelSupported(dir.Put("a", "5.15.167\n")));
  EXPECT_TRUE(bandixKernelSupported(dir.Put("b", " 6.6.73\n")));
  EXPECT_TRUE(bandixKernelSupported(dir.Put("c", "10")));
  EXPECT_FALSE(bandixKernelSupported(dir.Put("d", "six.1")));
  EXPECT_FALSE(bandixKernelSupported(dir.file("missing")));

  // The luci package alone counts as installed.
  TempDir r1;
  // Bandix's own control file is left out here; only luci-app-bandix's is added below, and that is
  // enough to count as installed.
  ProviderEnv env = Router(r1, false, "6.6.73");
  r1.Put("root/usr/lib/opkg/info/luci-app-bandix.control", "");
  EXPECT_EQ(bandixProviderCapability(env), (ProviderCheck{true, true, ""}));
  TempDir r2;
  // Going by these three cases, the first flag follows the packages and the second the kernel, and
  // the text names the first failing check.
  EXPECT_EQ(bandixProviderCapability(Router(r2, true, "5.15.167")), (ProviderCheck{true, false, "kernel_not_supported"}));
  TempDir r3;
  EXPECT_EQ(bandixProviderCapability(Router(r3, false)), (ProviderCheck{false, true, "dependency_not_installed"}));

  // Any section, quotes removed, the last valid offer wins, the text is kept.
  TempDir r4;
  // This root has none of the router files, so with no bandix config the base URL falls back to
  // loopback port 8686.
  ProviderEnv e4{.root = r4.path()};
  EXPECT_EQ(defaultBandixBaseURL(e4), "http://127.0.0.1:8686");
  // The first section offers '9090'. The second offers 70000, which is out of port range, then
  // "abc", which is not a number, and "portx" is a different option. Only '9090' is valid, so it
  // wins even though later offers follow it.
  r4.Put("etc/config/bandix",
         "config bandix 'general'\n\toption port '9090'\nconfig bandix 'other'\n\toption port 70000\n"
         "\toption port \"abc\"\n\toption portx '1'\n");
  EXPECT_EQ(defaultBandixBaseURL(e4), "http://127.0.0.1:9090");
  // Trailing slashes on the base are dropped before the schedule path is appended, so "9090//"
  // gives no empty path segment.
  EXPECT_EQ(bandixScheduleEndpoint("http://127.0.0.1:9090//"), "http://127.0.0.1:9090/api/traffic/limits/schedule");
}

TEST(BandixRuleList, ReplyShapes) {
  const std::string rule =
      R"({"id":7,"mac":"AA:BB:CC:DD:EE:01","time_slot":{"start":"00:00","end":"23:59","days":[1,2,3,4,5,6,7]},)"
      R"("wan_tx_rate_limit":1250000,"wan_rx_rate_limit":6250000})";
  // Four reply shapes carry the same single rule: a bare array, an envelope with "rules", an
  // envelope with a "data" array, and a "data" object holding "limits". Each must decode alike.
  for (const std::string& body : {"[" + rule + "]", R"({"status":"success","rules":[)" + rule + "]}",
                                  R"({"status":"success","data":[)" + rule + "]}",
                                  R"({"data":{"limits":[)" + rule + "]}}"}) {
    auto rules = DecodeBandixRuleList(body);
    ASSERT_TRUE(rules) << body << ": " << rules.error().text();
    ASSERT_EQ(rules->size(), 1u) << body;
    // id_json keeps the raw JSON text of the id: the number 7 becomes "7" here, and the string
    // "r1" becomes "\"r1\"" below.
    EXPECT_EQ((*rules)[0].id_json, "7");
    EXPECT_EQ((*rules)[0].mac, "AA:BB:CC:DD:EE:01");
    EXPECT_EQ((*rules)[0].time_slot.days.size(), 7u);
    // wan_tx_rate_limit maps to upload_bytes and wan_rx_rate_limit to download_bytes.
    EXPECT_EQ((*rules)[0].upload_bytes, 1250000);
    EXPECT_EQ((*rules)[0].download_bytes, 6250000);
  }
  auto extra = DecodeBandixRuleList(R"([{"id":"r1","mac":"x","enabled":true,"note":""}])");
  ASSERT_TRUE(extra);
  EXPECT_EQ((*extra)[0].id_json, "\"r1\"");
  // Keys outside the known rule fields do not fail the decode; their names are collected in
  // unknown_fields.
  EXPECT_EQ((*extra)[0].unknown_fields, (std::vector<std::string>{"enabled", "note"}));

  // An error envelope gives "bandix_rejected: " plus its message, or a fixed text when there is no
  // message. A success envelope without a list, a non-list data, a mac that is not a string, or a
  // body that is not JSON each give bandix_invalid_response.
  struct Bad {
    const char* body;
    const char* want;
  } bad[] = {
      {R"({"status":"error","message":"busy"})", "bandix_rejected: busy"},
      {R"({"status":"error"})", "bandix_rejected: provider rejected request"},
      {R"({"status":"success","data":{}})", "bandix_invalid_response"},
      {R"({"data":"x"})", "bandix_invalid_response"},
      {R"([{"mac":5}])", "bandix_invalid_response"},
      {"not json", "bandix_invalid_response"},
  };
  for (const Bad& b : bad) {
    auto r = DecodeBandixRuleList(b.body);
    ASSERT_FALSE(r) << b.body;
    EXPECT_EQ(r.error().text(), b.want) << b.body;
  }
}

// A bandix router whose API is a sim-bandix peer on a free port.
struct BandixPeer {
  // Members initialise in declaration order, so dir must stay above env and peer; both use the
  // temp directory in their initialisers.
  TempDir dir;
  ProviderEnv env;
  Result<sandbox::HostPeer> peer;
  // If the peer fails to start, no port is written, and each test asserts on peer before using the
  // API.
  BandixPeer() : env(Router(dir, true)), peer(sandbox::HostPeer::Start("sim-bandix", dir.file("sim"))) {
    // Writing the peer's port into the bandix config is what makes defaultBandixBaseURL point at
    // the simulator.
    if (peer) dir.Put("root/etc/config/bandix", "config bandix 'general'\n\toption port '" +
                                                    std::to_string(peer->port()) + "'\n");
  }
  // Rules replaces the list the simulator serves. Switch drops a per-method answer file, such as
  // GET.status, GET.body or GET.hang, that overrides the simulator's normal reply until it is
  // removed.
  void Rules(const std::string& json) const { dir.Put("sim/bandix/rules.json", json); }
  void Switch(const std::string& file, const std::string& text) const { dir.Put("sim/answers/bandix-api/" + file, text); }
};

TEST(BandixRuleList, OverTheLoopbackAPI) {
  BandixPeer b;
  ASSERT_TRUE(b.peer) << b.peer.error().text();
  bandixRateLimitProvider api(defaultBandixBaseURL(b.env), nullptr, nullptr);
  Context ctx = Context::Background();

  // A fresh simulator serves an empty list, and availability then reports installed, supported and
  // no reason.
  auto none = api.rules(ctx);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(bandixProviderAvailability(ctx, b.env), (ProviderCheck{true, true, ""}));

  nlohmann::json many = nlohmann::json::array();
  // 513 rules are refused as a whole with bandix_rule_limit_exceeded rather than returned
  // truncated.
  for (int i = 0; i < 513; ++i) many.push_back({{"id", i}, {"mac", "AA:BB:CC:DD:EE:01"}});
  b.Rules(many.dump());
  auto over = api.rules(ctx);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "bandix_rule_limit_exceeded");
  // The list is reset so that the next checks fail only because of their own override.
  b.Rules("[]");

  // An HTTP 503 surfaces as bandix_status_503. Availability then stays installed but reports
  // engine_unavailable.
  b.Switch("GET.status", "503");
  auto refused = api.rules(ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "bandix_status_503");
  EXPECT_EQ(bandixProviderAvailability(ctx, b.env), (ProviderCheck{true, false, "engine_unavailable"}));
  // The override must be removed, or every later request would still get the 503.
  std::filesystem::remove(b.dir.file("sim/answers/bandix-api/GET.status"));

  // The body is one byte over kBandixMaxListBody and all blanks. The error is about size, not bad
  // JSON, so the size limit is checked before decoding.
  b.Switch("GET.body", std::string(kBandixMaxListBody + 1, ' '));
  auto large = api.rules(ctx);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(), "bandix_response_too_large");
  std::filesystem::remove(b.dir.file("sim/answers/bandix-api/GET.body"));

  // A daemon that never answers costs the availability check 500 ms, not
  // the client's 3 s.
  b.Switch("GET.hang", "");
  // The bounds give slack on both sides of a 500 ms budget and stay well under the client's 3 s
  // timeout.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bandixProviderAvailability(ctx, b.env), (ProviderCheck{true, false, "engine_unavailable"}));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 2500ms);
}

// dir is declared first so that the peer can start under dir/sim, and env comes after peer because
// it reads the peer's base URL; the URL is empty if the start failed.
struct NativePeer {
  TempDir dir;
  Result<sandbox::HostPeer> peer = sandbox::HostPeer::Start("sim-netpolicy", dir.file("sim"));
  ProviderEnv env{.root = dir.file("root"), .native_base_url = peer ? peer->base_url() : ""};
  void Switch(const std::string& file, const std::string& text) const {
    dir.Put("sim/answers/netpolicy-api/" + file, text);
  }
  // Clear removes an override file so the simulator goes back to its default answer.
  void Clear(const std::string& file) const { std::filesystem::remove(dir.file("sim/answers/netpolicy-api/" + file)); }
};

TEST(NativeApi, ProbeAndCapability) {
  NativePeer n;
  ASSERT_TRUE(n.peer) << n.peer.error().text();
  Context ctx = Context::Background();
  // A daemon that answers is installed and available without a program file.
  EXPECT_EQ(nativeProviderCapability(ctx, n.env), (ProviderCheck{true, true, ""}));
  // Every request carries the JSON content type, GETs included.
  auto calls = ReadFile(n.dir.file("sim/rec/calls.jsonl"));
  ASSERT_TRUE(calls);
  EXPECT_EQ(*calls,
            R"({"tool":"netpolicy-api","argv":["GET","/api/v1/system/capabilities"],"contentType":"application/json","body":""})"
            "\n"
            R"({"tool":"netpolicy-api","argv":["GET","/api/v1/system/health"],"contentType":"application/json","body":""})"
            "\n");

  // interfaceVersion "2" is not accepted. With no program file under /usr/bin, the daemon is then
  // not even counted as installed.
  n.Switch("capabilities.body",
           R"({"status":"success","data":{"product":"tessalune-netpolicy","interfaceVersion":"2","engine":"tessalune-native"}})");
  EXPECT_EQ(nativeProviderCapability(ctx, n.env), (ProviderCheck{false, false, "interface_not_supported"}));
  // Once the program file exists, the same mismatch reports installed but not supported.
  n.dir.Put("root/usr/bin/tessalune-netpolicy", "");
  EXPECT_EQ(nativeProviderCapability(ctx, n.env), (ProviderCheck{true, false, "interface_not_supported"}));
  // With version "1", only the engine's capitalisation differs, and the probe still rejects it, so
  // the engine name is compared exactly.
  n.Switch("capabilities.body",
           R"({"status":"success","data":{"product":"tessalune-netpolicy","interfaceVersion":"1","engine":"Tessalune-Native"}})");
  EXPECT_EQ(nativeRateLimitProvider(n.env.native_base_url, nullptr, nullptr).probe(ctx).error().text(), "netpolicy_incompatible_interface");
  n.Clear("capabilities.body");

  n.Switch("health.body", R"({"status":"success","data":{"state":"degraded"}})");
  // A trailing slash on the base URL still reaches the health path. A non-healthy state is
  // reported as "netpolicy_unhealthy: " plus the state.
  EXPECT_EQ(nativeRateLimitProvider(n.env.native_base_url + "/", nullptr, nullptr).probe(ctx).error().text(), "netpolicy_unhealthy: degraded");
  // An unhealthy daemon still counts as installed, but the capability reports engine_unavailable.
  EXPECT_EQ(nativeProviderCapability(ctx, n.env), (ProviderCheck{true, false, "engine_unavailable"}));
}

TEST(NativeApi, OneExchange) {
  NativePeer n;
  ASSERT_TRUE(n.peer) << n.peer.error().text();
  nativeRateLimitProvider api(n.env.native_base_url, nullptr, nullptr);
  Context ctx = Context::Background();
  // The cases pin down how one exchange is judged. An error envelope with a code becomes
  // "netpolicy_<code>: <message>" whatever the HTTP status. An error without a code becomes
  // netpolicy_status_<http status>. A non-2xx status fails even under a success word. A body that
  // is not an envelope, or a success without data, is invalid. An oversized body is too large.
  struct Case {
    const char* name;
    std::string status;
    std::string body;
    std::string want;  // error text; "" = success
  } cases[] = {
      {"refused with a code", "200", R"({"status":"error","error":{"code":"revision_conflict","message":"stale"}})",
       "netpolicy_revision_conflict: stale"},
      {"error word on a 200 without a code", "200", R"({"status":"error","data":null})", "netpolicy_status_200"},
      {"503 with a code", "503", R"({"status":"error","error":{"code":"busy","message":"later","field":"x"}})",
       "netpolicy_busy: later"},
      {"503 without JSON", "503", "Service Unavailable", "netpolicy_invalid_response"},
      {"error status without a code", "503", R"({"status":"error","error":null})", "netpolicy_status_503"},
      {"success word on a 404", "404", R"({"status":"success","data":{"state":"healthy"}})", "netpolicy_status_404"},
      {"no envelope", "200", "[1]", "netpolicy_invalid_response"},
      {"no envelope on an error status", "500", "<html>", "netpolicy_invalid_response"},
      {"missing data", "200", R"({"status":"success"})", "netpolicy_invalid_response"},
      {"too large", "200", std::string(kNativeMaxBody + 1, ' '), "netpolicy_response_too_large"},
      {"plain success", "200", R"({"status":"success","data":{"state":"healthy"}})", ""},
  };
  for (const Case& c : cases) {
    n.Switch("health.status", c.status);
    n.Switch("health.body", c.body);
    auto r = api.call(ctx, "GET", "/api/v1/system/health", std::nullopt, true);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      // On success the call returns the envelope's data object, so "state" is read from it
      // directly.
      EXPECT_EQ(r->Get("state").String(), "healthy");
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.want) << c.name;
    }
  }

  // Nothing listening: a transport failure.
  auto gone = nativeRateLimitProvider("http://127.0.0.1:1", nullptr, nullptr).call(ctx, "GET", "/api/v1/system/health", std::nullopt, true);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().text().starts_with("netpolicy_unavailable: ")) << gone.error().text();
  TempDir bare;
  // With no program file and no daemon answering, both flags are false and the dependency is
  // reported missing.
  EXPECT_EQ(nativeProviderCapability(ctx, {.root = bare.path(), .native_base_url = "http://127.0.0.1:1"}),
            (ProviderCheck{false, false, "dependency_not_installed"}));
}

}  // namespace
}  // namespace tl::ratelimit
