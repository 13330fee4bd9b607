/*
 * Tests the own-config service against a fake store that records shell lines instead of running
 * uci. ParseShowValues and ValidKey are checked on their own. The Service tests pin down several
 * behaviours: which lines run checked, where the first failure stops the batch, and which cleanup
 * lines run with their failures ignored. Each write is a series of set or add_list lines on the
 * main section, with values single-quoted for the shell, ending in a commit.
 */
#include "ownconfig/config_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_matchers.h"

namespace tl::ownconfig {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Values are the single-quoted words after the first '='; a quote inside a value arrives as '\''
// and a value may span lines; no '=' or nothing after it gives an empty list.
TEST(ParseShowValues, ValuesAsUciQuotesThem) {
  struct Case {
    std::string out;
    std::vector<std::string> want;
  } cases[] = {
      {"tessalune.main.k='a'", {"a"}},
      {"tessalune.main.k='a' 'b c' ''", {"a", "b c", ""}},
      {"tessalune.main.k='it'\\''s'", {"it's"}},
      {"tessalune.main.k='line1\nline2' 'x'", {"line1\nline2", "x"}},
      {"tessalune.main.k=", {}},
      {"no equals sign", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseShowValues(c.out), c.want) << c.out;
}

// Letters, digits and underscores pass; an empty key and any '=', '.', blank, quote or '$(' fail.
TEST(ValidKey, UciOptionNamesOnly) {
  for (const char* k : {"main_dir", "disable_dhns", "X1"}) EXPECT_TRUE(ValidKey(k)) << k;
  for (const char* k : {"", "x=y", "a.b", "a b", "x'y", "$(id)"}) EXPECT_FALSE(ValidKey(k)) << k;
}

// Records every shell line; the line `fail_on` fails (stopping the rest).
struct FakeStore : Store {
  // When false, EnsureConfig fails with the store's access error before any line can run.
  bool exists = true;
  // Answer for HasOption; Delete only emits a delete line when this is true.
  bool has_option = false;
  // Substring that makes the first checked line containing it fail; empty never fails.
  std::string fail_on;
  // Returned by every Output call, either text or a failure.
  Result<std::string> output = std::string();
  std::vector<std::string> checked, ignored, outputs;
  Status EnsureConfig(const Context&) override {
    if (!exists) return Fail("无法访问/etc/config/tessalune");
    return Ok();
  }
  Result<std::string> Output(const Context&, const std::string& command) override {
    outputs.push_back(command);
    return output;
  }
  // Logs lines up to and including the failing one, as a batch that stops at its first nonzero
  // exit would.
  Status RunChecked(const Context&, const std::vector<std::string>& lines) override {
    for (const auto& l : lines) {
      checked.push_back(l);
      if (!fail_on.empty() && l.find(fail_on) != std::string::npos) return Fail("exit status 1");
    }
    return Ok();
  }
  void RunIgnored(const Context&, const std::vector<std::string>& lines) override {
    ignored.insert(ignored.end(), lines.begin(), lines.end());
  }
  bool HasOption(std::string_view) override { return has_option; }
};

// One background context shared by every call in the file.
const Context& Ctx() {
  static Context c = Context::Background();
  return c;
}

TEST(Service, SetRunsEachLineCheckedAndRevertsOnFailure) {
  FakeStore s;
  // A list type writes one add_list per value; the apostrophe in "it's" is closed, escaped and
  // reopened inside the quotes.
  ASSERT_TRUE(Service(s).Set(Ctx(), "dirs", "list", {"a", "it's"}));
  EXPECT_THAT(s.checked, ElementsAre("uci add_list 'tessalune.main.dirs=a'", "uci add_list 'tessalune.main.dirs=it'\\''s'",
                                     "uci commit tessalune"));
  FakeStore o;
  // An empty type with no values still commits and writes nothing else.
  ASSERT_TRUE(Service(o).Set(Ctx(), "k", "", {}));
  EXPECT_THAT(o.checked, ElementsAre("uci commit tessalune"));
  FakeStore bad;
  // Matches only the line for "b\", so "c" is never attempted.
  bad.fail_on = "=b\\";
  EXPECT_EQ(Service(bad).Set(Ctx(), "k", "option", {"a", "b\\", "c"}).error().text(), "设置失败");
  EXPECT_THAT(bad.checked, ElementsAre("uci set 'tessalune.main.k=a'", "uci set 'tessalune.main.k=b\\'"));
  // After the failure the key's staged changes are reverted with an ignored line, and the commit
  // never runs.
  EXPECT_THAT(bad.ignored, ElementsAre("uci revert 'tessalune.main.k'"));
  FakeStore gone;
  gone.exists = false;
  EXPECT_EQ(Service(gone).Set(Ctx(), "k", "", {"a"}).error().text(), "无法访问/etc/config/tessalune");
  // A key ValidKey refuses is rejected with the generic set error.
  EXPECT_EQ(Service(s).Set(Ctx(), "x=y", "", {"a"}).error().text(), "设置失败");
  // The access check runs before any line, so nothing was recorded.
  EXPECT_THAT(gone.checked, IsEmpty());
}

// A control character in any value refuses the whole write: nothing runs,
// so no earlier value of the same request is left set or staged.
TEST(Service, ControlCharactersInValuesWriteNothing) {
  // LF, ESC, tab, DEL, NUL and CR; the NUL case uses the length constructor because a plain
  // literal would end at the NUL.
  for (const std::string& bad : std::vector<std::string>{"a\nb", "\x1b[2J", "tab\t", "del\x7f", std::string("nul\0", 4), "end\r"}) {
    SCOPED_TRACE(bad);
    FakeStore s;
    EXPECT_THAT(Service(s).Set(Ctx(), "k", "list", {"fine", bad}), testing::ErrorIs("设置失败"));
    EXPECT_THAT(Service(s).Set(Ctx(), "k", "option", {bad}), testing::ErrorIs("设置失败"));
    EXPECT_THAT(Service(s).SetGlobalFolders(Ctx(), {.caches = "/tmp/c", .downloads = "/mnt/" + bad}),
                testing::ErrorIs("设置失败"));
    EXPECT_THAT(s.checked, IsEmpty());
    EXPECT_THAT(s.ignored, IsEmpty());
  }
  FakeStore s;
  // Shell metacharacters, double quotes and non-ASCII text pass through unchanged inside the
  // single quotes; only control characters are refused.
  ASSERT_TRUE(Service(s).Set(Ctx(), "k", "", {"中文 $(x) `y` \"z\""}));
  EXPECT_THAT(s.checked, ElementsAre("uci set 'tessalune.main.k=中文 $(x) `y` \"z\"'", "uci commit tessalune"));
}

TEST(Service, GetAndDelete) {
  FakeStore s;
  // A single value reads back as an option; two or more read back as a list.
  s.output = std::string("tessalune.main.k='one'");
  auto one = Service(s).Get(Ctx(), "k");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->type, "option");
  s.output = std::string("tessalune.main.k='a b' 'c'");
  auto two = Service(s).Get(Ctx(), "k");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->type, "list");
  EXPECT_THAT(two->values, ElementsAre("a b", "c"));
  // Each Get runs one uci show on the quoted key path.
  EXPECT_THAT(s.outputs, ElementsAre("uci show 'tessalune.main.k'", "uci show 'tessalune.main.k'"));
  s.output = Fail("exit status 1");
  EXPECT_EQ(Service(s).Get(Ctx(), "k").error().text(), "获取信息失败");
  s.output = std::string("tessalune.main.k=");
  // A failed command and an empty value list give two different errors.
  EXPECT_EQ(Service(s).Get(Ctx(), "k").error().text(), "没有对应的值");

  FakeStore d;
  // Without the option present, Delete skips the delete line but still commits.
  ASSERT_TRUE(Service(d).Delete(Ctx(), "missing"));
  EXPECT_THAT(d.checked, ElementsAre("uci commit tessalune"));
  d.checked.clear();
  d.has_option = true;
  ASSERT_TRUE(Service(d).Delete(Ctx(), "k"));
  EXPECT_THAT(d.checked, ElementsAre("uci delete 'tessalune.main.k'", "uci commit tessalune"));
  d.fail_on = "commit";
  // A failure at the commit is reported as the delete error.
  EXPECT_EQ(Service(d).Delete(Ctx(), "k").error().text(), "删除失败");
}

TEST(Service, GlobalFolders) {
  FakeStore s;
  // Lines are key='value'; a repeated key keeps its last value (/mnt/b), unknown keys are ignored,
  // and absent folders come back empty.
  s.output = std::string("setup='1'\nmain_dir='/mnt/a'\ntmp_dir='/tmp/x'\nmain_dir='/mnt/b'\nshow_guide='1'");
  auto f = Service(s).GetGlobalFolders(Ctx());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->home, "/mnt/b");
  EXPECT_EQ(f->caches, "/tmp/x");
  EXPECT_EQ(f->configs, "");
  s.output = std::string("");
  // Empty output has no folder keys and yields the no-value error.
  EXPECT_EQ(Service(s).GetGlobalFolders(Ctx()).error().text(), "没有对应的值");

  FakeStore w;
  // home→main_dir, configs→conf_dir, public_dir→pub_dir, downloads→dl_dir, caches→tmp_dir, written
  // in that order even when empty, then committed.
  ASSERT_TRUE(Service(w).SetGlobalFolders(
      Ctx(), {.caches = "c", .configs = "g", .downloads = "d", .home = "", .public_dir = "p"}));
  EXPECT_THAT(w.checked, ElementsAre("uci set 'tessalune.main.main_dir='", "uci set 'tessalune.main.conf_dir=g'",
                                     "uci set 'tessalune.main.pub_dir=p'", "uci set 'tessalune.main.dl_dir=d'",
                                     "uci set 'tessalune.main.tmp_dir=c'", "uci commit tessalune"));
  FakeStore bad;
  bad.fail_on = "pub_dir";
  // The third line fails, yet five revert lines run, one per folder option, including the two
  // never written.
  EXPECT_EQ(Service(bad).SetGlobalFolders(Ctx(), {}).error().text(), "设置失败");
  EXPECT_EQ(bad.checked.size(), 3u);
  EXPECT_EQ(bad.ignored.size(), 5u);
}

}  // namespace
}  // namespace tl::ownconfig
