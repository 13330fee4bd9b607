// A reservation taken up by a real client: a simulated router with its own
// network runs a real dnsmasq on br-lan writing /tmp/dhcp.leases, a client in
// a namespace of its own takes a lease, the real `serve` applies a bound
// address for it, and the client renews. The effect moves from
// "pending_renewal" to "lease_observed_unverifiable", observed at the lease
// file's modification time. The init script only records, so the scenario
// feeds dnsmasq the committed reservation through a hosts file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "devicepolicy/policy_effect.h"
#include "json/json.h"
#include "sandbox/client/sandbox.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace device_network_lease_test {
namespace {

using namespace std::chrono_literals;

constexpr char kClientMAC[] = "3c:22:fb:00:00:78";

// Prints "<TAG> <text>" lines: the apply's reply, the policy before and after
// the renewal, the lease file's modification time and the client's address.
constexpr char kScenario[] = R"SH(#!/bin/sh
set -e
cat > /tmp/udhcpc.sh <<'EOS'
#!/bin/sh
case "$1" in
  bound|renew) ip addr flush dev "$interface"; ip addr add "$ip/$mask" dev "$interface"; echo "$ip" > /tmp/client-ip ;;
esac
exit 0
EOS
chmod +x /tmp/udhcpc.sh
rm -f /tmp/dhcp.leases
: > /tmp/e2e-hosts
dnsmasq -k -C /dev/null --port=0 -i br-lan --bind-interfaces \
  --dhcp-range=192.168.100.100,192.168.100.130,12h --dhcp-leasefile=/tmp/dhcp.leases \
  --dhcp-hostsfile=/tmp/e2e-hosts -u root --pid-file= &
dns=$!
ip link add vcl0 type veth peer name vcl1
ip link set vcl0 master br-lan
ip link set vcl0 up
ip link set vcl1 address "$CLIENT_MAC"
unshare -n sleep 600 &
client=$!
sleep 0.2
ip link set vcl1 netns "$client"
lease() {
  nsenter -t "$client" -n busybox udhcpc -i vcl1 -q -n -t 10 -s /tmp/udhcpc.sh >&2
}
nsenter -t "$client" -n sh -c 'ip link set lo up; ip link set vcl1 up'
lease
"$TL_BIN" serve --addr 127.0.0.1:3038 &
base=http://127.0.0.1:3038/cgi-bin/luci/orvane/lanctrl/v2
api() {
  if [ -n "$2" ]; then
    curl -sf -H 'X-Forwarded-Sid: e2esession01' -d "$2" "$base/$1"
  else
    curl -sf -H 'X-Forwarded-Sid: e2esession01' "$base/$1"
  fi
}
id="mac:$CLIENT_MAC"
i=0
until policy="$(api "device-network-policy/?deviceId=$id")" && echo "$policy" | grep -q '"version"'; do
  i=$((i + 1)); [ $i -lt 100 ] || { echo "no policy: $policy" >&2; exit 1; }
  sleep 0.2
done
version="$(echo "$policy" | sed 's/.*"version":"\([0-9a-f]*\)".*/\1/')"
echo "APPLY $(api device-network-policy/apply/ "{\"deviceId\":\"$id\",\"idempotencyKey\":\"lease-1\",\"static\":{\"enabled\":true,\"assignedIP\":\"192.168.100.140\",\"bindIP\":true},\"targetId\":\"default\",\"expectedVersion\":\"$version\"}")"
echo "PENDING $(api "device-network-policy/?deviceId=$id")"
# What dnsmasq's own configuration would carry: the committed host line.
section="tessalune_$(echo "$CLIENT_MAC" | tr -d :)"
echo "$(uci get "dhcp.$section.mac"),$(uci get "dhcp.$section.ip")" > /tmp/e2e-hosts
kill -HUP "$dns"
sleep 0.2
lease
i=0
until grep -q ' 192.168.100.140 ' /tmp/dhcp.leases; do
  i=$((i + 1)); [ $i -lt 50 ] || { echo "no reserved lease" >&2; cat /tmp/dhcp.leases >&2; exit 1; }
  sleep 0.1
done
echo "MTIME $(stat -c %.9Y /tmp/dhcp.leases)"
echo "IP $(cat /tmp/client-ip)"
echo "SEEN $(api "device-network-policy/?deviceId=$id")"
)SH";

TEST(DeviceNetworkLeaseE2E, ARenewedLeaseIsObserved) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  auto sb = sandbox::Sandbox::Create({.fixtures = {"router"}, .net = true});
  ASSERT_TRUE(sb) << sb.error().text();
  ASSERT_TRUE(sb->WriteFile("/sim/lease-scenario.sh", kScenario, 0755));
  ASSERT_TRUE(sb->AddSession("e2esession01"));
  auto run = sb->Run({"env", std::string("TL_BIN=") + TL_BINARY, std::string("CLIENT_MAC=") + kClientMAC, "TZ=UTC",
                      "sh", "/sim/lease-scenario.sh"},
                     {}, 120s);
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_EQ(run->status, 0) << run->err << run->out;

  std::map<std::string, std::string> lines;
  std::istringstream in(run->out);
  for (std::string line; std::getline(in, line);) {
    size_t sp = line.find(' ');
    if (sp != std::string::npos) lines[line.substr(0, sp)] = line.substr(sp + 1);
  }
  auto applied = json::Parse(lines["APPLY"]);
  ASSERT_TRUE(applied) << run->out;
  EXPECT_EQ((*applied)["result"]["changed"], true) << lines["APPLY"];
  EXPECT_EQ((*applied)["result"]["transaction"]["status"], "committed");

  auto pending = json::Parse(lines["PENDING"]);
  ASSERT_TRUE(pending) << run->out;
  const json::Value& before = (*pending)["result"]["policy"]["path"]["effect"];
  EXPECT_EQ(before["observed"]["state"], "pending_renewal") << before.dump();
  EXPECT_EQ(before["attentionReason"], "waiting_for_device_renewal");

  EXPECT_EQ(lines["IP"], "192.168.100.140");
  auto seen = json::Parse(lines["SEEN"]);
  ASSERT_TRUE(seen) << run->out;
  const json::Value& after = (*seen)["result"]["policy"]["path"]["effect"];
  EXPECT_EQ(after["observed"]["state"], "lease_observed_unverifiable") << after.dump();
  EXPECT_EQ(after["needsAttention"], false);
  // "<seconds>.<nine digits>" of stat, in the effect's own form.
  const std::string& mtime = lines["MTIME"];
  const size_t dot = mtime.find('.');
  ASSERT_NE(dot, std::string::npos) << mtime;
  const SysTime at{std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(std::stoll(mtime.substr(0, dot))) +
                                                                  std::chrono::nanoseconds(std::stoll(mtime.substr(dot + 1))))};
  EXPECT_EQ(after["observed"]["observedAt"], devicepolicy::FormatEffectTime(at));
}

}  // namespace
}  // namespace device_network_lease_test
}  // namespace tl
