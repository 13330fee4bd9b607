// Recorders for the router's tools and init scripts, and the other fixture
// helpers the service calls (network.sh, the session table), inside the
// sandbox as the service meets them.
#include <gtest/gtest.h>

#include "sandbox/client/sandbox.h"

namespace tl::sandbox {
namespace {

TEST(Recorders, AnswerAsSetAndRecordTheirArguments) {
  auto sb = Sandbox::Create();
  ASSERT_TRUE(sb.has_value()) << sb.error().text();
  // dnsmasq fails its first two checks, as a reload that takes a moment.
  ASSERT_TRUE(sb->QueueStatuses("/etc/init.d/dnsmasq", "running", {1, 1}).has_value());
  ASSERT_TRUE(sb->SetAnswer("/etc/init.d/dnsmasq", "reload", 0, "reloaded\n").has_value());
  ASSERT_TRUE(sb->SetAnswer("/etc/init.d/dnsmasq", "default", 3, "", "no such action\n").has_value());
  ASSERT_TRUE(sb->SetAnswer("ota", "check", 1).has_value());
  ASSERT_TRUE(sb->AddSession("abc123", R"({"token":"t0k"})").has_value());
  auto r = sb->Run({"sh", "-c", R"(
    for i in 1 2 3; do /etc/init.d/dnsmasq running; echo "running $?"; done
    /etc/init.d/dnsmasq reload now; echo "reload $?"
    /etc/init.d/dnsmasq restart; echo "restart $?"
    ota check; echo "ota $?"
    wifi; echo "wifi $?"
    ubus -S call session get '{"ubus_rpc_session":"abc123"}'
    sh -c '. /lib/functions/network.sh; network_is_up "$0"; echo "up $?"' nope
  )"});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->out,
            "running 1\nrunning 1\nrunning 0\n"
            "reloaded\nreload 0\n"
            "restart 3\n"
            "ota 1\n"
            "wifi 0\n"
            R"({"values":{"token":"t0k"}})" "\n"
            "up 1\n");
  EXPECT_EQ(r->err, "no such action\n");

  auto calls = sb->Calls();
  ASSERT_TRUE(calls.has_value());
  std::vector<std::string> seen;
  for (const auto& c : *calls) {
    if (c.tool == "ubus") continue;
    seen.push_back(CallLine(c));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/etc/init.d/dnsmasq running", "/etc/init.d/dnsmasq running",
                                            "/etc/init.d/dnsmasq running", "/etc/init.d/dnsmasq reload now",
                                            "/etc/init.d/dnsmasq restart", "ota check", "wifi"}));
}

}  // namespace
}  // namespace tl::sandbox
