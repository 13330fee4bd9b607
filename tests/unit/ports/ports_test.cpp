/*
 * Covers the ports layer. The system command runner runs an argv directly, or a list of lines as
 * one shell script, with optional input, a timeout and merged output. PackageLock is a movable
 * handle that calls its release function once. The default UCI writer uses process-wide
 * per-package locks. The fakes record what a use case asked for, in order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "exec/process.h"
#include "fakes/ports/fake_command_runner.h"
#include "fakes/ports/fake_uci_writer.h"
#include "ports/command_runner.h"
#include "ports/package_lock.h"
#include "ports/uci_writer.h"

namespace tl::ports {
namespace {

using ::testing::ElementsAre;

// The argv reaches the program without a shell, so $0 is the literal "$(x) 'y'". Batch runs all
// lines in one shell, so v set on one line is seen by the next. A non-zero exit becomes an error
// carrying exec::ExitDetail, and Batch output lacks the newline echo wrote.
TEST(SystemCommandRunner, RunsArgvWithInputAndBatchesInOneShell) {
  auto runner = NewSystemCommandRunner();
  // No shell: the argument reaches the program as it is.
  CommandResult r = runner->Run(Context::Background(), {"sh", "-c", "cat; echo \"[$0]\" >&2", "$(x) 'y'"},
                                {.input = "in\n"});
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(r.out, "in\n");
  EXPECT_EQ(r.err, "[$(x) 'y']\n");

  r = runner->Batch(Context::Background(), {"v=7", "echo $v", "exit 3"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "exit status 3");
  ASSERT_NE(r.status.error().Find<exec::ExitDetail>(), nullptr);
  EXPECT_EQ(r.out, "7");

  // On timeout the process is killed, and the error text names the signal.
  r = runner->Run(Context::Background(), {"sleep", "5"}, {.timeout = std::chrono::milliseconds(50)});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "signal: killed");
}

// Moving hands the release on, so only the last owner releases. Assigning over a held lock
// releases the old hold first (1), and leaving scope releases the new one (+10), for 11 in all.
TEST(PackageLock, ReleasesOnceWhereverItMoves) {
  int released = 0;
  {
    PackageLock a([&] { ++released; });
    PackageLock b(std::move(a));
    PackageLock c;
    c = std::move(b);
    EXPECT_EQ(released, 0);
    c = PackageLock([&] { released += 10; });  // the old hold ends here
    EXPECT_EQ(released, 1);
  }
  EXPECT_EQ(released, 11);
}

// stderr is merged into out in the order written and err stays empty; the exit status is still
// reported.
TEST(SystemCommandRunner, CombinedOutputKeepsTheOrderWritten) {
  auto runner = NewSystemCommandRunner();
  CommandResult r = runner->RunCombined(Context::Background(),
                                        {"sh", "-c", "echo one; echo two >&2; echo three; exit 2", "$(x)"});
  EXPECT_EQ(r.out, "one\ntwo\nthree\n");
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "exit status 2");
}

// The default writer's lock is the process-wide one: a second holder of the
// same package waits, another package does not, and a multi-package hold
// shares the per-package locks.
TEST(PackageLock, OneHolderPerPackageAcrossTheProcess) {
  auto writer = NewSystemUciWriter();
  std::atomic<int> stage{0};
  // The main thread holds dhcp, so the other thread's group lock on network and dhcp must wait.
  std::optional<PackageLock> held = writer->Lock("dhcp");
  std::thread other([&] {
    PackageLock also = LockPackages({"network", "dhcp"});
    stage = 2;
  });
  {
    PackageLock network_free = NewSystemUciWriter()->Lock("wireless");  // another package is free
    stage = 1;
  }
  // After 100 ms the stage is still 1; releasing dhcp lets the group proceed to 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stage.load(), 1);  // still waiting for dhcp
  held.reset();
  other.join();
  EXPECT_EQ(stage.load(), 2);
  // Once the group lock has been released after join, network can be taken again.
  PackageLock again = LockPackage("network");  // released with the group
}

// The fake runner answers by the joined command line and records Batch lines joined by newlines.
// The fake writer logs lock, batch, commit and unlock, and a commit failed by FailNextCommit
// leaves no commit event.
TEST(Fakes, RecordWhatAUseCaseAsked) {
  fakes::FakeCommandRunner runner;
  runner.Answer("ip -6 neigh show dev br-lan", {.out = "fe80::1 lladdr 02:00:00:00:00:01 REACHABLE\n"});
  EXPECT_EQ(runner.Run(Context::Background(), {"ip", "-6", "neigh", "show", "dev", "br-lan"}).out,
            "fe80::1 lladdr 02:00:00:00:00:01 REACHABLE\n");
  EXPECT_TRUE(runner.Batch(Context::Background(), {"a", "b"}).status);
  EXPECT_THAT(runner.Calls(), ElementsAre("ip -6 neigh show dev br-lan", "a\nb"));

  fakes::FakeUciWriter uci;
  {
    PackageLock l = uci.Lock("dhcp");
    ASSERT_TRUE(uci.Batch(Context::Background(), {"set dhcp.lan.start='100'"}));
    uci.FailNextCommit("exit status 1");
    EXPECT_FALSE(uci.CommitAndApply(Context::Background(), {"dhcp"}));
    ASSERT_TRUE(uci.CommitAndApply(Context::Background(), {"dhcp"}));
  }
  EXPECT_THAT(uci.Events(), ElementsAre("lock dhcp", "batch set dhcp.lan.start='100'", "commit dhcp", "unlock dhcp"));
}

}  // namespace
}  // namespace tl::ports
