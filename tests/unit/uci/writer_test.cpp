// The writer's bytes, round trips of realistic files and hostile values, and
// the refusal of what could not be read back.
#include <gtest/gtest.h>

#include "helpers.h"
#include "uci/uci.h"

namespace tl::uci {
namespace {

using testing::Dump;

TEST(Writer, ExactBytes) {
  Config lan{"network",
             {Section{"lan",
                      "interface",
                      {Option{"proto", {"static"}, OptionType::kOption},
                       Option{"dns", {"1.1.1.1", "8.8.8.8"}, OptionType::kList}}}},
             false};
  EXPECT_EQ(Write(lan),
            "\nconfig interface 'lan'\n\toption proto 'static'\n\tlist dns '1.1.1.1'\n\tlist dns '8.8.8.8'\n\n");
  EXPECT_EQ(Write(Config{"empty", {}, false}), "\n");

  // Unnamed header; a single-value option writes its first value only; an
  // option without values writes nothing.
  Config odd{"p",
             {Section{"",
                      "rule",
                      {Option{"a", {"1", "2"}, OptionType::kOption}, Option{"l", {}, OptionType::kList},
                       Option{"o", {}, OptionType::kOption}, Option{"v", {"it's\nok"}, OptionType::kOption}}}},
             false};
  EXPECT_EQ(Write(odd), "\nconfig rule\n\toption a '1'\n\toption v 'it'\\''s\nok'\n\n");
  EXPECT_TRUE(CheckWritable(odd));
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TL_SOURCE_DIR) + "/tests/unit/uci/testdata/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Writer, RoundTripOfRouterFiles) {
  for (const char* name : {"network", "dhcp", "firewall", "wireless", "system"}) {
    const std::string text = Fixture(name);
    ASSERT_FALSE(text.empty()) << name;
    auto first = Parse(name, text);
    ASSERT_TRUE(first) << name << ": " << first.error().text();
    ASSERT_TRUE(CheckWritable(*first)) << name;
    const std::string written = Write(*first);
    auto second = Parse(name, written);
    ASSERT_TRUE(second) << name << ": " << second.error().text();
    EXPECT_EQ(Dump(*second), Dump(*first)) << name;
    // The writer's own output is stable.
    EXPECT_EQ(Write(*second), written) << name;
  }
  // Values as the router's own tool writes them come back unescaped.
  auto sys = Parse("system", Fixture("system"));
  ASSERT_TRUE(sys);
  EXPECT_EQ(sys->Get("@system[0]")->Get("notes")->Values.at(0), "first line\nsecond line with 'quotes'\nthird");
  // Plain text that other readers search for stays as it was.
  auto fw = Parse("firewall", Fixture("firewall"));
  ASSERT_TRUE(fw);
  EXPECT_NE(Write(*fw).find("\toption flow_offloading '1'\n"), std::string::npos);
}

TEST(Writer, HostileValuesReadBackOrAreRefused) {
  const std::vector<std::string> accepted = {
      "",
      "'",
      "''",
      "it's",
      "'leading and trailing'",
      "\"double\" and 'single'",
      "line one\nline two\n",
      "\r\n",
      "$(reboot) `id` ; rm -rf / && echo",
      "#not a comment",
      "  spaced  \t",
      "back\\slash in the middle",
      "\\\\n",
      "\\\"",
      "中文 ✓ émoji 😀",
      "\xff\xfe invalid bytes",
      "option x 'y'\nconfig evil 'z'",
  };
  Section s{"hostile", "t", {}};
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    EXPECT_TRUE(ValueWritable(accepted[i])) << i;
    s.Options.push_back(Option{"v" + std::to_string(i), {accepted[i]}, OptionType::kOption});
  }
  s.Options.push_back(Option{"all", accepted, OptionType::kList});
  Config cfg{"p", {s, Section{"it's\nname", "t", {}}}, false};
  ASSERT_TRUE(CheckWritable(cfg));
  auto back = Parse("p", Write(cfg));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, cfg);

  // Inside quotes a backslash takes the next character: these cannot be
  // written in any form the reader accepts.
  for (std::string bad : {"trailing\\", "\\", "it\\'s", "a\\'"}) {
    EXPECT_FALSE(ValueWritable(bad)) << bad;
    Config one{"p", {Section{"s", "t", {Option{"o", {bad}, OptionType::kOption}}}}, false};
    auto st = CheckWritable(one);
    ASSERT_FALSE(st) << bad;
    const auto* u = st.error().Find<UnwritableDetail>();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->Section, "s");
    EXPECT_EQ(u->Option, "o");
  }
}

TEST(Writer, NamesThatDoNotReadBackAreRefused) {
  for (std::string ok : {"a", "SavePath", "wifi-iface", "dns_1"}) EXPECT_TRUE(IdentWritable(ok)) << ok;
  for (std::string bad : {"", "a b", "a.b", "a#", "é", "a'b", "a\n", "a\r"}) EXPECT_FALSE(IdentWritable(bad)) << bad;

  for (std::string ok : {"", "lan", "a b", "it's", "tessalune_aabb"}) EXPECT_TRUE(SectionNameWritable(ok)) << ok;
  // "@..." names are looked up as selectors and may merge into an unnamed section.
  for (std::string bad : {"@x", "@rule[0]", "x\\"}) EXPECT_FALSE(SectionNameWritable(bad)) << bad;

  // A list with a repeated value reads back with one of each.
  Config dup{"p", {Section{"s", "t", {Option{"l", {"a", "a"}, OptionType::kList}}}}, false};
  EXPECT_FALSE(CheckWritable(dup));
  Config type{"p", {Section{"s", "a b", {}}}, false};
  auto st = CheckWritable(type);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cannot write p: section type \"a b\" would not read back");
  // A section that merges into an earlier one on reading is caught as a whole.
  Config merging{"p", {Section{"", "rule", {}}, Section{"@rule[0]", "rule", {}}}, false};
  EXPECT_FALSE(CheckWritable(merging));
}

}  // namespace
}  // namespace tl::uci
