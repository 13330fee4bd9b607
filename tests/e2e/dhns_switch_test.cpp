// The service switched off its namespace link by configuration: the LAN DHCP
// probe named by its pid file is stopped when the back end is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox/client/sandbox.h"

// A namespace of the file's own: the end-to-end files compile in batches.
namespace dhns_switch_test {
namespace {

using ::testing::HasSubstr;

TEST(DhnsSwitch, SwitchedOffStopsTheRunningProbe) {
  auto sb = tl::sandbox::Sandbox::Create({.fixtures = {"router"}, .net = false, .env = {"STTRACE=service"}});
  ASSERT_TRUE(sb) << sb.error().text();
  ASSERT_TRUE(sb->WriteFile("/etc/config/tessalune", "config main 'main'\n\toption disable_dhns '1'\n"));
  // `serve` on an address of no local interface builds the back end and
  // then returns. The stand-in probe is a sleep started through a link named
  // "udhcpc", which names the process so; a plain sleep stands for a process
  // that took the pid of a probe gone since.
  std::string serve = std::string(TL_BINARY) + " serve --addr 192.0.2.1:1";
  std::string script = R"SH(
    mkdir -p /tmp/run
    ln -sf "$(command -v sleep)" /tmp/run/udhcpc
    /tmp/run/udhcpc 300 & probe=$!
    echo $probe > /tmp/run/udhns.pid
    )SH" + serve + R"SH(
    wait $probe; echo "probe status $?"
    if test -e /tmp/run/udhns.pid; then echo "pid file left"; else echo "pid file removed"; fi
    sleep 300 & other=$!
    echo $other > /tmp/run/udhns.pid
    )SH" + serve + R"SH(
    if kill -0 $other; then echo "other left running"; kill $other; fi
    if test -e /tmp/run/udhns.pid; then echo "stale file left"; else echo "stale file removed"; fi
  )SH";
  auto r = sb->Run({"/bin/sh", "-c", script});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_THAT(r->out, HasSubstr("disable DHNS"));
  EXPECT_THAT(r->out, HasSubstr("run command failed, err= "));
  EXPECT_THAT(r->out, HasSubstr("probe status 143"));  // ended by SIGTERM
  EXPECT_THAT(r->out, HasSubstr("pid file removed"));
  EXPECT_THAT(r->out, HasSubstr("other left running"));
  EXPECT_THAT(r->out, HasSubstr("stale file removed"));
}

}  // namespace
}  // namespace dhns_switch_test
