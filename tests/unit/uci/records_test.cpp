// Records, selectors and display names, and the JSON form of OptionType.
#include <gtest/gtest.h>

#include "helpers.h"
#include "uci/uci.h"

namespace tl::uci {
namespace {

using testing::Dump;

// @rule[0], r1, @rule[2] with a zone in between.
Config Rules() {
  // The display names are @rule[0], @zone[0], r1, @rule[2]: a selector index counts every section
  // of that type, named ones included, so the last unnamed rule is index 2.
  return Config{"firewall",
                {Section{"", "rule", {}}, Section{"", "zone", {}}, Section{"r1", "rule", {}}, Section{"", "rule", {}}},
                false};
}

// An index runs up to the last character, not up to a closing bracket: "@rule[12" keeps only "1".
// "@r[]" has four characters and fails the length check before any syntax check runs.
TEST(Selector, ParseMessages) {
  struct Case {
    std::string name;
    std::string error;  // empty: valid
    std::string type = {};
    int64_t index = 0;
  } cases[] = {
      {"@rule[0]", "", "rule", 0},
      {"@rule[-1]", "", "rule", -1},
      {"@rule[+2]", "", "rule", 2},
      // The index ends before the last character, whatever it is.
      {"@rule[1x", "", "rule", 1},
      {"@rule[12", "", "rule", 1},
      {"@r[]", "implausible section selector: must be at least 5 characters long"},
      {"@rule", "invalid syntax: section selector must have format '@type[index]'"},
      {"@rule[", "invalid syntax: section selector must have format '@type[index]'"},
      {"rule[0]", "invalid syntax: section selector must start with @ sign"},
      {"@ru@le[0]", "invalid syntax: multiple @ signs found"},
      {"@ru[le[0]", "invalid syntax: multiple open brackets found"},
      {"@rule]0]", "invalid syntax: multiple closed brackets found"},
      {"@rule[]", "invalid syntax: index must be numeric: parsing \"\": invalid syntax"},
      {"@rule[+-1]", "invalid syntax: index must be numeric: parsing \"+-1\": invalid syntax"},
      {"@rule[99999999999999999999]",
       "invalid syntax: index must be numeric: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto sel = UnmangleSectionName(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(sel) << c.name << ": " << sel.error().text();
      EXPECT_EQ(sel->type, c.type) << c.name;
      EXPECT_EQ(sel->index, c.index) << c.name;
    } else {
      ASSERT_FALSE(sel) << c.name;
      EXPECT_EQ(sel.error().text(), c.error) << c.name;
    }
  }
}

TEST(Selector, LookupAndDisplayNames) {
  Config cfg = Rules();
  std::vector<std::string> names;
  // SectionName returns a section's own name when it has one and its selector otherwise.
  for (std::size_t i = 0; i < cfg.Sections.size(); ++i) names.push_back(cfg.SectionName(i));
  EXPECT_EQ(names, (std::vector<std::string>{"@rule[0]", "@zone[0]", "r1", "@rule[2]"}));

  struct Case {
    std::string name;
    std::optional<std::size_t> want;
  } cases[] = {
      {"@rule[0]", 0},  {"@rule[1]", 2},  {"@rule[1x", 2},        {"@rule[2]", 3},  {"@rule[-1]", 3},
      {"@rule[-3]", 0}, {"@rule[3]", {}}, {"@rule[-4]", {}},      {"@zone[0]", 1},  {"r1", 2},
      {"", 0},  // the empty name is the first unnamed section
      {"@rule", {}},    {"@r[]", {}},     {"@nosuch[0]", {}},     {"R1", {}},
  };
  // Negative indexes count back from the last rule: -1 gives section 3 and -3 gives section 0,
  // while -4 finds nothing. The empty name finds the first unnamed section, and names are
  // case-sensitive, so "R1" finds nothing.
  for (const auto& c : cases) EXPECT_EQ(cfg.Find(c.name), c.want) << c.name;

  // There are only three rules, so index 3 is one past the end.
  auto oob = GetUnnamed(cfg, Selector{"rule", 3});
  ASSERT_FALSE(oob);
  EXPECT_EQ(oob.error().text(), "invalid name: index out of bounds");
}

TEST(Records, MergeComparesWithValuesHeldBeforeTheCall) {
  Option o{"dns", {"a"}, OptionType::kList};
  // Each incoming value is checked only against the values held before the call: "a" is already
  // there and is dropped, but both copies of "b" are added.
  o.MergeValues({"b", "b", "a"});
  EXPECT_EQ(o.Values, (std::vector<std::string>{"a", "b", "b"}));

  Config cfg = Rules();
  // A named section merges into the section with that display name.
  Section& got = cfg.Merge(Section{"@rule[2]", "other", {Option{"x", {"1"}, OptionType::kOption}}});
  // "@rule[2]" is matched by display name, and the merge keeps the existing type "rule" rather
  // than taking "other".
  EXPECT_EQ(&got, &cfg.Sections[3]);
  // A name that matches nothing appends a new section.
  EXPECT_EQ(cfg.Merge(Section{"r2", "rule", {}}).Name, "r2");
  // x=[1] gains only "2" and stays a single-value option, so it shows no "*". The new list y is
  // kept even though it has no values.
  cfg.Merge(Section{"@rule[2]", "rule", {Option{"x", {"2", "1"}, OptionType::kList}, Option{"y", {}, OptionType::kList}}});
  EXPECT_EQ(Dump(cfg), "rule {} zone {} rule 'r1' {} rule {x=[1|2] y*=[]} rule 'r2' {}");

  // Deletion compares exact names only.
  cfg.Del("@rule[0]");
  // Del does not resolve selectors, so "@rule[0]" matches no section and all five stay.
  EXPECT_EQ(cfg.Sections.size(), 5u);
  // Only the first section with an empty name is removed; the unnamed section holding x remains.
  cfg.Del("");
  EXPECT_EQ(Dump(cfg), "zone {} rule 'r1' {} rule {x=[1|2] y*=[]} rule 'r2' {}");
  // Section::Del reports whether an option was actually removed, so a second call returns false.
  EXPECT_TRUE(cfg.Sections[2].Del("x"));
  EXPECT_FALSE(cfg.Sections[2].Del("x"));
}

TEST(OptionTypeJSON, EncodeDecode) {
  EXPECT_EQ(MarshalOptionType(OptionType::kOption).value(), "\"option\"");
  EXPECT_EQ(MarshalOptionType(OptionType::kList).value(), "\"list\"");
  // An unknown value prints in hex with at least two digits: 2 becomes "02" and 0x1ab becomes
  // "1ab".
  for (auto [v, text] : {std::pair{2, "!OptionType(02)"}, std::pair{255, "!OptionType(ff)"},
                         std::pair{0x1ab, "!OptionType(1ab)"}}) {
    auto r = MarshalOptionType(static_cast<OptionType>(v));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string("Unknown Option type ") + text);
    ASSERT_NE(r.error().Find<ErrUnknownOptionType>(), nullptr);
    // The error detail's Type field holds the same text that appears in the message.
    EXPECT_EQ(r.error().Find<ErrUnknownOptionType>()->Type, text);
  }

  struct Case {
    std::string raw;
    std::optional<OptionType> want;
  } cases[] = {
      {"\"option\"", OptionType::kOption}, {"null", OptionType::kOption}, {"", OptionType::kOption},
      {"\"list\"", OptionType::kList},     {"\"LIST\"", {}},              {"\"\\u006cist\"", {}},
      {"list", {}},                        {" \"list\"", {}},             {"1", {}},
  };
  for (const auto& c : cases) {
    auto r = UnmarshalOptionType(c.raw);
    if (c.want) {
      ASSERT_TRUE(r) << c.raw;
      EXPECT_EQ(*r, *c.want) << c.raw;
    } else {
      ASSERT_FALSE(r) << c.raw;
      // The error message repeats the raw input exactly as given.
      EXPECT_EQ(r.error().text(), "Unknown Option type " + c.raw);
    }
  }
}

}  // namespace
}  // namespace tl::uci
