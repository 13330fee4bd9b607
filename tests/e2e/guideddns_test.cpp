// The guide's DDNS and remote-access routes on the real `serve` in the
// simulated router (fixtures "ddns" and "remvix" over "router"): the files
// each write commits, the helper and init-script calls, the pending-changes
// guard on the web session's cookie, and the area's own wrapper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace guideddns_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Two paths to the same DDNS route; the tests send identical bodies to either and expect identical
// answers and identical files.
constexpr const char* kDdns = "/cgi-bin/luci/orvane/guide/ddns/";
constexpr const char* kDdnsTwin = "/cgi-bin/luci/orvane/u/guide/ddns/";
constexpr const char* kRemvix = "/cgi-bin/luci/orvane/guide/remvix/";
constexpr const char* kRemvixAddress = "/cgi-bin/luci/orvane/guide/remvix/address/";
constexpr const char* kRemvixConfig = "/cgi-bin/luci/orvane/guide/remvix/config/";
// The exact reply of a successful write, trailing line feed included, since every reply is
// compared byte for byte.
const std::string kOk = "{\"success\":0}\n";

// Reads the fixture's own copy of a path from the source tree, so expected file contents can be
// built from the same starting text the sandbox was given.
std::string FixtureFile(const std::string& fixture, const std::string& path) {
  std::ifstream in(std::string(TL_SOURCE_DIR) + "/tests/sandbox/fixtures/" + fixture + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The ddns package of the fixture with one more section.
std::string DdnsWith(const std::string& section) { return FixtureFile("ddns", "/etc/config/ddns") + section; }

// Each test starts its own router through Start, which always puts "router" first so the named
// fixtures are layered over it; a second Start replaces the first router through emplace.
struct DdnsE2E : ::testing::Test {
  void Start(std::vector<std::string> fixtures, std::vector<std::pair<std::string, std::string>> files = {}) {
    fixtures.insert(fixtures.begin(), "router");
    auto r = sandbox::ServedRouter::Start({.fixtures = fixtures, .files = files});
    ASSERT_TRUE(r) << r.error().text();
    router.emplace(std::move(*r));
  }
  std::string Call(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& cookie = "") {
    // Every call carries the forwarded session id the routes accept as live; without it, or with
    // another id, the routes answer -1001 (see EveryRouteAsksForALiveSession). The optional cookie
    // only feeds the pending-changes guard.
    std::vector<std::string> headers = {"X-Forwarded-Sid: e2esession01"};
    if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
    auto r = router->Request(method, path, body, headers);
    EXPECT_TRUE(r) << r.error().text();
    // "?" on a failed request makes the caller's equality check fail instead of reading an empty
    // reply as a result.
    return r ? r->body : "?";
  }
  std::string File(const std::string& pkg) { return router->sandbox().ReadFile("/etc/config/" + pkg).value_or("?"); }
  // Staged but uncommitted uci changes of one package; an empty string means nothing was left
  // staged.
  std::string Changes(const std::string& pkg) {
    auto r = router->sandbox().Enter({"uci", "changes", pkg});
    return r ? r->out : "?";
  }
  // The calls of one tool, argv joined by blanks.
  std::vector<std::string> CallsOf(const std::string& tool) {
    // Matches the tool path exactly and keeps the arguments alone, e.g. "-S myddns_ipv4 -- start"
    // for the DDNS helper.
    std::vector<std::string> out;
    for (const auto& c : router->Calls().value_or(std::vector<sandbox::RecordedCall>{})) {
      if (c.tool != tool) continue;
      out.push_back(sandbox::ArgLine(c));
    }
    return out;
  }
  std::optional<sandbox::ServedRouter> router;
};

// The leading blank of the domain survives while the blanks around the user name and password are
// trimmed; "oray" becomes service_name 'oray.com' and "ipv4" picks section 'myddns_ipv4', as
// kWritten shows.
const std::string kBody = R"({"domain":" me.example.net","ipVersion":"ipv4","password":" p w ","serviceName":"oray","userName":"  me  "})";

// The section one write appends to the fixture's file, in its option order; each case adds its
// address-source lines and a closing blank line.
const std::string kWritten =
    "\nconfig service 'myddns_ipv4'\n\toption enabled '1'\n\toption use_ipv6 '0'\n\toption service_name 'oray.com'\n"
    "\toption lookup_host ' me.example.net'\n\toption domain ' me.example.net'\n\toption username 'me'\n"
    "\toption password 'p w'\n\toption interface 'wan'\n\toption use_syslog '2'\n\toption check_unit 'minutes'\n"
    "\toption force_unit 'minutes'\n\toption retry_unit 'seconds'\n";

TEST_F(DdnsE2E, PublicWanAddressKeepsAnEarlierCheckAddress) {
  std::string dump = FixtureFile("router", "/sim/ubus/network.interface/dump.json");
  // Replacing the WAN address of the fixture's interface dump with a public one makes the write
  // use the interface as the address source.
  Start({"ddns"}, {{"/sim/ubus/network.interface/dump.json", Replace(dump, "10.0.2.15", "203.0.113.5")},
                   {"/etc/config/ddns", DdnsWith("\nconfig service 'myddns_ipv4'\n\toption ip_url 'http://old/'\n")}});
  EXPECT_EQ(Call("POST", kDdns, kBody), kOk);
  // The earlier ip_url keeps its place ahead of the newly written options, and ip_source 'network'
  // with ip_network 'wan' follow them.
  EXPECT_EQ(File("ddns"), FixtureFile("ddns", "/etc/config/ddns") +
                              Replace(kWritten, "\n\toption enabled '1'", "\n\toption ip_url 'http://old/'\n\toption enabled '1'") +
                              "\toption ip_source 'network'\n\toption ip_network 'wan'\n\n");
  EXPECT_THAT(CallsOf("/usr/lib/ddns/dynamic_dns_lucihelper.sh"), ElementsAre("-S myddns_ipv4 -- start"));
}

TEST_F(DdnsE2E, PrivateAddressDropsTheInterfaceSourceAndAFreshSectionNeedsNoDelete) {
  // With the fixture's private WAN address the source is the web check instead, so the earlier
  // ip_network must be deleted.
  Start({"ddns"}, {{"/etc/config/ddns", DdnsWith("\nconfig service 'myddns_ipv4'\n\toption ip_network 'wan'\n")}});
  EXPECT_EQ(Call("POST", kDdnsTwin, kBody), kOk);
  EXPECT_EQ(File("ddns"), FixtureFile("ddns", "/etc/config/ddns") + kWritten +
                              "\toption ip_source 'web'\n\toption ip_url 'http://localhost/ip4'\n\n");
  EXPECT_THAT(CallsOf("uci"), Contains("del ddns.myddns_ipv4.ip_network"));
  // A fresh section: no delete, and the write still succeeds.
  ASSERT_TRUE(router->sandbox().Enter({"sh", "-c", "uci delete ddns.myddns_ipv4 && uci commit ddns"}));
  // Clearing the record means the checks below see only the second write's uci calls.
  ASSERT_TRUE(router->sandbox().ClearCalls());
  EXPECT_EQ(Call("POST", kDdns, kBody), kOk);
  EXPECT_THAT(CallsOf("uci"), Not(Contains(HasSubstr("del ddns"))));
  EXPECT_THAT(File("ddns"), HasSubstr("\toption ip_source 'web'\n\toption ip_url 'http://localhost/ip4'\n"));
  EXPECT_THAT(CallsOf("/usr/lib/ddns/dynamic_dns_lucihelper.sh"), ElementsAre("-S myddns_ipv4 -- start"));
}

TEST_F(DdnsE2E, RefusalsStageNothing) {
  Start({"ddns"});
  const std::string before = File("ddns");
  // The user-name set comes after the domain sets in the write order, so an empty change list
  // below shows that the earlier staged sets did not remain either.
  ASSERT_TRUE(router->sandbox().SetAnswer("uci", "set ddns.myddns_ipv4.username=me", 1));
  EXPECT_EQ(Call("POST", kDdns, kBody), "{\"error\":\"修改ddns配置失败\",\"success\":-1000}\n");
  EXPECT_EQ(Changes("ddns"), "");
  EXPECT_THAT(CallsOf("uci"), Not(Contains("commit ddns")));
  EXPECT_THAT(CallsOf("/usr/lib/ddns/dynamic_dns_lucihelper.sh"), IsEmpty());
  // The version check is case-sensitive: "IPV4" is refused, only the lower-case form is accepted.
  EXPECT_EQ(Call("POST", kDdns, R"({"ipVersion":"IPV4","serviceName":"oray"})"),
            "{\"error\":\"IPVersion参数错误IPV4\",\"success\":-1000}\n");
  EXPECT_EQ(Call("POST", kDdns, R"({"ipVersion":"ipv4","serviceName":"noip"})"),
            "{\"error\":\"serviceName参数错误noip\",\"success\":-1000}\n");
  EXPECT_EQ(Call("POST", kDdns, "{"), "{\"error\":\"请求解析失败\",\"success\":-1000}\n");
  EXPECT_EQ(Changes("ddns"), "");
  EXPECT_EQ(File("ddns"), before);
}

// A control character would reach `uci set` as part of a stored value: the
// request is refused before any uci call. Blanks around the user name and
// password (a line feed among them) are trimmed, as before.
TEST_F(DdnsE2E, ControlCharactersAreRefusedBeforeAnyUciCall) {
  Start({"ddns", "remvix"});
  const std::string ddns = File("ddns"), remvix = File("remvix");
  const std::string refused = "{\"error\":\"请求解析失败\",\"success\":-1000}\n";
  // Each body holds one control character in one field: a line feed, an escape, a carriage return,
  // a line feed in the token, and a delete character in the address.
  struct Row {
    const char* path;
    const char* body;
  } rows[] = {
      {kDdns, R"({"domain":"me.example\nnet","ipVersion":"ipv4","password":"pw","serviceName":"oray","userName":"me"})"},
      {kDdnsTwin, R"({"domain":"d","ipVersion":"ipv4","password":"p\u001b[2Jw","serviceName":"oray","userName":"me"})"},
      {kDdns, R"({"domain":"d","ipVersion":"ipv6","password":"pw","serviceName":"ali","userName":"m\re"})"},
      {kRemvix, R"({"token":"t\n1"})"},
      {kRemvixAddress, R"({"address":"https://me.example:443\u007f"})"},
  };
  for (const Row& r : rows) EXPECT_EQ(Call("POST", r.path, r.body), refused) << r.body;
  // Across all five refusals not a single uci call was made, not even a read.
  EXPECT_THAT(CallsOf("uci"), IsEmpty());
  EXPECT_THAT(CallsOf("/usr/lib/ddns/dynamic_dns_lucihelper.sh"), IsEmpty());
  EXPECT_THAT(CallsOf("/etc/init.d/remvix"), IsEmpty());
  EXPECT_EQ(File("ddns"), ddns);
  EXPECT_EQ(File("remvix"), remvix);
  // A tab or line feed at the ends of the user name and password is trimmed, not refused; only
  // characters left inside a value cause a refusal.
  EXPECT_EQ(Call("POST", kDdns, R"({"domain":"d","ipVersion":"ipv4","password":"pw\n","serviceName":"oray","userName":"\tme\n"})"),
            kOk);
  EXPECT_THAT(File("ddns"), HasSubstr("\toption username 'me'\n\toption password 'pw'\n"));
}

TEST_F(DdnsE2E, Ipv6WithoutAnIpv6DefaultRoute) {
  std::string dump = FixtureFile("router", "/sim/ubus/network.interface/dump.json");
  // wan6 loses its routes: no IPv6 default route.
  size_t at = dump.find("\"interface\": \"wan6\"");
  ASSERT_NE(at, std::string::npos);
  // Relies on the first ']' after wan6's "route" key closing that interface's route list; the
  // whole list is replaced by an empty one.
  size_t route = dump.find("\"route\"", at);
  size_t end = dump.find(']', route);
  dump.replace(route, end + 1 - route, "\"route\": []");
  Start({"ddns"}, {{"/sim/ubus/network.interface/dump.json", dump}});
  EXPECT_EQ(Call("POST", kDdns, R"({"domain":"d6","ipVersion":"ipv6","password":"p","serviceName":"ali","userName":"u"})"), kOk);
  std::string f = File("ddns");
  EXPECT_THAT(f, HasSubstr("config service 'myddns_ipv6'\n\toption enabled '1'\n\toption use_ipv6 '1'\n"));
  EXPECT_THAT(f, HasSubstr("\toption ip_source 'web'\n\toption ip_url 'http://localhost/ip6'\n"));
  // With no IPv6 default route there is no interface to name, so the option is left out and the
  // address comes from the web check.
  EXPECT_THAT(f, Not(HasSubstr("option interface")));  // an empty interface is no option
}

TEST_F(DdnsE2E, PendingChangesGuard) {
  Start({"ddns"});
  const std::string ubus_changes = "-S call uci changes";
  // The cookie's sysauth value is used as the ubus session for the uci changes query, and the
  // reply carries the guard's code and scope instead of a success value.
  EXPECT_EQ(Call("POST", kDdns, kBody, "sysauth=dirty01; other=1"),
            "{\"error\":\"-100\",\"scope\":\"guide.ddns\",\"success\":null}\n");
  EXPECT_THAT(CallsOf("ubus"), Contains(ubus_changes + " {\"config\":\"ddns\",\"ubus_rpc_session\":\"dirty01\"}"));
  EXPECT_EQ(Changes("ddns"), "");
  // Each cookie yields the status-query error; the first is shown never to reach ubus, and none of
  // them leaves a change staged.
  for (const char* bad : {"sysauth=not-valid!", "sysauth=broken01", "sysauth=odd01"}) {
    EXPECT_EQ(Call("POST", kDdns, kBody, bad), "{\"error\":\"获取ddns编辑状态失败\",\"success\":-1000}\n") << bad;
  }
  EXPECT_THAT(CallsOf("ubus"), Not(Contains(HasSubstr("not-valid"))));
  EXPECT_EQ(Changes("ddns"), "");
  ASSERT_TRUE(router->sandbox().ClearCalls());
  // Without a cookie the guard is skipped entirely and the write goes ahead.
  EXPECT_EQ(Call("POST", kDdns, kBody), kOk);  // no cookie: no query
  EXPECT_THAT(CallsOf("ubus"), Not(Contains(HasSubstr("changes"))));
  EXPECT_EQ(Call("POST", kDdns, kBody, "sysauth=clean01"), kOk);
}

TEST_F(DdnsE2E, StatusAndRemoteAccess) {
  Start({"ddns"}, {{"/etc/config/ddns", DdnsWith("\nconfig service 'myddns_ipv6'\n\toption lookup_host 'six.example'\n")}});
  // ipv4Domain comes from the service status, ipv6Domain from the added section's lookup_host.
  EXPECT_EQ(Call("GET", kDdns, ""), "{\"result\":{\"ipv4Domain\":\"Stopped\",\"ipv6Domain\":\"six.example\"}}\n");
  ASSERT_TRUE(router->sandbox().RemoveFile("/sim/ubus/luci.ddns/get_services_status.json"));
  // Without the status answer the result is an empty object, not an error.
  EXPECT_EQ(Call("GET", kDdnsTwin, ""), "{\"result\":{}}\n");

  // A fresh router that also has the remvix package, whose address is derived from the device id.
  Start({"ddns", "remvix"});
  std::string first = Call("GET", kDdns, "");
  EXPECT_THAT(first, HasSubstr("{\"result\":{\"remvixDomain\":\"https://rt-RVX0042-"));
  EXPECT_THAT(first, HasSubstr(".localhost:443\",\"ipv4Domain\":\"Stopped\"}}\n"));
  // A second read returns the same address, which has been stored in the remvix file, not made up
  // again.
  EXPECT_EQ(Call("GET", kDdns, ""), first);
  EXPECT_THAT(File("remvix"), HasSubstr("\toption address 'https://rt-RVX0042-"));
  EXPECT_EQ(Call("GET", kRemvixConfig, ""), "{\"result\":{\"deviceId\":\"RVX0042\",\"netAddr\":\"127.0.0.1\"}}\n");
  ASSERT_TRUE(router->sandbox().WriteFile("/sim/remvix-id", ""));
  // An empty device-id file leaves deviceId out of the reply.
  EXPECT_EQ(Call("GET", kRemvixConfig, ""), "{\"result\":{\"netAddr\":\"127.0.0.1\"}}\n");

  EXPECT_EQ(Call("POST", kRemvix, R"({"token":"t'1"})"), kOk);
  EXPECT_THAT(File("remvix"), HasSubstr("\toption enabled '1'\n"));
  // The quote in the token is stored in uci's shell quoting: close, escaped quote, reopen.
  EXPECT_THAT(File("remvix"), HasSubstr("\toption token 't'\\''1'\n"));
  EXPECT_THAT(CallsOf("/etc/init.d/remvix"), ElementsAre("restart"));
  ASSERT_TRUE(router->sandbox().SetAnswer("/etc/init.d/remvix", "restart", 1, "", "cannot start\n"));
  // A failed restart appends the init script's error output to the error text.
  EXPECT_EQ(Call("POST", kRemvix, R"({"token":"t2"})"), "{\"error\":\"remvix启动失败cannot start\\n\",\"success\":-1000}\n");
  EXPECT_EQ(Call("POST", kRemvixAddress, R"({"address":"https://me.example:443"})"), kOk);
  EXPECT_THAT(File("remvix"), HasSubstr("\toption address 'https://me.example:443'\n"));
}

TEST_F(DdnsE2E, EveryRouteAsksForALiveSession) {
  Start({"ddns"});
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", kDdns}, {"GET", kDdnsTwin}, {"POST", kDdns}, {"POST", kDdnsTwin},
      {"POST", kRemvix}, {"POST", kRemvixAddress}, {"GET", kRemvixConfig}};
  for (const auto& [method, path] : routes) {
    for (const std::vector<std::string>& headers :
         {std::vector<std::string>{}, std::vector<std::string>{"X-Forwarded-Sid: deadsession01"}}) {
      // Requests are sent directly so that Call's live session header is left off.
      auto r = router->Request(method, path, method == "POST" ? kBody : "", headers);
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->body, "{\"success\":-1001}\n") << method << " " << path;
    }
  }
  // No route touched uci before the session was checked.
  EXPECT_THAT(CallsOf("uci"), IsEmpty());
}

}  // namespace
}  // namespace guideddns_test
}  // namespace tl
