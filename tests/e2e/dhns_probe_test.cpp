// The namespace and the LAN DHCP probe for real, inside the simulated
// router's own network: busybox's udhcpc as the probe, dnsmasq as a foreign
// DHCP server on a LAN peer, the namespace client started by its launcher
// and reached over the link. Each scenario prints its evidence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "sandbox/client/sandbox.h"

// A namespace of the file's own: the end-to-end files compile in batches.
namespace dhns_probe_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kConfig = R"(
config main 'main'

config settings 'settings'
	option echo_host '127.0.0.1'
	option dns_check_first '10.0.0.1'
	option dns_check_second '10.0.0.2'
)";

// The LAN as the fixture writes it; `extra_lan` adds options to it, `rest`
// other sections.
std::string Network(const std::string& lan_ip, const std::string& extra_lan, const std::string& rest = "") {
  return R"(
config interface 'loopback'
	option device 'lo'
	option proto 'static'
	option ipaddr '127.0.0.1'
	option netmask '255.0.0.0'

config device
	option name 'br-lan'
	option type 'bridge'
	list ports 'eth0'

config interface 'lan'
	option device 'br-lan'
	option proto 'static'
	option ipaddr ')" + lan_ip + R"('
	option netmask '255.255.255.0'
)" + extra_lan + rest;
}

// The host's links and namespaces, which nothing here may change.
std::string HostNetwork() {
  std::string text;
  for (auto argv : {std::vector<std::string>{"ip", "-o", "link"}, std::vector<std::string>{"ip", "netns", "list"}}) {
    auto r = tl::sandbox::RunProgram(argv);
    if (!r) {
      text += "failed: " + r.error().text();
      continue;
    }
    // Other tests running at the same time make and remove sandbox
    // namespaces ("tltr...") and their veth ends ("tlv..."); only what this
    // test could leave behind counts.
    for (std::string_view rest = r->out; !rest.empty();) {
      size_t eol = rest.find('\n');
      std::string_view line = rest.substr(0, eol == std::string_view::npos ? rest.size() : eol + 1);
      rest.remove_prefix(line.size());
      const size_t name_at = line.find(": ");
      const std::string_view link_name = name_at == std::string_view::npos ? "" : line.substr(name_at + 2);
      if (!line.starts_with("tltr") && !link_name.starts_with("tlv")) text += line;
    }
  }
  return text;
}

// A simulated router with the scenario's network, the launcher of the
// namespace client and the probe's script.
tl::Result<tl::sandbox::Sandbox> Router(std::vector<std::string> fixtures, const std::string& network) {
  auto sb = tl::sandbox::Sandbox::Create({.fixtures = std::move(fixtures), .net = true});
  if (!sb) return sb;
  const std::string bin = TL_BINARY;
  // No exec in the launcher: the process keeps the name "startdhns" for
  // killall.
  for (tl::Status s : {
           sb->WriteFile("/etc/config/tessalune", kConfig),
           sb->WriteFile("/etc/config/network", network),
           sb->WriteFile("/usr/sbin/startdhns",
                         "#!/bin/sh\ntrap 'kill $c; exit' TERM INT\nwhile :; do " + bin +
                             " dhns & c=$!; wait $c; sleep 1; done\n",
                         0755),
           sb->WriteFile("/usr/libexec/tessalune/dhcpvalid.sh",
                         "#!/bin/sh\ncase \"$1\" in bound) exec " + bin + " dhcpValid;; esac\n", 0755),
       }) {
    if (!s) return tl::Fail(s.error());
  }
  return sb;
}

// The shell around serve: a LAN peer in namespace "tf" on br-lan, the
// router's port-22 service, serve with its log in /tmp/serve.log; `until_ok
// CMD N` retries CMD every 0.1 s N times. Everything started is killed by
// pid at the end; the namespaces go with the sandbox.
std::string Script(const std::string& body) {
  return R"SH(
    set -u
    bin=)SH" + std::string(TL_BINARY) + R"SH(
    sock=/var/run/tessalune/local.sock
    until_ok() { i=0; while ! sh -c "$1" >/dev/null 2>&1; do i=$((i+1)); [ $i -ge $2 ] && return 1; sleep 0.1; done; }
    ip netns add tf
    ip link add lanp0 type veth peer name fp0
    ip link set lanp0 master br-lan; ip link set lanp0 up; ip link set fp0 netns tf
    ip -n tf link set lo up; ip -n tf link set fp0 up
    busybox httpd -f -p 127.0.0.1:22 -h /sim/www & httpd=$!
    STTRACE=service "$bin" serve --addr 127.0.0.1:3038 --unix $sock >/tmp/serve.log 2>&1 &
    serve=$!
    until_ok "test -S $sock" 100 || echo "no socket"
  )SH" + body + R"SH(
    kill $serve; wait $serve
    kill $httpd
    test -e /tmp/run/udhns.pid && kill "$(cat /tmp/run/udhns.pid)"
    test -e /tmp/dnsmasq.pid && kill "$(cat /tmp/dnsmasq.pid)"
    echo "--- serve"; cat /tmp/serve.log
  )SH";
}

std::string Calls(const tl::sandbox::Sandbox& sb) {
  auto calls = sb.Calls();
  if (!calls) return "no calls: " + calls.error().text();
  std::string text;
  for (const auto& c : *calls) text += c.json + "\n";
  return text;
}

TEST(DhnsProbe, RescueAddressReachesTheRouter) {
  const std::string host_before = HostNetwork();
  struct Case {
    std::vector<std::string> fixtures;
    std::string lan_ip;
    std::string rescue;
  } cases[] = {
      {{"router", "lan-192-168-1", "dhns-probe"}, "192.168.1.1", "192.168.100.1"},
      {{"router", "dhns-probe"}, "192.168.100.1", "192.168.101.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rescue);
    // A LAN set up as a client (static, with a gateway) and no WAN.
    auto sb = Router(c.fixtures, Network(c.lan_ip, "\toption gateway '" + c.lan_ip.substr(0, c.lan_ip.rfind('.')) +
                                                       ".254'\n"));
    ASSERT_TRUE(sb) << sb.error().text();
    auto r = sb->Run({"/bin/sh", "-c", Script(R"SH(
      echo "uciChange: $("$bin" uciChange)"
      until_ok "ip -n dhns -4 -o addr show dheth1 | grep -q ' )SH" + c.rescue + R"SH(/24 '" 1200 || echo "missing: rescue address"
      echo "dheth1: $(ip -n dhns -4 -o addr show dheth1)"
      ip -n tf addr add )SH" + c.rescue.substr(0, c.rescue.rfind('.')) + R"SH(.2/24 dev fp0
      echo "port 80: $(ip netns exec tf curl -s -m 10 http://)SH" + c.rescue + R"SH(/s)"
      echo "port 22: $(ip netns exec tf curl -s -m 10 http://)SH" + c.rescue + R"SH(:22/s)"
      echo "ports: $(uci -q get 'network.@device[0].ports')"
    )SH")},
                      {}, std::chrono::seconds(300));
    ASSERT_TRUE(r) << r.error().text();
    std::cout << r->out;
    EXPECT_THAT(r->out, HasSubstr("uciChange: OK\n")) << r->err;
    EXPECT_THAT(r->out, Not(HasSubstr("missing: ")));
    EXPECT_THAT(r->out, HasSubstr("inet " + c.rescue + "/24 "));
    EXPECT_THAT(r->out, HasSubstr("port 80: 203.0.113.7\n"));
    EXPECT_THAT(r->out, HasSubstr("port 22: 203.0.113.7\n"));
    EXPECT_THAT(r->out, HasSubstr("ports: eth0 dheth0\n"));
  }
  EXPECT_EQ(HostNetwork(), host_before);
}

TEST(DhnsProbe, WanLanConflictMovesTheLan) {
  const std::string host_before = HostNetwork();
  auto sb = Router({"router", "lan-192-168-1", "dhns-probe"},
                   Network("192.168.1.1", "",
                           "\nconfig interface 'wan'\n\toption device 'eth1'\n\toption proto 'static'\n"
                           "\toption ipaddr '192.168.1.10'\n\toption netmask '255.255.255.0'\n"));
  ASSERT_TRUE(sb) << sb.error().text();
  auto r = sb->Run({"/bin/sh", "-c", Script(R"SH(
    # The WAN's kernel address is its first one.
    ip -4 addr flush dev eth1; ip addr add 192.168.1.10/24 dev eth1
    echo "up wan: $("$bin" ifaceEvent up wan)"
    until_ok "test \"\$(uci -q get network.lan.ipaddr)\" = 192.168.100.1" 600 || echo "missing: moved lan"
    until_ok "grep -qF 'namespace step: stopDhnsClient' /tmp/serve.log" 300 || echo "missing: client stop"
    echo "lan: $(uci -q get network.lan.ipaddr) $(uci -q get network.lan.netmask)"
  )SH")},
                  {}, std::chrono::seconds(300));
  ASSERT_TRUE(r) << r.error().text();
  std::cout << r->out;
  std::string calls = Calls(*sb);
  std::cout << calls;
  EXPECT_THAT(r->out, HasSubstr("up wan: OK\n")) << r->err;
  EXPECT_THAT(r->out, Not(HasSubstr("missing: ")));
  EXPECT_THAT(r->out, HasSubstr("lan: 192.168.100.1 255.255.255.0\n"));
  EXPECT_THAT(calls, HasSubstr(R"({"tool":"/etc/init.d/network","argv":["reload"])"));
  EXPECT_EQ(HostNetwork(), host_before);
}

TEST(DhnsProbe, ForeignServerWhileOffline) {
  const std::string host_before = HostNetwork();
  // A LAN that serves (no gateway) and no WAN.
  auto sb = Router({"router", "lan-192-168-1", "dhns-probe"}, Network("192.168.1.1", ""));
  ASSERT_TRUE(sb) << sb.error().text();
  auto r = sb->Run({"/bin/sh", "-c", Script(R"SH(
    ip -n tf addr add 10.0.0.1/24 dev fp0
    ip netns exec tf dnsmasq -k --conf-file=/dev/null --no-resolv --user=root --interface=fp0 --bind-interfaces \
      --listen-address=10.0.0.1 --dhcp-range=10.0.0.100,10.0.0.150,255.255.255.0,2m --dhcp-option=3,10.0.0.1 \
      --dhcp-option=6,10.0.0.1 --dhcp-leasefile=/tmp/leases --pid-file=/tmp/dnsmasq.pid &
    until_ok "test -s /tmp/dnsmasq.pid" 100 || echo "no dnsmasq"
    mkdir -p /sim/rec; touch /sim/rec/ip.on
    echo "up lan: $("$bin" ifaceEvent up lan)"
    until_ok "grep -qF '\"tool\":\"ifup\",\"argv\":[\"planb\"]' /sim/rec/calls.jsonl" 1500 || echo "missing: ifup planb"
    until_ok "test -z \"\$(ip -n dhns -4 -o addr show dheth1)\"" 300 || echo "missing: flush"
    until_ok "grep -qF 'namespace step: stopDhnsClient' /tmp/serve.log" 300 || echo "missing: client stop"
    rm /sim/rec/ip.on
    if test -e /tmp/run/udhns.pid; then echo "probe pid file left"; else echo "probe pid file gone"; fi
    echo "ports: $(uci -q get 'network.@device[0].ports')"
    echo "planb: $(uci -q get network.planb.proto) $(uci -q get network.planb.device) $(uci -q get network.planb.auto)"
    echo "--- leases"; cat /tmp/leases
  )SH")},
                  {}, std::chrono::seconds(400));
  ASSERT_TRUE(r) << r.error().text();
  std::cout << r->out;
  std::string calls = Calls(*sb);
  std::cout << calls;
  const std::string& out = r->out;
  EXPECT_THAT(out, HasSubstr("up lan: OK\n")) << r->err;
  EXPECT_THAT(out, Not(HasSubstr("missing: ")));
  EXPECT_THAT(out, Not(HasSubstr("no dnsmasq")));
  EXPECT_THAT(out, HasSubstr(R"("gateway":"10.0.0.1")"));  // the lease the probe's script posted
  EXPECT_THAT(out, HasSubstr("probe pid file gone\n"));
  EXPECT_THAT(out, HasSubstr("ports: eth0 dheth0\n"));
  EXPECT_THAT(out, HasSubstr("planb: dhcp br-lan 0\n"));
  EXPECT_THAT(out, HasSubstr(" dhns "));  // the lease file names the probe's host name
  // In order: the namespace, the client's address and route, the probe
  // killed, planb brought up, the client stopped.
  std::vector<std::string> steps = {R"("argv":["netns","add","dhns"])", R"(["addr","add","10.0.0.)",
                                    R"(["route","add","default","via","10.0.0.1"])",
                                    R"({"tool":"ifup","argv":["planb"]})"};
  size_t at = 0;
  for (const std::string& s : steps) {
    size_t found = calls.find(s, at);
    EXPECT_NE(found, std::string::npos) << s;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(HostNetwork(), host_before);
}

}  // namespace
}  // namespace dhns_probe_test
