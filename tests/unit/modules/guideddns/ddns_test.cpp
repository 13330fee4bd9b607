/*
 * Tests the guided DDNS flow. Table tests check how an IP version and interface states resolve to
 * a uci section, an address source and a check URL, and which exact uci commands one write builds.
 * Update is driven through Ports, a single fake that is both reader and writer and logs each call
 * to events, so the tests can assert which steps ran and in what order. Further tests cover
 * refusing control characters before any port call, the HTTP wrapper's error mapping, and the
 * default writer waiting on the package lock.
 */
#include "modules/guideddns/ddns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "common/route_request.h"
#include "common/temp_dir.h"
#include "exec/shell.h"
#include "fakes/httpapi/fake_session_checker.h"
#include "httpapi/router.h"
#include "json/json.h"
#include "modules/guideddns/routes.h"
#include "ports/package_lock.h"

namespace tl::guideddns {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shared settings; the two check URLs here come back below as the expected check_url values and
// ip_url lines.
const DdnsSettings kSettings{.oray_service = "oray.test", .dnspod_service = "dnspod.test", .ali_service = "ali.test",
                             .ipv4_check_url = "http://check4.test/", .ipv6_check_url = "http://check6.test/",
                             .remvix_prefix = "rt", .remvix_domain = "remote.test"};

TEST(DdnsBuilders, RuntimeTable) {
  // pub counts as public, so its row reads the address from interface "wan" with an empty check
  // URL. priv is private, so its row falls back to the web check URL. six is an empty IPv6 state.
  GuideDDNSInterfaceState pub{"wan", "203.0.113.5", true}, priv{"wan", "10.0.2.15", false}, six{"", "", false};
  // One case per row. A non-empty error means only the message is compared. Versions are
  // case-sensitive: "IPV4" and "" fail with the version appended to the message, and "ipv6" fails
  // when no IPv6 state (nullopt) is given.
  struct Row {
    std::string version;
    std::optional<GuideDDNSInterfaceState> v4, v6;
    std::string section, use_ipv6, iface, check, error;
    bool from_iface;
  } rows[] = {
      {"ipv4", pub, six, "myddns_ipv4", "0", "wan", "", "", true},
      {"ipv4", priv, six, "myddns_ipv4", "0", "wan", "http://check4.test/", "", false},
      {"ipv6", pub, six, "myddns_ipv6", "1", "", "http://check6.test/", "", false},
      {"IPV4", pub, six, "", "", "", "", "IPVersion参数错误IPV4", false},
      {"", pub, six, "", "", "", "", "IPVersion参数错误", false},
      {"ipv6", pub, std::nullopt, "", "", "", "", "IPVersion参数错误ipv6", false},
  };
  for (const Row& r : rows) {
    // Rows share most field values, so the version labels which row failed.
    SCOPED_TRACE(r.version);
    Result<GuideDDNSRuntime> got = ResolveGuideDDNSRuntime(r.version, r.v4, r.v6, kSettings);
    // Error rows check only the message; continue skips the field checks, which would read an
    // empty Result.
    if (!r.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), r.error);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->section, r.section);
    EXPECT_EQ(got->use_ipv6, r.use_ipv6);
    EXPECT_EQ(got->interface, r.iface);
    EXPECT_EQ(got->from_interface, r.from_iface);
    EXPECT_EQ(got->check_url, r.check);
  }
}

// The domain keeps its surrounding spaces at this layer and fills both lookup_host and domain. The
// quote in "p'w" is closed, escaped and reopened as '\'' so the shell quoting holds. With
// from_interface false the source is web, ip_url is set and ip_network is deleted, giving 17
// commands with the commit last.
TEST(DdnsBuilders, SixteenRowsInOrder) {
  EXPECT_THAT(BuildGuideDDNSApplyCommands("myddns_ipv4", "0", "oray.test", " me.example ", "u", "p'w", "wan", false,
                                          "http://check4.test/"),
              ElementsAre("uci set 'ddns.myddns_ipv4=service'", "uci set 'ddns.myddns_ipv4.enabled=1'",
                          "uci set 'ddns.myddns_ipv4.use_ipv6=0'", "uci set 'ddns.myddns_ipv4.service_name=oray.test'",
                          "uci set 'ddns.myddns_ipv4.lookup_host= me.example '",
                          "uci set 'ddns.myddns_ipv4.domain= me.example '", "uci set 'ddns.myddns_ipv4.username=u'",
                          "uci set 'ddns.myddns_ipv4.password=p'\\''w'", "uci set 'ddns.myddns_ipv4.interface=wan'",
                          "uci set 'ddns.myddns_ipv4.use_syslog=2'", "uci set 'ddns.myddns_ipv4.check_unit=minutes'",
                          "uci set 'ddns.myddns_ipv4.force_unit=minutes'", "uci set 'ddns.myddns_ipv4.retry_unit=seconds'",
                          "uci set 'ddns.myddns_ipv4.ip_source=web'", "uci set 'ddns.myddns_ipv4.ip_url=http://check4.test/'",
                          "uci del 'ddns.myddns_ipv4.ip_network'", "uci commit ddns"));
  // With from_interface true and no check URL the tail becomes ip_source=network plus ip_network,
  // with no ip_url line. That gives 16 commands, at indices 13 to 15.
  Commands pub = BuildGuideDDNSApplyCommands("myddns_ipv6", "1", "s", "d", "u", "p", "wan6", true, "");
  ASSERT_EQ(pub.size(), 16u);
  EXPECT_EQ(pub[13], "uci set 'ddns.myddns_ipv6.ip_source=network'");
  EXPECT_EQ(pub[14], "uci set 'ddns.myddns_ipv6.ip_network=wan6'");
  EXPECT_EQ(pub[15], "uci commit ddns");
}

struct Ports final : GuideDDNSReader, GuideDDNSWriter {
  std::vector<std::string> events;
  Result<bool> pending = false;
  Status apply = Ok();
  Result<bool> ReadDDNSPendingChanges(const Context&, const std::string& sid) override {
    events.push_back("pending " + sid);
    return pending;
  }
  bool IsPublicIPv4(const std::string& ip) override { return ip.starts_with("203."); }
  bool IsPublicIPv6(const std::string& ip) override { return ip.starts_with("2"); }
  Result<GuideDDNSOutboundSnapshot> ReadOutboundInterfaces(const Context&) override {
    events.push_back("outbound");
    return GuideDDNSOutboundSnapshot{.ipv4 = GuideDDNSInterfaceSnapshot{.interface_name = "wan", .ip = "10.0.2.15"},
                                     .ipv6 = GuideDDNSInterfaceSnapshot{}};
  }
  Status ApplyDDNSConfig(const Context&, const std::string& section, const Commands& c) override {
    // c[6] and c[7] are the username and password lines in the command order shown above, so the
    // log exposes the trimmed credentials.
    events.push_back("apply " + section + " " + c[6] + " " + c[7]);
    return apply;
  }
  Result<std::string> EnableRemvix(const Context&, const std::string&) override { return std::string(); }
  Status StartDDNSService(const Context&, const std::string& section) override {
    events.push_back("start " + section);
    return Fail("not running");
  }
  Result<std::string> UpdateRemvixAddress(const Context&, const std::string&) override {
    // The stderr detail attached here is appended to the message that UpdateAddress returns.
    return Fail(Error("exit status 1").With(std::make_shared<const StderrDetail>("uci: Invalid argument")));
  }
};

// "?" stands in when encoding fails, so a failed encode shows up as a mismatch rather than an
// exception.
std::string Encode(const json::SDKNormalResponse& r) { return json::Encode(json::ToValue(r)).value_or("?"); }

TEST(DdnsUpdate, GuardProviderTrimAndStart) {
  const Context ctx = Context::Background();
  Ports p;
  // An empty sid skips the pending check, so the log starts at "outbound". " pw " and "  me "
  // arrive trimmed in the apply line.
  auto ok = GuideDDNSService(p, p, kSettings).Update(ctx, "", "d", "ipv4", " pw ", "oray", "  me ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(Encode(*ok), R"({"success":0})");
  EXPECT_THAT(p.events, ElementsAre("outbound", "apply myddns_ipv4 uci set 'ddns.myddns_ipv4.username=me' "
                                                "uci set 'ddns.myddns_ipv4.password=pw'",
                                    "start myddns_ipv4"));
  // A session with pending edits gets a scoped -100 response and stops after the pending read: no
  // outbound read, no apply.
  Ports pending;
  pending.pending = true;
  auto busy = GuideDDNSService(pending, pending, kSettings).Update(ctx, "sid1", "d", "ipv4", "p", "oray", "u");
  ASSERT_TRUE(busy);
  EXPECT_EQ(Encode(*busy), R"({"error":"-100","scope":"guide.ddns","success":null})");
  EXPECT_THAT(pending.events, ElementsAre("pending sid1"));
  Ports failing;
  // A failed pending read surfaces as its own message rather than as the port's "ubus" text.
  failing.pending = Fail("ubus");
  EXPECT_EQ(GuideDDNSService(failing, failing, kSettings).Update(ctx, "sid1", "d", "ipv4", "p", "oray", "u").error().text(),
            "获取ddns编辑状态失败");
  Ports unknown;
  // Provider names are case-sensitive. "Oray" is refused after the outbound read but before any
  // apply.
  EXPECT_EQ(GuideDDNSService(unknown, unknown, kSettings).Update(ctx, "", "d", "ipv4", "p", "Oray", "u").error().text(),
            "serviceName参数错误Oray");
  EXPECT_THAT(unknown.events, ElementsAre("outbound"));
  Ports refused;
  // An apply failure is reported with the fixed message, not the writer's own text.
  refused.apply = Fail("exit status 1");
  EXPECT_EQ(GuideDDNSService(refused, refused, kSettings).Update(ctx, "", "d", "ipv4", "p", "ali", "u").error().text(),
            "修改ddns配置失败");
  EXPECT_EQ(GuideRemvixService(p).UpdateAddress(ctx, "x").error().text(), "remvix地址信息保存失败uci: Invalid argument");
}

// A control character bound for `uci set` ends the write before the pending
// guard or any read; the user name and password count as stored, trimmed.
TEST(DdnsUpdate, ControlCharactersAreRefusedBeforeAnyStep) {
  const Context ctx = Context::Background();
  struct Row {
    const char *domain, *password, *user;
  } rows[] = {{"me.example\nnet", "pw", "me"}, {"d", "p\x1b[2Jw", "me"}, {"d", "pw", "m\re"}};
  for (const Row& r : rows) {
    Ports p;
    auto got = GuideDDNSService(p, p, kSettings).Update(ctx, "sid1", r.domain, "ipv4", r.password, "oray", r.user);
    ASSERT_FALSE(got) << r.domain;
    EXPECT_EQ(got.error().text(), kBadRequest);
    EXPECT_THAT(p.events, IsEmpty());
  }
  Ports p;
  // Leading tabs and trailing newlines are trimmable whitespace, so they pass the check and are
  // stripped before the write.
  ASSERT_TRUE(GuideDDNSService(p, p, kSettings).Update(ctx, "", "d", "ipv4", "pw\n", "oray", "\tme\n"));
  EXPECT_THAT(p.events, ::testing::Contains(::testing::HasSubstr("'ddns.myddns_ipv4.username=me' uci set "
                                                                 "'ddns.myddns_ipv4.password=pw'")));
  // The remvix calls refuse in the same way; DEL (0x7f) also counts as a control character.
  EXPECT_EQ(GuideRemvixService(p).Enable(ctx, "t\n1").error().text(), kBadRequest);
  EXPECT_EQ(GuideRemvixService(p).UpdateAddress(ctx, "https://me.example\x7f").error().text(), kBadRequest);
}

// The area's wrapper: the live-session refusal, and any handler error as a
// plain failure without its scope.
TEST(DdnsWrapper, ScopedErrorsLoseTheirScope) {
  // Only "sid1" is a live session.
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router{sessions.checker()};
  registerGuideDDNSJSON(router, "GET", kDdnsPath, [](const Context&, httpapi::Request&) -> Result<json::Value> {
    return Fail(NewScopeErr(Error("busy"), -100, "guide.ddns"));
  });
  auto call = [&](const char* sid) {
    return tl::testing::ServeRoute(router, "GET", std::string(kDdnsPath), "", sid).body();
  };
  // The handler's -100 code and "guide.ddns" scope are dropped; only its text survives, with
  // success -1000.
  EXPECT_EQ(call("sid1"), "{\"error\":\"busy\",\"success\":-1000}\n");
  // An unknown sid and a missing sid give the same -1001 body.
  EXPECT_EQ(call("sid2"), "{\"success\":-1001}\n");
  EXPECT_EQ(call(nullptr), "{\"success\":-1001}\n");
}

// Another writer holding the package: the write waits for it, so neither's
// commit carries the other's half-staged lines.
TEST(DdnsWriter, WritesWaitForThePackageLock) {
  tl::testing::TempDir dir;
  const std::string mark = dir.path() + "/ran";
  GuideDDNSPorts ports = NewDefaultGuideDDNSPorts();
  std::future<Status> apply;
  {
    // While this lock is held, the apply runs on another thread. A 200 ms timeout with no marker
    // file shows the apply is blocked.
    ports::PackageLock held = ports::LockPackage("ddns");
    apply = std::async(std::launch::async, [&] {
      return ports.writer->ApplyDDNSConfig(Context::Background(), "myddns_ipv4", {"touch " + exec::ShellQuote(mark)});
    });
    EXPECT_EQ(apply.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(std::filesystem::exists(mark));
  }
  // Leaving the scope released the lock, so the apply finishes and its touch command has run.
  EXPECT_TRUE(apply.get());
  EXPECT_TRUE(std::filesystem::exists(mark));
}

}  // namespace
}  // namespace tl::guideddns
