#include "pkg/path_pattern.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "core/context.h"
#include "exec/runner.h"
#include "exec/shell.h"

namespace tl::pkg {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(CanAccessPath, FollowsLinksAndFailsOnAnyError) {
  testing::TempDir dir;
  std::string file = dir.Put("f", "x");
  std::filesystem::create_symlink(file, dir.file("good"));
  std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling"));
  EXPECT_TRUE(canAccessPath(file));
  EXPECT_TRUE(canAccessPath(dir.path()));
  EXPECT_TRUE(canAccessPath(dir.file("good")));
  EXPECT_FALSE(canAccessPath(dir.file("dangling")));
  EXPECT_FALSE(canAccessPath(dir.file("missing")));
  EXPECT_FALSE(canAccessPath(""));
}

TEST(CanAccessPath, UnsearchableDirectoryIsFalseForAnUnprivilegedCaller) {
  testing::TempDir dir;
  std::string inner = dir.Put("locked/f", "x");
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0), 0);
  if (::geteuid() == 0) {
    // Root searches anyway; check as nobody in a child.
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setuid(65534) != 0) ::_exit(2);
      ::_exit(canAccessPath(inner) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    EXPECT_FALSE(canAccessPath(inner));
  }
  ::chmod(dir.file("locked").c_str(), 0755);
}

TEST(MatchStringOnce, WholeMatchThenGroups) {
  EXPECT_THAT(matchStringOnce("/dev/sda1 on /mnt/a type ext4", "\\/dev\\/sda1 on ([^ ]*)"),
              ElementsAre("/dev/sda1 on /mnt/a", "/mnt/a"));
  // No match is an empty list, never a list of empty texts.
  EXPECT_THAT(matchStringOnce("abc", "(x)(y)"), IsEmpty());
  // An optional last group that took no part still has its place.
  EXPECT_THAT(matchStringOnce("key=", "(\\w+)=(\\d+)?"), ElementsAre("key=", "key", ""));
  // Leftmost-first with non-greedy operators: the host-hint name cut.
  EXPECT_THAT(matchStringOnce("phone.lan.", "^(.+?)\\."), ElementsAre("phone.", "phone"));
  EXPECT_THAT(matchStringOnce("phone.lan.", "^(.+)\\."), ElementsAre("phone.lan.", "phone.lan"));
  // "." never crosses a line feed; "(?m)" anchors at each line.
  EXPECT_THAT(matchStringOnce("md0 : active\n resync = 5.0%", "active(.*)%"), IsEmpty());
  EXPECT_THAT(matchStringOnce("a\nState : clean\n", "(?m)^State : (\\w+)$"), ElementsAre("State : clean", "clean"));
  // A pattern that does not compile matches nothing.
  EXPECT_THAT(matchStringOnce("abc", "(a"), IsEmpty());
}

TEST(MatchAllWithStr, EveryMatchInTextOrder) {
  auto m = matchAllWithStr("/dev/sda:100s:scsi:512:512:gpt:Disk:;", "(.*?)[:;]");
  ASSERT_EQ(m.size(), 8u);
  EXPECT_THAT(m[0], ElementsAre("/dev/sda:", "/dev/sda"));
  EXPECT_THAT(m[6], ElementsAre("Disk:", "Disk"));
  EXPECT_THAT(m[7], ElementsAre(";", ""));
  EXPECT_THAT(matchAllWithStr("no separators", "(.*?)[:;]"), IsEmpty());
  // Empty matches: one per position, none right after a match, none inside a character.
  auto e = matchAllWithStr("aé", "a*");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0][0], "a");
  EXPECT_EQ(e[1][0], "");
}

TEST(Literals, InsertedValuesMatchThemselvesOnly) {
  for (std::string v : {"sda", "a.b", "md0 (x)", "x+y*z?", "[0]", "^$|\\"}) {
    auto m = matchStringOnce("<" + v + ">", "<" + RegexLiteral(v) + ">");
    ASSERT_EQ(m.size(), 1u) << v;
    EXPECT_EQ(m[0], "<" + v + ">");
  }
  EXPECT_THAT(matchStringOnce("/dev/saxb", RegexLiteral("/dev/sa.b")), IsEmpty());
  EXPECT_EQ(GrepBasicLiteral("/dev/sda1"), "/dev/sda1");
  EXPECT_EQ(GrepBasicLiteral("/a.b[c]*^$\\"), "/a\\.b\\[c\\]\\*\\^\\$\\\\");
  EXPECT_EQ(ExtendedRegexLiteral("a-b.c(d)|e+"), "a-b\\.c\\(d\\)\\|e\\+");
}

TEST(Literals, GrepFindsTheQuotedPathLiterally) {
  // The path sits in grep's single-quoted pattern: shell quoting and BRE
  // escapes together must keep it one literal.
  const std::string lines = "/dev/sdaXb: UUID=\"wrong\"\n/dev/it's.[1]*$\\: UUID=\"right\"\n";
  for (std::string path : {"/dev/it's.[1]*$\\", "/dev/sda.b"}) {
    auto r = exec::BatchOutput(Context::Background(),
                               {"printf %s " + exec::ShellQuote(lines) + " | grep -m1 " +
                                exec::ShellQuote("^" + GrepBasicLiteral(path) + ":")},
                               10);
    if (path == "/dev/sda.b") {
      EXPECT_EQ(r.out, "") << "a '.' in the path must not match any character";
    } else {
      EXPECT_EQ(r.out, "/dev/it's.[1]*$\\: UUID=\"right\"\n");
    }
  }
}

}  // namespace
}  // namespace tl::pkg
