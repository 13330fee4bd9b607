// The hook routes and the recovery worker against the real `serve` on a
// simulated router with its own network. No namespace client ever answers
// here; the router's network check dials two addresses of the sandbox's own
// network that nothing answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox/client/sandbox.h"

// A namespace of the file's own: the end-to-end files compile in batches.
namespace dhns_recovery_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kConfigOn = R"(
config main 'main'

config settings 'settings'
	option echo_host '127.0.0.1'
	option dns_check_first '10.0.0.1'
	option dns_check_second '10.0.0.2'
)";

// The shell around serve: its log in /tmp/serve.log, `until_log TEXT` waits
// (up to 30 s) for a line holding TEXT.
std::string Script(const std::string& body) {
  return R"SH(
    set -u
    bin=)SH" + std::string(TL_BINARY) + R"SH(
    sock=/var/run/tessalune/local.sock
    until_ok() { i=0; while ! sh -c "$1" >/dev/null 2>&1; do i=$((i+1)); [ $i -ge $2 ] && return 1; sleep 0.1; done; }
    until_log() { until_ok "grep -qF -- '$1' /tmp/serve.log" 300 || echo "missing: $1"; }
    STTRACE=service "$bin" serve --addr 127.0.0.1:3038 --unix $sock >/tmp/serve.log 2>&1 &
    serve=$!
    until_ok "test -S $sock" 100 || echo "no socket"
  )SH" + body + R"SH(
    kill $serve; wait $serve
    echo "--- serve"; cat /tmp/serve.log
  )SH";
}

TEST(DhnsRecovery, HookEventsReachTheWorker) {
  auto sb = tl::sandbox::Sandbox::Create({.fixtures = {"router", "lan-192-168-1"}, .net = true});
  ASSERT_TRUE(sb) << sb.error().text();
  ASSERT_TRUE(sb->WriteFile("/etc/config/tessalune", kConfigOn));
  auto r = sb->Run({"/bin/sh", "-c", Script(R"SH(
    echo "uciChange: $("$bin" uciChange)"
    echo "up lan: $("$bin" ifaceEvent up lan)"
    echo "wan ifup: $("$bin" ifaceEvent wan ifup)"
    # The lease must come after the interface passes to be looked at (the
    # WAN is up): wait out the debounce of any worker the events started,
    # then for each pass to have ended.
    sleep 4
    until_ok 'test $(grep -c "namespace step: stopDhnsClient" /tmp/serve.log) -eq $(grep -c "ifaceChange= true" /tmp/serve.log)' 300 || echo "missing: passes"
    echo "lease: $(env ip=10.0.0.117 router=10.0.0.1 subnet=255.255.255.0 dns=10.0.0.1 "$bin" dhcpValid)"
    echo "no router: $(env ip=10.0.0.117 subnet=255.255.255.0 dns=10.0.0.1 "$bin" dhcpValid)"
    until_log "namespace step: startDhns"
  )SH")},
                   {}, std::chrono::seconds(90));
  ASSERT_TRUE(r) << r.error().text();
  const std::string& out = r->out;
  EXPECT_THAT(out, HasSubstr("uciChange: OK\n")) << out << r->err;
  EXPECT_THAT(out, HasSubstr("up lan: OK\n")) << out;
  EXPECT_THAT(out, HasSubstr("wan ifup: run command failed, err= status error code:400\n")) << out;
  EXPECT_THAT(out, HasSubstr("lease: Found DHCP Server\n")) << out;
  EXPECT_THAT(out, HasSubstr("no router: dhcp err= status error code:400\n")) << out;
  EXPECT_THAT(out, Not(HasSubstr("missing: "))) << out;

  // The two events in one pass (or two, when the hook commands start slowly
  // on a busy host), then the lease alone in a later worker's pass with the
  // network check failing.
  auto count = [&](std::string_view text) {
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  int iface_passes = count("ifaceChange= true dhcpChange= false");
  EXPECT_GE(iface_passes, 1) << out;
  EXPECT_LE(iface_passes, 2) << out;
  EXPECT_EQ(count("ifaceChange="), iface_passes + 1) << out;
  EXPECT_LT(out.rfind("ifaceChange= true"), out.find("ifaceChange= false dhcpChange= true")) << out;
  EXPECT_THAT(out, HasSubstr(R"(got dhcp info= {"ip":"10.0.0.117","gateway":"10.0.0.1","subnet":"255.255.255.0","dns":"10.0.0.1"})"))
      << out;
  EXPECT_THAT(out, HasSubstr(R"(dhcpChange dhcpInfo= {"ip":"10.0.0.117")")) << out;
  EXPECT_EQ(count("namespace step: stopUdhcpc"), iface_passes) << out;

  // The WAN/LAN check read the LAN's DHCP switch; the LAN and WAN are up,
  // so no interface was touched.
  auto calls = sb->Calls();
  ASSERT_TRUE(calls) << calls.error().text();
  int ignore_reads = 0;
  for (const auto& c : *calls) {
    if (c.tool == "uci" && c.argv == std::vector<std::string>{"-q", "get", "dhcp.lan.ignore"}) ++ignore_reads;
    EXPECT_NE(c.tool, "ifup") << c.json;
    EXPECT_NE(c.tool, "ifdown") << c.json;
  }
  EXPECT_EQ(ignore_reads, iface_passes);
}

TEST(DhnsRecovery, SwitchedOffEveryRouteAnswers501) {
  auto sb = tl::sandbox::Sandbox::Create({.fixtures = {"router", "lan-192-168-1"}, .net = true});
  ASSERT_TRUE(sb) << sb.error().text();
  std::string config = kConfigOn;
  config.replace(config.find("'main'\n") + 7, 0, "\toption disable_dhns '1'\n");
  ASSERT_TRUE(sb->WriteFile("/etc/config/tessalune", config));
  auto r = sb->Run({"/bin/sh", "-c", Script(R"SH(
    for p in connect proxy forward; do
      echo "$p: $(curl -s -w ' %{http_code}' --unix-socket $sock http://localhost/api/dhns/$p/)"
    done
    for p in dhnsChange dhcpValid; do
      echo "$p: $(curl -s -w ' %{http_code}' --unix-socket $sock -d '{"action":"uciChange"}' http://localhost/api/dhns/$p/)"
    done
    echo "uciChange: $("$bin" uciChange)"
    echo "up lan: $("$bin" ifaceEvent up lan)"
    echo "lease: $(env ip=10.0.0.117 router=10.0.0.1 subnet=255.255.255.0 "$bin" dhcpValid)"
    sleep 4
  )SH")},
                   {}, std::chrono::seconds(60));
  ASSERT_TRUE(r) << r.error().text();
  const std::string& out = r->out;
  for (const char* p : {"connect", "proxy", "forward", "dhnsChange", "dhcpValid"}) {
    EXPECT_THAT(out, HasSubstr(std::string(p) + ": ServiceDisabled\n 501\n")) << out << r->err;
  }
  EXPECT_THAT(out, HasSubstr("uciChange: run command failed, err= status error code:501\n")) << out;
  EXPECT_THAT(out, HasSubstr("up lan: run command failed, err= status error code:501\n")) << out;
  EXPECT_THAT(out, HasSubstr("lease: dhcp err= status error code:501\n")) << out;
  // Nothing started.
  EXPECT_THAT(out, Not(HasSubstr("ifaceChange="))) << out;
  EXPECT_THAT(out, Not(HasSubstr("got dhcp info="))) << out;
}

}  // namespace
}  // namespace dhns_recovery_test
