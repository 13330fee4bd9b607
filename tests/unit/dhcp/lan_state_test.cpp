/*
 * Tests the DHCP rule helpers: the serving flag, tag names derived from IPv4 addresses, label
 * validation and the plain IPv4 check. It also covers gateway detection from dhcp_option lists and
 * BuildAutoDhcpPlan's choice of tags from the LAN status and state. LanStateTest points the
 * process-wide uci tree at a temporary directory so LoadLanState reads the test's dhcp and skavel
 * packages, and buildGlobalDhcpTags is then run over what was read.
 */
#include "dhcp/lan_state.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "dhcp/dhcp_rules.h"
#include "json/json.h"
#include "json/record.h"
#include "uci/uci.h"

namespace tl::dhcp {
namespace {

TEST(DhcpRules, ServingTagNamesAndLabels) {
  // A padded " 1 " is refused while "true" and "yes" are accepted, so the value is not trimmed.
  EXPECT_FALSE(dhcpIPv4ServingEnabled(" 1 ", ""));
  EXPECT_TRUE(dhcpIPv4ServingEnabled("true", ""));
  EXPECT_TRUE(dhcpIPv4ServingEnabled("yes", "server"));
  EXPECT_FALSE(dhcpIPv4ServingEnabled("", " Relay "));
  EXPECT_FALSE(dhcpIPv4ServingEnabled("0", "DISABLED"));

  EXPECT_EQ(ipToDhcpTag("192.168.100.1"), "t_auto_c0a86401");
  EXPECT_EQ(ipToDhcpTag("10.0.0.1"), "t_auto_a000001");
  // The IPv4-mapped form gives the same tag. IPv6, empty and three-part input give "".
  EXPECT_EQ(ipToDhcpTag("::ffff:10.0.0.1"), "t_auto_a000001");
  EXPECT_EQ(ipToDhcpTag("fd00::1"), "");
  EXPECT_EQ(ipToDhcpTag(""), "");
  EXPECT_EQ(ipToDhcpTag("10.0.0"), "");

  EXPECT_TRUE(validSafeLabel("", 128));
  // Non-ASCII text and shell characters pass; a single quote, a tab, DEL and invalid UTF-8 are
  // refused.
  EXPECT_TRUE(validSafeLabel("客厅 $(reboot) `id`", 128));
  EXPECT_TRUE(validSafeLabel("\xc2\x85", 128));  // a C1 control passes
  EXPECT_FALSE(validSafeLabel("it's", 128));
  EXPECT_FALSE(validSafeLabel("a\tb", 128));
  EXPECT_FALSE(validSafeLabel("a\x7f", 128));
  EXPECT_FALSE(validSafeLabel("\xff", 128));
  // The limit is inclusive: exactly 128 bytes passes. 43 ASCII bytes plus the three-byte 客 make
  // 46, one over 45.
  EXPECT_TRUE(validSafeLabel(std::string(128, 'a'), 128));
  EXPECT_FALSE(validSafeLabel(std::string(43, 'a') + "客", 45));  // bytes, not characters

  EXPECT_TRUE(plainIPv4("192.168.1.10"));
  // Leading zeros, the mapped form, spaces, IPv6 and three-part addresses are all refused.
  for (const char* bad : {"192.168.1.010", "::ffff:192.168.1.10", " 192.168.1.1", "fd00::1", "1.2.3"}) {
    EXPECT_FALSE(plainIPv4(bad)) << bad;
  }
}

TEST(DetectDhcpGateway, FirstTwoFieldCodeThreeOtherThanTheLanAddress) {
  EXPECT_EQ(detectDhcpGateway("192.168.1.1", {"3,192.168.1.1", "3,a,b", "03,x", "3,10.0.0.2", "3,10.0.0.3"}),
            "10.0.0.2");
  // A code-6 option is never taken as the gateway.
  EXPECT_EQ(detectDhcpGateway("192.168.1.1", {"6,10.0.0.2", "3,192.168.1.1"}), "");
}

TEST(BuildAutoDhcpPlan, TagsByStatusAndState) {
  LanDhcpState state;
  struct Case {
    LanStatusSnapshot status;
    std::vector<std::string> options;
    bool ignore;
    std::vector<std::string> want;  // "title=gateway"
    std::string gateway;
  };
  // With a foreign gateway and the third status field true, the gateway is "default" and the LAN
  // address "myself". Without a gateway, the LAN address is "default" and a non-empty second
  // address "parent". With that field false, only the LAN "default" stays, yet the gateway is
  // still reported. With ignore set, the gateway is dropped. An empty LAN address gives no tags.
  const std::vector<Case> cases = {
      {{"192.168.1.1", "192.168.1.254", true}, {"3,192.168.1.1", "3,10.0.0.2"}, false,
       {"default=10.0.0.2", "myself=192.168.1.1"}, "10.0.0.2"},
      {{"192.168.1.1", "192.168.1.254", true}, {}, false, {"default=192.168.1.1", "parent=192.168.1.254"}, ""},
      {{"192.168.1.1", "", true}, {}, false, {"default=192.168.1.1"}, ""},
      {{"192.168.1.1", "", false}, {"3,10.0.0.2"}, false, {"default=192.168.1.1"}, "10.0.0.2"},
      {{"192.168.1.1", "192.168.1.254", true}, {"3,10.0.0.2"}, true, {"default=192.168.1.1"}, ""},
      {{"", "", false}, {}, true, {}, ""},
  };
  for (const auto& c : cases) {
    state.DhcpOptions = c.options;
    state.DhcpIgnore = c.ignore;
    AutoDhcpPlan plan = BuildAutoDhcpPlan(c.status, &state);
    std::vector<std::string> got;
    for (const auto& t : plan.tags) {
      got.push_back(t.TagTitle + "=" + t.Gateway);
      // Each tag's name and options are derived from its gateway.
      EXPECT_EQ(t.TagName, ipToDhcpTag(t.Gateway));
      EXPECT_EQ(t.DhcpOption, (std::vector<std::string>{"3," + t.Gateway, "6," + t.Gateway}));
    }
    EXPECT_EQ(got, c.want) << c.status.LanAddr << " " << c.ignore;
    EXPECT_EQ(plan.dhcpGateway, c.gateway);
    EXPECT_EQ(plan.dhcpEnabled, !c.ignore);
  }
  // A null state gives no tags and counts as enabled.
  AutoDhcpPlan none = BuildAutoDhcpPlan({"192.168.1.1", "", true}, nullptr);
  EXPECT_TRUE(none.tags.empty());
  EXPECT_TRUE(none.dhcpEnabled);
}

// Reading the packages from a directory of the test's own through the
// process-wide tree, and the full tag list over what was read.
struct LanStateTest : ::testing::Test {
  void SetUp() override { uci::SetConfigDir(dir.path()); }
  void TearDown() override { uci::SetConfigDir(std::string(uci::kDefaultConfigDir)); }
  testing::TempDir dir;
};

TEST_F(LanStateTest, ReadsOptionsTagsAndTheFloatingGateway) {
  // The guest tag lists two code-3 options, and the last tag section has no name.
  dir.Put("dhcp",
          "config dhcp 'lan'\n\tlist dhcp_option '6,1.1.1.1'\n\tlist dhcp_option '3,10.0.0.2'\n"
          "\toption ignore 'yes'\n\n"
          "config tag 'guest'\n\toption tag_title 'Guest'\n\tlist dhcp_option '6,1.1.1.1'\n"
          "\tlist dhcp_option '3,10.0.0.10'\n\tlist dhcp_option '3,10.0.0.9'\n\toption AutoCreated 'yes'\n\n"
          "config tag 't_auto_c0a80101'\n\toption AutoCreated 'True'\n\n"
          "config tag\n\toption tag_title 'unnamed'\n");
  dir.Put("skavel", "config skavel 'main'\n\toption enabled '1'\n\toption set_ip '192.168.1.1/24'\n"
                    "\toption check_ip '192.168.1.1'\n");
  LanDhcpState st = LoadLanState();
  EXPECT_EQ(st.DhcpOptions, (std::vector<std::string>{"6,1.1.1.1", "3,10.0.0.2"}));
  EXPECT_FALSE(st.DhcpIgnore);
  ASSERT_EQ(st.Tags.size(), 3u);
  EXPECT_EQ(st.Tags[0].DhcpOption, (std::vector<std::string>{"3,10.0.0.10", "3,10.0.0.9", "6,1.1.1.1"}));
  EXPECT_EQ(st.Tags[0].Gateway, "10.0.0.9");
  EXPECT_FALSE(st.Tags[0].AutoCreated);
  EXPECT_TRUE(st.Tags[1].AutoCreated);
  // An unnamed tag is named by its index among tag sections.
  EXPECT_EQ(st.Tags[2].TagName, "@tag[2]");
  ASSERT_TRUE(st.Skavel);
  // The /24 length is dropped from set_ip.
  EXPECT_EQ(st.Skavel->SetIP, "192.168.1.1");

  // The floating gateway's set_ip is already listed; its check_ip is listed
  // again as "bypass"; the configured auto tag of the same name is not.
  GlobalDhcpTags all = buildGlobalDhcpTags({"192.168.1.1", "", false}, st);
  std::vector<std::string> got;
  for (const auto& t : all.tags) got.push_back(t.tagTitle + "/" + t.tagName);
  EXPECT_EQ(got, (std::vector<std::string>{"default/t_auto_c0a80101", "bypass/t_auto_c0a80101", "Guest/guest",
                                           "unnamed/@tag[2]"}));
  EXPECT_EQ(all.dhcpGateway, "10.0.0.2");
  // A tag without options encodes dhcpOption as null and leaves out autoCreated and gateway.
  EXPECT_EQ(json::Encode(json::ToValue(all.tags[3])).value(), R"({"dhcpOption":null,"tagName":"@tag[2]","tagTitle":"unnamed"})");
  EXPECT_EQ(json::Encode(json::ToValue(all.tags[0])).value(),
            R"({"autoCreated":true,"dhcpOption":["3,192.168.1.1","6,192.168.1.1"],"gateway":"192.168.1.1","tagName":"t_auto_c0a80101","tagTitle":"default"})");

  // Packages that cannot be read give the empty state.
  std::filesystem::remove(dir.file("dhcp"));
  std::filesystem::remove(dir.file("skavel"));
  uci::SetConfigDir(dir.path());
  // With both files gone, loading gives an empty state rather than an error.
  LanDhcpState empty = LoadLanState();
  EXPECT_TRUE(empty.DhcpOptions.empty());
  EXPECT_TRUE(empty.Tags.empty());
  EXPECT_FALSE(empty.Skavel);
}

}  // namespace
}  // namespace tl::dhcp
