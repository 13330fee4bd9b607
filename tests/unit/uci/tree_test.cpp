// Tree operations with their results and changed marks, and commits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "core/sys_error.h"
#include "helpers.h"
#include "uci/uci.h"

namespace tl::uci {
namespace {

using testing::Dump;
using tl::testing::TempDir;
using Values = std::vector<std::string>;

const char* kFirewall =
    "# keep me\n"
    "config rule\n\toption name 'first'\n\toption enabled '1'\n"
    "config rule 'r1'\n\toption name 'second'\n\tlist proto 'tcp'\n\tlist proto 'udp'\n"
    "config rule\n\toption name 'third'\n\toption flag 'Yes'\n"
    "config zone 'lan'\n\toption single 'a'\n";

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.Put("firewall", kFirewall); }
  // Text as the tree writes it, after a commit.
  std::string Reparsed(const std::string& name) {
    auto cfg = Parse(name, dir.Read(name));
    return cfg ? Dump(*cfg) : "error: " + cfg.error().text();
  }
  TempDir dir;
  std::unique_ptr<Tree> tree = NewTree(dir.path());
};

TEST_F(TreeTest, SectionsAndSelectors) {
  EXPECT_EQ(tree->GetSections("firewall", "rule"), (std::pair{Values{"@rule[0]", "r1", "@rule[2]"}, true}));
  EXPECT_EQ(tree->GetSections("firewall", "nosuch"), (std::pair{Values{}, true}));
  EXPECT_EQ(tree->GetSections("missing", "rule"), (std::pair{Values{}, false}));

  struct Case {
    std::string section;
    std::string want;  // value of "name"; empty: not found
  } cases[] = {
      {"@rule[0]", "first"}, {"r1", "second"},     {"@rule[2]", "third"}, {"@rule[-1]", "third"},
      {"@rule[1x", "second"}, {"@rule[-3]", "first"}, {"@rule[3]", ""},     {"@rule[-4]", ""},
      {"@rule", ""},          {"@r[]", ""},            {"", "first"},        {"R1", ""},
  };
  for (const auto& c : cases) {
    auto [v, ok] = tree->GetLast("firewall", c.section, "name");
    EXPECT_EQ(ok, !c.want.empty()) << c.section;
    EXPECT_EQ(v, c.want) << c.section;
  }
}

TEST_F(TreeTest, GetResults) {
  EXPECT_EQ(tree->Get("firewall", "r1", "proto"), (std::pair{Values{"tcp", "udp"}, true}));
  EXPECT_EQ(tree->GetLast("firewall", "r1", "proto"), (std::pair{std::string("udp"), true}));
  // A missing option: empty and true, but no last value.
  EXPECT_EQ(tree->Get("firewall", "r1", "nosuch"), (std::pair{Values{}, true}));
  EXPECT_EQ(tree->GetLast("firewall", "r1", "nosuch"), (std::pair{std::string(), false}));
  EXPECT_EQ(tree->Get("firewall", "nosuch", "name"), (std::pair{Values{}, false}));
  EXPECT_EQ(tree->Get("missing", "a", "b"), (std::pair{Values{}, false}));

  struct Case {
    std::string value;
    std::pair<bool, bool> want;
  } cases[] = {
      {"1", {true, true}},   {"on", {true, true}},    {"yes", {true, true}},   {"true", {true, true}},
      {"enabled", {true, true}}, {"0", {false, true}}, {"no", {false, true}},  {"off", {false, true}},
      {"false", {false, true}},  {"disabled", {false, true}}, {"Yes", {false, false}}, {"", {false, false}},
      {"2", {false, false}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(tree->Set("firewall", "lan", "b", {"x", c.value}));
    EXPECT_EQ(tree->GetBool("firewall", "lan", "b"), c.want) << c.value;
  }
  EXPECT_EQ(tree->GetBool("firewall", "lan", "nosuch"), (std::pair{false, false}));
}

TEST_F(TreeTest, MissingSectionReloadsAndDropsUnsavedChanges) {
  ASSERT_TRUE(tree->Set("firewall", "lan", "single", {"changed"}));
  // Set does not reload on a missing section: the change survives.
  EXPECT_FALSE(tree->Set("firewall", "nosuch", "x", {"1"}));
  EXPECT_EQ(tree->GetLast("firewall", "lan", "single").first, "changed");
  // Get does.
  EXPECT_EQ(tree->Get("firewall", "nosuch", "x"), (std::pair{Values{}, false}));
  EXPECT_EQ(tree->GetLast("firewall", "lan", "single").first, "a");
  ASSERT_TRUE(tree->Commit());
  EXPECT_EQ(dir.Read("firewall"), kFirewall);  // the reload cleared the mark
}

TEST_F(TreeTest, SetKeepsTheKindOfExistingOptions) {
  // One value on an existing list stays a list.
  ASSERT_TRUE(tree->Set("firewall", "r1", "proto", {"icmp"}));
  // Two values of kind list on a single-value option: kind stays, first value written.
  ASSERT_TRUE(tree->SetType("firewall", "lan", "single", OptionType::kList, {"b", "c"}));
  EXPECT_EQ(tree->Get("firewall", "lan", "single").first, (Values{"b", "c"}));
  // New options: the kind follows the number of values, or is given.
  ASSERT_TRUE(tree->Set("firewall", "lan", "one", {"1"}));
  ASSERT_TRUE(tree->Set("firewall", "lan", "two", {"1", "2"}));
  ASSERT_TRUE(tree->SetType("firewall", "lan", "forced", OptionType::kList, {"1"}));
  // A list set to no values disappears from the file.
  ASSERT_TRUE(tree->SetType("firewall", "@rule[2]", "gone", OptionType::kList, {"x"}));
  ASSERT_TRUE(tree->SetType("firewall", "@rule[2]", "gone", OptionType::kList, {}));
  ASSERT_TRUE(tree->Commit());
  EXPECT_EQ(Reparsed("firewall"),
            "rule {name=[first] enabled=[1]} rule 'r1' {name=[second] proto*=[icmp]} rule {name=[third] flag=[Yes]} "
            "zone 'lan' {single=[b] one=[1] two*=[1|2] forced*=[1]}");
  EXPECT_EQ(dir.Mode("firewall"), 0644u);
}

TEST_F(TreeTest, SetRefusesWhatWouldNotReadBack) {
  struct Case {
    std::string option;
    Values values;
    OptionType typ;
  } cases[] = {
      {"a b", {"x"}, OptionType::kOption},      {"", {"x"}, OptionType::kOption},
      {"ok", {"x\\"}, OptionType::kOption},     {"ok", {"it\\'s"}, OptionType::kOption},
      {"ok", {"fine", "x\\"}, OptionType::kOption},  // every value counts, not only the written one
      {"ok", {"a", "a"}, OptionType::kList},    {"proto", {"tcp", "tcp"}, OptionType::kOption},  // existing list
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(tree->SetType("firewall", "r1", c.option, c.typ, c.values)) << c.option;
  }
  ASSERT_TRUE(tree->Commit());
  EXPECT_EQ(dir.Read("firewall"), kFirewall);
  // What the writer can write is taken, line breaks and apostrophes included.
  ASSERT_TRUE(tree->Set("firewall", "r1", "note", {"it's\n$(x)"}));
  ASSERT_TRUE(tree->Commit());
  EXPECT_NE(dir.Read("firewall").find("\toption note 'it'\\''s\n$(x)'\n"), std::string::npos);
  EXPECT_EQ(tree->GetLast("firewall", "r1", "note").first, "it's\n$(x)");
}

TEST_F(TreeTest, DelMarksOnlyWhenSomethingWasRemoved) {
  tree->Del("firewall", "r1", "nosuch");
  tree->Del("firewall", "nosuch", "name");
  ASSERT_TRUE(tree->Commit());
  EXPECT_EQ(dir.Read("firewall"), kFirewall);
  tree->Del("firewall", "@rule[0]", "enabled");
  EXPECT_EQ(tree->Get("firewall", "@rule[0]", "enabled"), (std::pair{Values{}, true}));
  ASSERT_TRUE(tree->Commit());
  EXPECT_EQ(dir.Read("firewall").find("enabled"), std::string::npos);
}

TEST_F(TreeTest, DelSectionComparesExactNamesAndAlwaysMarks) {
  // Nothing matches a selector here, but the package is rewritten: the
  // comment is gone.
  tree->DelSection("firewall", "@rule[0]");
  ASSERT_TRUE(tree->Commit());
  EXPECT_EQ(dir.Read("firewall").find("# keep me"), std::string::npos);
  EXPECT_EQ(tree->GetSections("firewall", "rule").first, (Values{"@rule[0]", "r1", "@rule[2]"}));
  // The empty name is the first unnamed section.
  tree->DelSection("firewall", "");
  tree->DelSection("firewall", "r1");
  EXPECT_EQ(tree->GetSections("firewall", "rule").first, (Values{"@rule[0]"}));
  EXPECT_EQ(tree->GetLast("firewall", "@rule[0]", "name").first, "third");
  tree->DelSection("missing", "x");
  ASSERT_TRUE(tree->Commit());
  EXPECT_FALSE(dir.Exists("missing"));
}

TEST_F(TreeTest, AddSection) {
  ASSERT_TRUE(tree->AddSection("dhcp", "lan", "dhcp"));  // no file: a new package
  ASSERT_TRUE(tree->AddSection("dhcp", "lan", "dhcp"));
  auto mismatch = tree->AddSection("dhcp", "lan", "host");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().text(), "type mismatch for dhcp.lan, got dhcp, want host");
  const auto* m = mismatch.error().Find<ErrSectionTypeMismatch>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ExistingType, "dhcp");
  EXPECT_EQ(m->NewType, "host");
  // A selector that finds a section of the same type is fine too.
  ASSERT_TRUE(tree->AddSection("firewall", "@rule[1]", "rule"));
  ASSERT_TRUE(tree->Set("dhcp", "lan", "start", {"100"}));

  // Names and types that would not read back are refused before anything changes.
  for (auto [name, typ] : {std::pair{"@x", "host"}, std::pair{"x\\", "host"}, std::pair{"ok", "a b"},
                           std::pair{"ok", ""}}) {
    auto st = tree->AddSection("dhcp", name, typ);
    ASSERT_FALSE(st) << name << typ;
    EXPECT_NE(st.error().Find<UnwritableDetail>(), nullptr);
  }
  auto st = tree->AddSection("fresh", "@x", "host");
  ASSERT_FALSE(st);

  ::mode_t old = ::umask(077);
  ASSERT_TRUE(tree->Commit());
  ::umask(old);
  EXPECT_EQ(dir.Read("dhcp"), "\nconfig dhcp 'lan'\n\toption start '100'\n\n");
  EXPECT_EQ(dir.Mode("dhcp"), 0644u);
  EXPECT_FALSE(dir.Exists("fresh"));  // the refused add left no empty package behind
  EXPECT_EQ(dir.Read("firewall"), kFirewall);
}

TEST_F(TreeTest, AddSectionNeverReplacesAFileItCannotRead) {
  dir.Put("broken", "config a\n\toption b\n");
  auto st = tree->AddSection("broken", "x", "t");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Find<ParseError>(), nullptr);
  ::mkdir(dir.file("adir").c_str(), 0755);
  st = tree->AddSection("adir", "x", "t");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("reading config file failed: ")) << st.error().text();
  ASSERT_TRUE(tree->Commit());
  EXPECT_EQ(dir.Read("broken"), "config a\n\toption b\n");
}

TEST_F(TreeTest, LoadConfig) {
  ASSERT_TRUE(tree->LoadConfig("firewall", false));
  ASSERT_TRUE(tree->Set("firewall", "lan", "single", {"mem"}));
  auto again = tree->LoadConfig("firewall", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "firewall already loaded");
  ASSERT_NE(again.error().Find<ErrConfigAlreadyLoaded>(), nullptr);
  EXPECT_EQ(tree->GetLast("firewall", "lan", "single").first, "mem");

  // Failures keep the copy in memory and its mark.
  dir.Put("firewall", "config broken\n\toption x\n");
  auto parse = tree->LoadConfig("firewall", true);
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().text(), R"(parse error: expected option value, got (EOF "" 24))");
  EXPECT_EQ(tree->GetLast("firewall", "lan", "single").first, "mem");

  auto missing = tree->LoadConfig("missing", true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("reading config file failed: open " + dir.file("missing") + ": "))
      << missing.error().text();
  EXPECT_TRUE(HasErrno(missing.error(), ENOENT));

  // Names that would leave the directory are never opened.
  for (std::string bad : {"../firewall", "", ".hidden", "a/b"}) {
    EXPECT_FALSE(tree->LoadConfig(bad, true)) << bad;
    EXPECT_FALSE(tree->Get(bad, "lan", "single").second) << bad;
  }

  // A forced reload replaces the copy; Revert forgets it.
  dir.Put("firewall", kFirewall);
  ASSERT_TRUE(tree->Set("firewall", "lan", "single", {"mem2"}));
  ASSERT_TRUE(tree->LoadConfig("firewall", true));
  EXPECT_EQ(tree->GetLast("firewall", "lan", "single").first, "a");
  ASSERT_TRUE(tree->Set("firewall", "lan", "single", {"mem3"}));
  tree->Revert();
  EXPECT_EQ(tree->GetLast("firewall", "lan", "single").first, "a");
  ASSERT_TRUE(tree->Set("firewall", "lan", "single", {"mem4"}));
  tree->Revert({"other"});
  EXPECT_EQ(tree->GetLast("firewall", "lan", "single").first, "mem4");
  tree->Revert({"firewall"});
  EXPECT_EQ(tree->GetLast("firewall", "lan", "single").first, "a");
}

TEST_F(TreeTest, CommitWithNothingChangedWritesNothing) {
  ASSERT_TRUE(tree->LoadConfig("firewall", true));
  EXPECT_EQ(tree->Get("firewall", "r1", "proto").first.size(), 2u);
  ASSERT_TRUE(tree->Commit());
  EXPECT_EQ(dir.Read("firewall"), kFirewall);
  EXPECT_EQ(dir.List(), (Values{"firewall"}));
}

TEST_F(TreeTest, CommitRefusesAPackageThatWouldNotReadBack) {
  // Read from a file as it stands, but not writable: the backslash before the
  // apostrophe would swallow the joint.
  dir.Put("odd", "config t 's'\n\toption v 'it\\'s'\n");
  ASSERT_TRUE(tree->Set("odd", "s", "w", {"1"}));
  auto st = tree->Commit();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Find<UnwritableDetail>(), nullptr);
  EXPECT_EQ(st.error().text(), "cannot write odd: option \"s.v\" would not read back");
  EXPECT_EQ(dir.Read("odd"), "config t 's'\n\toption v 'it\\'s'\n");
}

}  // namespace
}  // namespace tl::uci
