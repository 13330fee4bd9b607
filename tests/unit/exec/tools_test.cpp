#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include "exec/runner.h"
#include "exec/shell.h"
#include "unit/exec/standins.h"

namespace tl::exec {
namespace {

TEST(ShellQuote, HostileStringsComeOutLiterally) {
  testing::StandIns s;
  auto marker = (s.dir() / "pwned").string();
  const std::string hostile[] = {
      "",       "plain",  "it's",     "''",          "$(touch " + marker + ")", "`touch " + marker + "`",
      "a\nb\n", "-n",     "--help",   "\\",          "\"$HOME\"",               "*",
      "a'b'c'", "\t\r\x01", "; touch " + marker, "$'\\x41'",
  };
  for (const auto& h : hostile) {
    auto r = BatchOutputCmd(Context::Background(), "printf '%s' " + ShellQuote(h), 5);
    ASSERT_TRUE(r.status) << h;
    EXPECT_EQ(r.out, h);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(ShellQuote("it's"), R"('it'\''s')");
}

TEST(PidExists, Cases) {
  EXPECT_EQ(PidExists(0).error().text(), "invalid pid 0");
  EXPECT_EQ(PidExists(-7).error().text(), "invalid pid -7");
  EXPECT_EQ(PidExists(getpid()), true);
  EXPECT_EQ(PidExists(int64_t{1} << 40), false);

  pid_t child = fork();
  if (child == 0) _exit(0);
  int ws;
  waitpid(child, &ws, 0);
  auto gone = PidExists(child);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST(PidExists, ProcessWeMayNotSignalExists) {
  // As an unprivileged user, signalling pid 1 is refused with EPERM.
  pid_t child = fork();
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    auto r = PidExists(1);
    _exit(r && *r ? 0 : 1);
  }
  int ws = 0;
  waitpid(child, &ws, 0);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
}

// A source handing out `total` bytes of a repeating pattern, or failing
// after `fail_after` bytes.
struct PatternSource {
  size_t total;
  size_t fail_after = SIZE_MAX;
  size_t given = 0;
  Result<size_t> operator()(std::span<char> buf) {
    if (given >= fail_after) return Fail("disk read error");
    size_t n = std::min({buf.size(), total - given, fail_after - given});
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>('a' + (given + i) % 26);
    given += n;
    return n;
  }
};

TEST(Dd, CopiesRoundedUpBlocks) {
  testing::StandIns s;
  auto out = s.dir() / "img";
  PatternSource src{10000};
  ASSERT_TRUE(Dd(std::ref(src), out.string(), 4096, 10000));
  EXPECT_EQ(std::filesystem::file_size(out), 10000u);
  EXPECT_EQ(tl::exec::testing::ReadFile(out).substr(26, 3), "abc");
}

TEST(Dd, StopsFeedingWhenDdStopsReading) {
  testing::StandIns s;
  auto out = s.dir() / "img";
  PatternSource endless{SIZE_MAX};  // dd reads 2 blocks and exits
  ASSERT_TRUE(Dd(std::ref(endless), out.string(), 4096, 8000));
  EXPECT_EQ(std::filesystem::file_size(out), 8192u);
}

// A source whose reads come back short and odd-sized (1 byte first), with a
// pause so that dd is waiting on the pipe when each piece arrives.
struct DribblingSource {
  PatternSource inner;
  size_t sizes[5] = {1, 7, 4095, 13, 3000};
  size_t call = 0;
  Result<size_t> operator()(std::span<char> buf) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    size_t n = std::min(buf.size(), sizes[call++ % 5]);
    return inner(buf.first(n));
  }
};

TEST(Dd, ShortSourceReadsStillCopyEveryByte) {
  testing::StandIns s;
  auto out = s.dir() / "img";
  const size_t total = 5 * 4096 + 100;
  DribblingSource src{PatternSource{total}};
  ASSERT_TRUE(Dd(std::ref(src), out.string(), 4096, total));
  ASSERT_EQ(std::filesystem::file_size(out), total);
  std::string got = tl::exec::testing::ReadFile(out);
  std::string want(total, 0);
  PatternSource ref{total};
  ASSERT_TRUE(ref(std::span<char>(want)));
  EXPECT_EQ(got, want);
}

TEST(Dd, Failures) {
  testing::StandIns s;
  PatternSource src{100};
  EXPECT_EQ(Dd(std::ref(src), (s.dir() / "x").string(), 0, 100).error().text(), "dd: invalid block size 0");
  // Larger blocks could not be written to the pipe in one atomic piece.
  EXPECT_FALSE(Dd(std::ref(src), (s.dir() / "x").string(), PIPE_BUF * 2, 100));
  // A failing source must not pass for a complete copy.
  PatternSource broken{100000, 5000};
  EXPECT_EQ(Dd(std::ref(broken), (s.dir() / "y").string(), 4096, 100000).error().text(),
            "reading input: disk read error");
  // dd's own failure, with its message kept inside the error.
  auto bad = Dd(std::ref(src), (s.dir() / "no-dir" / "z").string(), 4096, 100);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "exit status 1");
  ASSERT_NE(bad.error().Find<ExitDetail>(), nullptr);
  EXPECT_NE(bad.error().Find<ExitDetail>()->stderr_text.find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace tl::exec
