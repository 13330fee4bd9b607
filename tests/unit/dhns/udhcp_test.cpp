#include "dhns/udhcp.h"

#include <gtest/gtest.h>

namespace tl::dhns {
namespace {

TEST(ProbePlans, PidFileAndStartStop) {
  EXPECT_EQ(PIDFromFileData("\n1234\n", std::nullopt), 1234);
  EXPECT_EQ(PIDFromFileData("12 34", std::nullopt), 0);
  EXPECT_EQ(PIDFromFileData("", std::nullopt), 0);
  EXPECT_EQ(PIDFromFileData("99", Error("no such file")), 0);

  EXPECT_TRUE(PlanStart("br-lan", 42, true).skip);
  StartPlan stale = PlanStart("br-lan", 42, false);
  EXPECT_TRUE(stale.remove_stale_pid);
  ASSERT_EQ(stale.commands.size(), 1u);
  EXPECT_EQ(stale.commands[0],
            "udhcpc -t 0 -x hostname:dhns -x lease:120 -s \"/usr/libexec/tessalune/dhcpvalid.sh\" -i br-lan -p "
            "/tmp/run/udhns.pid");
  EXPECT_FALSE(PlanStart("br-lan", 0, false).remove_stale_pid);

  StopPlan none = PlanStop(0, false);
  EXPECT_FALSE(none.remove_pid_file);
  EXPECT_TRUE(none.commands.empty());
  StopPlan gone = PlanStop(7, false);
  EXPECT_TRUE(gone.remove_pid_file);
  EXPECT_TRUE(gone.commands.empty());
  StopPlan live = PlanStop(7, true);
  EXPECT_TRUE(live.remove_pid_file);
  EXPECT_EQ(live.commands, std::vector<std::string>{"kill 7"});
}

}  // namespace
}  // namespace tl::dhns
