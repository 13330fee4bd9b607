/*
 * Runs and watches the sandbox's command. BlockSupervisedSignals must run before forking, so the
 * forwarded signals and SIGCHLD stay pending instead of acting. Supervise then reads them through
 * a signalfd: it forwards signals sent by other processes to the child, optionally watches a ready
 * pipe, and reaps until the child ends. StartProgram gives the forked child default signal
 * handling and an empty signal mask before exec, and ExitCodeOf turns the wait status into a
 * shell-style code.
 */
#include "supervise.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sandbox/common/io.h"

namespace tl::sandbox {

namespace {

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

sigset_t SupervisedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kForwarded) sigaddset(&set, s);
  sigaddset(&set, SIGCHLD);
  return set;
}

}  // namespace

Status BlockSupervisedSignals() {
  sigset_t set = SupervisedSet();
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return Fail(ErrnoError("block signals"));
  return Ok();
}

Result<int> Supervise(pid_t child, const SuperviseOptions& options) {
  sigset_t set = SupervisedSet();
  // Signals that came before the signalfd existed are pending and read here.
  UniqueFd sfd(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!sfd) return Fail(ErrnoError("signalfd"));
  int ready_fd = options.ready_fd;
  for (;;) {
    pollfd fds[2] = {{sfd.get(), POLLIN, 0}, {ready_fd, POLLIN, 0}};
    // The ready pipe is polled only while it is still open (ready_fd >= 0). A timeout of -1 waits
    // without limit.
    if (::poll(fds, ready_fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("poll"));
    }
    if (ready_fd >= 0 && fds[1].revents != 0) {
      char c;
      ssize_t n = ::read(ready_fd, &c, 1);
      if (n == 1 && options.on_ready) options.on_ready();
      // End of file or a read error stops the watch on the pipe, while EINTR keeps it.
      if (n == 0 || (n < 0 && errno != EINTR)) ready_fd = -1;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo si{};
    // A short read leaves no signal to act on, so the loop waits again.
    if (::read(sfd.get(), &si, sizeof si) != sizeof si) continue;
    if (si.ssi_signo != SIGCHLD) {
      if (si.ssi_code <= 0) ::kill(child, static_cast<int>(si.ssi_signo));  // SI_USER, SI_QUEUE, SI_TKILL
      continue;
    }
    // Several exits may have folded into one SIGCHLD.
    for (;;) {
      int status = 0;
      // With reap_all set, any child is waited for, so orphans handed to PID 1 are collected too.
      // WNOHANG ends the loop once none is left.
      pid_t p = ::waitpid(options.reap_all ? -1 : child, &status, WNOHANG);
      if (p < 0 && errno == EINTR) continue;
      if (p <= 0) break;
      // Returns the raw wait status; ExitCodeOf converts it.
      if (p == child) return status;
    }
  }
}

Result<pid_t> StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty()) return Fail("no command");
  std::vector<char*> args;
  // execvp takes non-const pointers. The strings stay valid because argv outlives the fork and
  // exec.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return Fail(ErrnoError("fork"));
  // The parent returns here. Everything below runs only in the child.
  if (pid > 0) return pid;

  // Child: what a freshly started program expects.
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::clearenv();
  // putenv keeps the pointer it is given, which is valid because `env` lives in the child until
  // exec replaces it.
  for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
  ::execvp(args[0], args.data());
  // errno is saved before fprintf, which may change it.
  int err = errno;
  std::fprintf(stderr, "tl-sandbox: %s: %s\n", args[0], std::strerror(err));
  ::_exit(err == ENOENT ? 127 : 126);
}

int ExitCodeOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  // Example: a child killed by SIGTERM (15) gives 143. A status that is neither an exit nor a
  // signal gives 125.
  return 125;
}

}  // namespace tl::sandbox
