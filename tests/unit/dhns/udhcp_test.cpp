/*
 * Checks the pure planning helpers for the DHCP probe, which touch no processes: reading a pid
 * file's text, deciding whether to start or stop udhcpc, quoting the device into the command, and
 * telling a live udhcpc from a stat line.
 */
#include "dhns/udhcp.h"

#include <gtest/gtest.h>

namespace tl::dhns {
namespace {

TEST(ProbePlans, PidFileAndStartStop) {
  // Surrounding line feeds are ignored, text with two numbers yields 0, and a read error yields 0
  // even when data is present.
  EXPECT_EQ(PIDFromFileData("\n1234\n", std::nullopt), 1234);
  EXPECT_EQ(PIDFromFileData("12 34", std::nullopt), 0);
  EXPECT_EQ(PIDFromFileData("", std::nullopt), 0);
  EXPECT_EQ(PIDFromFileData("99", Error("no such file")), 0);

  // A live probe with pid 42 means there is nothing to start.
  EXPECT_TRUE(PlanStart("br-lan", 42, true).skip);
  StartPlan stale = PlanStart("br-lan", 42, false);
  EXPECT_TRUE(stale.remove_stale_pid);
  ASSERT_EQ(stale.commands.size(), 1u);
  EXPECT_EQ(stale.commands[0],
            "udhcpc -t 0 -x hostname:dhns -x lease:120 -s \"/usr/libexec/tessalune/dhcpvalid.sh\" -i 'br-lan' -p "
            "/tmp/run/udhns.pid");
  // A pid of 0 has no stale file to remove.
  EXPECT_FALSE(PlanStart("br-lan", 0, false).remove_stale_pid);
  // The device is configuration: one shell word whatever it holds.
  EXPECT_NE(ProbeCommand("br-lan; reboot", "/tmp/run/udhns.pid").find("-i 'br-lan; reboot' -p"), std::string::npos);

  StopPlan none = PlanStop(0, false);
  EXPECT_FALSE(none.remove_pid_file);
  EXPECT_TRUE(none.commands.empty());
  // A probe that is no longer running needs no kill, but its pid file is still removed.
  StopPlan gone = PlanStop(7, false);
  EXPECT_TRUE(gone.remove_pid_file);
  EXPECT_TRUE(gone.commands.empty());
  StopPlan live = PlanStop(7, true);
  EXPECT_TRUE(live.remove_pid_file);
  EXPECT_EQ(live.commands, std::vector<std::string>{"kill 7"});
}

TEST(ProbePlans, StatNamesLiveProbe) {
  struct Case {
    const char* stat;
    bool live;
  } cases[] = {
      {"812 (udhcpc) S 1 812 812 0 -1 4194624", true},
      {"812 (udhcpc) R 1 812 812 0 -1", true},
      {"812 (udhcpc) Z 1 812 812 0 -1", false},  // unreaped: signal 0 still reaches it
      {"812 (udhcpc) X 1 812 812 0 -1", false},
      {"812 (sleep) S 1 812 812 0 -1", false},   // the pid was reused
      {"812 (udhcpc2) S 1", false},
      {"812 (x) (udhcpc) S 1", false},           // the name runs to the last ')'
      {"", false},
      {"812 (udhcpc)", false},
  };
  // A stat line counts as a live probe only when the name up to its last ')' is exactly udhcpc and
  // the state is neither Z nor X.
  for (const Case& c : cases) EXPECT_EQ(StatNamesLiveProbe(c.stat), c.live) << c.stat;
}

}  // namespace
}  // namespace tl::dhns
