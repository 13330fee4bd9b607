#include "exec/runner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "exec/process.h"
#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "exec/shell.h"
#include "unit/exec/standins.h"

namespace tl::exec {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using tl::exec::testing::ReadFile;

using tl::testing::ErrText;

double SecondsSince(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

TEST(BatchRun, OutcomeIsTheLastCommandsStatus) {
  struct Case {
    Commands cmds;
    std::string want;  // "" = success
  } cases[] = {
      {{}, "empty commands"},
      {{"exit 3"}, "exit status 3"},
      {{"false", "true"}, ""},  // a failing line does not stop the script
      {{"true", "false"}, "exit status 1"},
      {{"x=5", "test \"$x\" = 5"}, ""},  // lines share one shell
      {{"kill -TERM $$"}, "signal: terminated"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrText(BatchRun(Context::Background(), c.cmds, 0)), c.want) << ::testing::PrintToString(c.cmds);
  }
}

TEST(BatchRunStopOnFailure, NothingAfterTheFailingLineRuns) {
  tl::testing::TempDir dir;
  const std::string mark = dir.file("ran");
  const std::string touch = "touch " + ShellQuote(mark);
  EXPECT_EQ(ErrText(BatchRunStopOnFailure(Context::Background(), {"true", "exit 4", touch}, 0)), "exit status 4");
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_EQ(ErrText(BatchRunStopOnFailure(Context::Background(), {"false"}, 0)), "exit status 1");
  EXPECT_EQ(ErrText(BatchRunStopOnFailure(Context::Background(), {"x=1", "test \"$x\" = 1", touch}, 0)), "");
  EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(BatchRun, ScriptLeavingUnreadInputGivesItsOwnStatus) {
  // bash exits at the first line; the ~1 MiB left to feed hits a closed pipe,
  // which must neither raise SIGPIPE here nor replace the shell's status.
  Commands cmds{"exit 3"};
  for (int i = 0; i < 20000; ++i) cmds.push_back("echo some line that is never read by anybody " + std::to_string(i));
  EXPECT_EQ(ErrText(BatchRun(Context::Background(), cmds, 0)), "exit status 3");
}

TEST(BatchOutput, CapturesStdoutAndKeepsStderrInsideTheError) {
  auto r = BatchOutput(Context::Background(), {"printf 'partial\\n\\n'; echo oops >&2; exit 2"}, 0);
  EXPECT_EQ(r.out, "partial\n\n");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "exit status 2");
  const auto* info = r.status.error().Find<ExitDetail>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->code, 2);
  EXPECT_EQ(info->stderr_text, "oops\n");

  // One line runs with an empty standard input, never ours.
  auto cat = BatchOutputCmd(Context::Background(), "cat; echo done", 5);
  EXPECT_TRUE(cat.status);
  EXPECT_EQ(cat.out, "done\n");
}

TEST(BatchOutErr, TrimsOnlyLineFeedsOfStdout) {
  auto r = BatchOutErr(Context::Background(), {"printf '\\n\\nab\\n\\n'; printf ' e\\n' >&2"}, 0);
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.out, "ab");
  EXPECT_EQ(r.err, " e\n");

  auto f = BatchOutErr(Context::Background(), {"printf '\\r out \\n'", "echo bad >&2", "exit 4"}, 0);
  EXPECT_EQ(ErrText(f.status), "exit status 4");
  EXPECT_EQ(f.out, "\r out ");
  EXPECT_EQ(f.err, "bad\n");
}

TEST(BatchOutput, LargeOutputOnBothStreamsDoesNotDeadlock) {
  constexpr size_t k10MiB = 10 * 1024 * 1024;
  auto r = BatchOutput(Context::Background(), {"head -c 10485760 /dev/zero"}, 30);
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.out.size(), k10MiB);

  auto both = BatchOutErr(Context::Background(), {"head -c 10485760 /dev/zero >&2; head -c 10485760 /dev/zero"}, 30);
  EXPECT_TRUE(both.status);
  EXPECT_EQ(both.out.size(), k10MiB);
  EXPECT_EQ(both.err.size(), k10MiB);
}

TEST(BatchRun, TimeoutKillsTheWholeGroup) {
  // The background child keeps the output pipe open; killing the group ends
  // it too, so the run ends at the time-out, not when the child would.
  auto t0 = Steady::now();
  auto r = BatchOutput(Context::Background(), {"(sleep 30; echo late) &", "sleep 30"}, 1);
  double took = SecondsSince(t0);
  EXPECT_EQ(ErrText(r.status), "signal: killed");
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 3.0);

  t0 = Steady::now();
  EXPECT_EQ(ErrText(BatchRun(Context::Background(), {"sleep 5"}, 1)), "signal: killed");
  EXPECT_LT(SecondsSince(t0), 3.0);
}

TEST(BatchRun, CancelledContextKillsTheRun) {
  Context ctx = Context::WithCancel(Context::Background());
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  auto t0 = Steady::now();
  EXPECT_EQ(ErrText(BatchRun(ctx, {"sleep 30"}, 0)), "signal: killed");
  EXPECT_LT(SecondsSince(t0), 3.0);

  // A context that already ended starts nothing.
  EXPECT_EQ(ErrText(BatchRun(ctx, {"true"}, 0)), "context canceled");
  // The caller's deadline applies with a time-out of 0.
  Context short_ctx = Context::WithTimeout(Context::Background(), 300ms);
  EXPECT_EQ(ErrText(BatchRun(short_ctx, {"sleep 30"}, 0)), "signal: killed");
}

TEST(BatchRun, CancelledRunWaitsWithoutSpinning) {
  // A child in its own session survives the group kill and holds the output
  // pipe, so the run drains for a while after the kill: that wait must sleep.
  testing::StandIns s;  // scratch directory only
  auto pidfile = s.dir() / "pid";
  Context ctx = Context::WithCancel(Context::Background());
  std::jthread canceller([ctx, pidfile] {
    // Cancel once the survivor runs, however slowly the machine starts it.
    for (int i = 0; i < 1000 && ReadFile(pidfile).empty(); ++i) std::this_thread::sleep_for(10ms);
    ctx.Cancel();
  });
  auto cpu = [] {
    rusage ru{};
    ::getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  };
  double before = cpu();
  // The survivor writes its pid once it has left our session.
  auto r = BatchOutput(
      ctx, {"setsid bash -c 'echo $$ > \"$0\"; exec sleep 30' " + ShellQuote(pidfile.string()) + " & sleep 30"}, 0);
  double used = cpu() - before;
  EXPECT_EQ(ErrText(r.status), "signal: killed");
  EXPECT_LT(used, 0.1) << "CPU seconds spent waiting";
  std::string pid = ReadFile(pidfile);
  ASSERT_FALSE(pid.empty());
  ::kill(std::stoi(pid), SIGKILL);
}

TEST(BatchRun, NormalExitLeavesBackgroundChildrenRunning) {
  testing::StandIns s;  // scratch directory only
  auto pidfile = s.dir() / "pid";
  auto t0 = Steady::now();
  ASSERT_TRUE(BatchRun(Context::Background(), {"sleep 30 & echo $! > " + ShellQuote(pidfile.string())}, 0));
  EXPECT_LT(SecondsSince(t0), 2.0);
  pid_t pid = std::stoi(ReadFile(pidfile));
  EXPECT_EQ(::kill(pid, 0), 0) << "background child was killed";
  ::kill(pid, SIGKILL);

  // A background child holding captured stdout holds the run only briefly.
  t0 = Steady::now();
  auto r = BatchOutput(Context::Background(), {"echo hi; sleep 30 &"}, 0);
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.out, "hi\n");
  EXPECT_LT(SecondsSince(t0), 2.0);
}

TEST(Run, ChildStartsClean) {
  // A descriptor of ours without close-on-exec, an ignored and a blocked
  // signal: none of them may reach the child.
  int leaked = ::dup(1);
  ASSERT_GE(leaked, 0);
  struct sigaction old_int {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ign, &old_int);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  RunOptions o;
  o.out = Stdio::kPipe;
  // Each program is run directly (no pipeline), so no shell of the test holds
  // pipe descriptors of its own while the listing is taken; ls's own
  // directory stream is the only extra entry.
  auto fds = exec::Run(Context::Background(), {"ls", "-l", "/proc/self/fd/"}, o);
  auto r = exec::Run(Context::Background(), {"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"}, o);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::close(leaked);

  ASSERT_TRUE(fds.status) << fds.status.error().text();
  ASSERT_TRUE(r.status) << r.status.error().text();
  std::vector<std::string> open_fds;
  std::istringstream lines(fds.out);
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;  // the "total" line
    if (line.compare(arrow + 4, 6, "/proc/") == 0) continue;  // ls's own directory stream
    open_fds.push_back(line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1));
  }
  EXPECT_EQ(open_fds, (std::vector<std::string>{"0", "1", "2"})) << fds.out;
  auto mask = [&](std::string_view key) {
    size_t at = r.out.find(key);
    return at == std::string::npos ? ~0ull : std::stoull(r.out.substr(at + key.size(), 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk:\t"), 0u) << r.out;
  // glibc's spawn leaves its two internal real-time signals (32, 33) ignored;
  // no program can use them, every other signal must be at its default.
  EXPECT_EQ(mask("SigIgn:\t") & ~0x180000000ull, 0u) << r.out;
}

TEST(Run, StartFailureIsReturned) {
  auto r = exec::Run(Context::Background(), {"no-such-program-tl"}, {});
  EXPECT_EQ(ErrText(r.status), "exec: \"no-such-program-tl\": executable file not found in $PATH");
}

}  // namespace
}  // namespace tl::exec
