// Kills a writer mid-write, over and over, the way a power cut or the OOM
// killer would: each round forks a child that writes in a loop and sends it
// SIGKILL after a random few milliseconds.
//
//   KillDuringWrites(40, [&] { WriteFileAtomic(path, big); }, [&] { EXPECT_TRUE(Whole(path)); });
//   EXPECT_EQ(RunInChild([&] { return DoOneWrite() ? 0 : 1; }), 0);
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace tl::testing {

// write runs again and again in the child until the kill, which comes a
// random few milliseconds after its first write has finished (so a slow
// start-up cannot eat the window); after_kill runs in the parent once the
// child is reaped.
inline void KillDuringWrites(int rounds, const std::function<void()>& write, const std::function<void()>& after_kill) {
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < rounds; ++i) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      write();
      (void)!::write(ready[1], "r", 1);
      for (;;) write();
    }
    ::close(ready[1]);
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20'000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    after_kill();
  }
}

// Runs fn in a fresh child (its own copy of every process-wide state) and
// gives its exit status, -1 when it did not exit normally.
inline int RunInChild(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tl::testing
