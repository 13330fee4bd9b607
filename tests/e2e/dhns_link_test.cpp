// The namespace link end to end on a simulated router with its own network:
// the real `serve` with the link on, the real `tessalune dhns` inside a
// namespace "dhns" joined to the LAN bridge, and a LAN peer that reaches the
// router's own web interface and SSH port through the namespace's address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox/client/sandbox.h"

// A namespace of the file's own: the end-to-end files compile in batches.
namespace dhns_link_test {
namespace {

using ::testing::HasSubstr;

TEST(DhnsLink, ForwardsFromTheLanAndReconnectsAfterARestart) {
  auto sb = tl::sandbox::Sandbox::Create({.fixtures = {"router", "lan-192-168-1"}, .net = true});
  ASSERT_TRUE(sb) << sb.error().text();
  // The router fixture switches the link off; this router has it on.
  ASSERT_TRUE(sb->WriteFile("/etc/config/tessalune", "config main 'main'\n"));
  const std::string bin = TL_BINARY;
  const std::string script = R"SH(
    set -u
    bin=)SH" + bin + R"SH(
    sock=/var/run/tessalune/local.sock
    # Waits up to $2 tenths of a second for the command in $1 to succeed.
    until_ok() { i=0; while ! sh -c "$1" >/dev/null 2>&1; do i=$((i+1)); [ $i -ge $2 ] && return 1; sleep 0.1; done; }
    connects() { grep -c "new dhns connect in" /tmp/serve.log; }

    STTRACE=service "$bin" serve --addr 127.0.0.1:3038 --unix $sock >/tmp/serve.log 2>&1 &
    serve=$!
    until_ok "test -S $sock" 100 || echo "no socket"

    # A LAN peer on the bridge.
    ip netns add tf
    ip link add lanp0 type veth peer name fp0
    ip link set lanp0 master br-lan; ip link set lanp0 up; ip link set fp0 netns tf
    ip -n tf link set lo up; ip -n tf addr add 192.168.100.2/24 dev fp0; ip -n tf link set fp0 up

    # The namespace, as the lifecycle sets it up.
    ip netns add dhns; ip link add dheth0 type veth peer name dheth1
    ip link set dheth1 netns dhns; ip link set dheth0 up
    ip link set dheth0 master br-lan
    ip -n dhns link set dheth1 up; ip -n dhns addr add 192.168.100.1/24 dev dheth1

    # The router's SSH port stands in as a second web server.
    busybox httpd -f -p 127.0.0.1:22 -h /sim/www & ssh=$!

    ip netns exec dhns "$bin" dhns >/tmp/client.log 2>&1 & client=$!
    until_ok "test \$(grep -c 'new dhns connect in' /tmp/serve.log) -ge 1" 100 || echo "no control connection"
    until_ok "ip netns exec tf curl -s -m 2 http://192.168.100.1/s" 50
    until_ok "ip netns exec tf curl -s -m 2 http://192.168.100.1:22/s" 50
    echo "port80=$(ip netns exec tf curl -s -m 10 http://192.168.100.1/s)"
    echo "port22=$(ip netns exec tf curl -s -m 10 http://192.168.100.1:22/s)"

    kill $client; wait $client
    start=$(date +%s%N)
    ip netns exec dhns "$bin" dhns >>/tmp/client.log 2>&1 & client=$!
    if until_ok "test \$(grep -c 'new dhns connect in' /tmp/serve.log) -ge 2" 100; then
      echo "reconnected_ms=$(( ($(date +%s%N) - start) / 1000000 ))"
    fi

    kill $client $ssh $serve; wait
    echo "--- serve"; cat /tmp/serve.log; echo "--- client"; cat /tmp/client.log
  )SH";
  auto r = sb->Run({"/bin/sh", "-c", script}, {}, std::chrono::seconds(90));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_THAT(r->out, HasSubstr("port80=203.0.113.7\n")) << r->out << r->err;
  EXPECT_THAT(r->out, HasSubstr("port22=203.0.113.7\n")) << r->out;
  EXPECT_THAT(r->out, HasSubstr("DEBUG: dhns connect in")) << r->out;
  EXPECT_THAT(r->out, HasSubstr("reconnected_ms=")) << r->out;
  auto at = r->out.find("reconnected_ms=");
  if (at != std::string::npos) {
    EXPECT_LE(std::stol(r->out.substr(at + 15)), 6000) << r->out;
  }
}

}  // namespace
}  // namespace dhns_link_test
