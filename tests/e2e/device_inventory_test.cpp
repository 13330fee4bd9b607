// The device inventory end to end on a simulated router with its own network:
// a client in a network namespace of its own, on a veth joined to br-lan,
// takes a lease from a real dnsmasq and pings the router; the real `serve`
// must then list it online with its lease name, MAC, vendor and IPv4 address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "sandbox/client/sandbox.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace device_inventory_test {
namespace {

using namespace std::chrono_literals;

constexpr char kClientMAC[] = "3c:22:fb:00:00:77";  // universally administered, in the table below

// Runs on the router: DHCP server on br-lan, the client namespace and its
// lease and ping, then the service, and prints the route's first answer.
constexpr char kScenario[] = R"SH(#!/bin/sh
set -e
cat > /tmp/udhcpc.sh <<'EOS'
#!/bin/sh
[ "$1" = bound ] && ip addr add "$ip/$mask" dev "$interface"
exit 0
EOS
chmod +x /tmp/udhcpc.sh
rm -f /tmp/dhcp.leases
dnsmasq -k -C /dev/null --port=0 -i br-lan --bind-interfaces \
  --dhcp-range=192.168.100.100,192.168.100.150,12h --dhcp-leasefile=/tmp/dhcp.leases -u root --pid-file= &
ip link add vcl0 type veth peer name vcl1
ip link set vcl0 master br-lan
ip link set vcl0 up
ip link set vcl1 address "$CLIENT_MAC"
unshare -n sleep 600 &
client=$!
sleep 0.2
ip link set vcl1 netns "$client"
nsenter -t "$client" -n sh -c '
  ip link set lo up
  ip link set vcl1 up
  busybox udhcpc -i vcl1 -q -n -t 10 -x hostname:e2e-client -s /tmp/udhcpc.sh
  busybox ping -c 1 -W 2 192.168.100.1' >&2
"$TL_BIN" serve --addr 127.0.0.1:3038 &
i=0
while [ $i -lt 100 ]; do
  if body="$(curl -sf -H 'X-Forwarded-Sid: e2esession01' http://127.0.0.1:3038/cgi-bin/luci/orvane/lanctrl/v2/devices/)"; then
    printf '%s' "$body"
    exit 0
  fi
  sleep 0.2
  i=$((i + 1))
done
echo "the service never answered" >&2
exit 1
)SH";

TEST(DeviceInventoryE2E, LeasedClientIsListedOnline) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  auto sb = sandbox::Sandbox::Create({.fixtures = {"router"}, .net = true});
  ASSERT_TRUE(sb) << sb.error().text();
  ASSERT_TRUE(sb->WriteFile("/usr/share/tessalune/manuf", "3C:22:FB\tApple\tApple, Inc.\n"));
  ASSERT_TRUE(sb->WriteFile("/sim/inventory-scenario.sh", kScenario, 0755));
  ASSERT_TRUE(sb->AddSession("e2esession01"));

  auto run = sb->Run({"env", std::string("TL_BIN=") + TL_BINARY, std::string("CLIENT_MAC=") + kClientMAC, "sh",
                      "/sim/inventory-scenario.sh"},
                     {}, 90s);
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_EQ(run->status, 0) << run->err;
  const std::string body = run->out;

  auto v = json::Parse(body);
  ASSERT_TRUE(v) << body;
  const json::Value* client = nullptr;
  for (const auto& d : (*v)["result"]["devices"])
    if (d["deviceId"] == std::string("mac:") + kClientMAC) client = &d;
  ASSERT_NE(client, nullptr) << body;
  EXPECT_EQ((*client)["online"], true) << body;
  EXPECT_EQ((*client)["presenceState"], "online");
  EXPECT_EQ((*client)["hostname"], "e2e-client");
  EXPECT_EQ((*client)["mac"], "3C:22:FB:00:00:77");
  EXPECT_EQ((*client)["vendor"], "Apple");
  EXPECT_EQ((*client)["connection"]["kind"], "lan");
  const auto& current = (*client)["addresses"]["current"];
  ASSERT_FALSE(current.empty()) << body;
  EXPECT_EQ(current[0]["family"], 4);
  EXPECT_EQ(current[0]["primary"], true);
  const std::string ip = current[0]["address"].get<std::string>();
  EXPECT_TRUE(ip.starts_with("192.168.100.")) << ip;
}

}  // namespace
}  // namespace device_inventory_test
}  // namespace tl
