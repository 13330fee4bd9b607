/*
 * Pins the shell lines the wifi command builders produce. Plan takes a switch request plus the
 * current disabled flags of a radio and its network and returns uci set lines, a commit and a
 * reload. BuildCommands lays out the guest network template line by line. The request checks guard
 * section names and WPA keys before any line is built.
 */
#include "wifi/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tl::wifi {
namespace {

using ::testing::ElementsAre;

// Each row is enable, radio-off, network-off. When the state already matches, only the reload
// runs. Switching off touches only the network, and only when both radio and network are on.
// Switching on from an off radio turns on the radio and the network, even if the network flag was
// already clear.
TEST(WifiCommands, PlanTable) {
  struct Case {
    bool enable, radio_off, net_off;
    std::vector<std::string> want;
  };
  const std::string radio_on = "uci set wireless.'radio0'.disabled=0";
  const std::string net_on = "uci set wireless.'wifi2g'.disabled=0";
  const std::string net_off = "uci set wireless.'wifi2g'.disabled=1";
  for (const Case& c : std::vector<Case>{
           {true, false, false, {"wifi"}},
           {false, true, false, {"wifi"}},
           {false, false, true, {"wifi"}},
           {false, false, false, {net_off, "uci commit wireless", "wifi"}},
           {true, true, false, {radio_on, net_on, "uci commit wireless", "wifi"}},
           {true, false, true, {net_on, "uci commit wireless", "wifi"}},
       }) {
    // The trace prints the three flags as digits, so the row {true, true, false} shows as 110.
    SCOPED_TRACE(testing::Message() << c.enable << c.radio_off << c.net_off);
    EXPECT_EQ(Plan({.enable = c.enable,
                    .device = "radio0",
                    .iface = "wifi2g",
                    .device_disabled = c.radio_off,
                    .iface_disabled = c.net_off,
                    .reload = ""}),
              c.want);
  }
  // A non-empty reload replaces the default wifi line. With both disabled flags left out, an
  // enable needs no uci lines at all.
  EXPECT_THAT(Plan({.enable = true, .device = "r", .iface = "w", .reload = "wifi reload"}), ElementsAre("wifi reload"));
}

TEST(WifiCommands, GuestNetworkLinesQuoteValuesAndKeepTheTemplate) {
  // The ssid mixes double quote, dollar, backtick, single quote and backslash. Because the value
  // sits inside double quotes, each of these but the single quote gets a backslash. The empty key
  // falls back to default_key.
  GuestCommandsInput in{.section = "guest5g",
                        .index = 1,
                        .ifname = "rax1",
                        .ssid = "a\"b$c`d'e\\f",
                        .encryption = "psk2",
                        .key = "",
                        .default_key = "mersalty",
                        .reload = "",
                        .section_exists = false};
  // The first line reads the device of the wifi-iface at the given index into WIFI_DEV, which the
  // device line then reuses. An empty reload ends the list with wifi.
  EXPECT_THAT(BuildCommands(in),
              ElementsAre(R"x(WIFI_DEV="$(uci -q get wireless.@wifi-iface[1].device)")x",
                          R"(uci set wireless.'guest5g'="wifi-iface")",
                          R"(uci set wireless.'guest5g'.device="${WIFI_DEV}")",
                          R"(uci set wireless.'guest5g'.ifname="rax1")", R"(uci set wireless.'guest5g'.mode="ap")",
                          R"(uci set wireless.'guest5g'.network="guest")", R"(uci set wireless.'guest5g'.guest="1")",
                          R"(uci set wireless.'guest5g'.ssid="a\"b\$c\`d'e\\f")",
                          R"(uci set wireless.'guest5g'.encryption="psk2")",
                          R"(uci set wireless.'guest5g'.key="mersalty")", "uci set wireless.'guest5g'.disabled=0",
                          "uci set wireless.'guest5g'.isolate=1", "uci set wireless.'guest5g'.wds=1",
                          "uci commit wireless", "wifi"));
  // With the section already present, a delete goes in at position 1, giving 16 lines. The own key
  // replaces the default at position 10, and the reload string ends the list.
  in.section_exists = true;
  in.key = "own-key-1";
  in.reload = "wifi reload";
  std::vector<std::string> all = BuildCommands(in);
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all[1], "uci -q delete wireless.'guest5g'");
  EXPECT_EQ(all[10], R"(uci set wireless.'guest5g'.key="own-key-1")");
  EXPECT_EQ(all[15], "wifi reload");
  // A section name with a quote stays one word.
  EXPECT_EQ(UciPath("wireless", "x'y"), R"(wireless.'x'\''y')");
}

TEST(WifiCommands, RequestRules) {
  // Names may be empty or use letters, digits and underscore. A dot, space, quote, selector,
  // hyphen or newline is refused.
  for (std::string_view ok : {"", "wifi2g", "guest_5G", "radio0"}) EXPECT_TRUE(ValidRequestName(ok)) << ok;
  for (std::string_view bad : {"wifi2g.x", "a b", "x'y", "@wifi-iface[0]", "a-b", "a\n"}) {
    EXPECT_FALSE(ValidRequestName(bad)) << bad;
  }
  const std::string hex64(64, 'a');
  std::string nonhex64 = hex64;
  nonhex64[10] = 'g';
  // Keys are 8 to 63 characters of any kind, or exactly 64 hex digits of either case. A
  // 64-character key with one non-hex digit fails, and so does a 65-character key.
  EXPECT_FALSE(ValidWpaKey("1234567"));
  EXPECT_TRUE(ValidWpaKey("12345678"));
  EXPECT_TRUE(ValidWpaKey(std::string(63, 'z')));
  EXPECT_TRUE(ValidWpaKey(hex64));
  EXPECT_TRUE(ValidWpaKey("0123456789ABCDEFabcdef0123456789ABCDEFabcdef0123456789ABCDEF0123"));
  EXPECT_FALSE(ValidWpaKey(nonhex64));
  EXPECT_FALSE(ValidWpaKey(std::string(65, 'a')));
  EXPECT_FALSE(ValidWpaKey(""));
}

}  // namespace
}  // namespace tl::wifi
