/*
 * Runs a program on a pseudo-terminal of 40 rows by 120 columns and keeps everything it prints.
 * Start forks with forkpty and execs argv; the session then holds the child's pid and the master
 * side of the terminal. Send writes keys to the master. Expect and Wait read through Pump into
 * out_, and seen_ marks where the next Expect starts searching, so successive Expects move forward
 * through the output. A pid of -1 marks a child that was reaped or moved away, and the destructor
 * then leaves it alone.
 */
#include "sandbox/client/terminal_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tl::sandbox {

using Steady = std::chrono::steady_clock;

Result<TerminalSession> TerminalSession::Start(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("no program");
  std::vector<char*> args;
  // execv takes non-const pointers but does not change the strings.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  winsize ws{.ws_row = 40, .ws_col = 120, .ws_xpixel = 0, .ws_ypixel = 0};
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return Fail(std::string("forkpty: ") + std::strerror(errno));
  // execv does not search PATH, so argv[0] must be a full path; exit status 127 marks a failed
  // exec.
  if (pid == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return TerminalSession(pid, UniqueFd(master));
}

TerminalSession::TerminalSession(TerminalSession&& o) noexcept
    : pid_(o.pid_), master_(std::move(o.master_)), out_(std::move(o.out_)), seen_(o.seen_) {
  // The moved-from session must not kill or reap the child.
  o.pid_ = -1;
}

TerminalSession::~TerminalSession() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

Status TerminalSession::Send(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(master_.get(), keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(std::string("write to the terminal: ") + std::strerror(errno));
    // After a partial write, the loop sends the rest.
    keys.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

bool TerminalSession::Pump(std::chrono::milliseconds wait) {
  pollfd p{master_.get(), POLLIN, 0};
  // A timeout or a poll error both count as still open; only a read of 0 bytes or a read error
  // other than EINTR reports the end.
  int r = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (r <= 0) return true;
  char buf[4096];
  ssize_t n = ::read(master_.get(), buf, sizeof buf);
  if (n > 0) {
    // The terminal turns each line feed into CR LF; carriage returns are
    // dropped so that tests match lines as the program wrote them.
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\r') out_ += buf[i];
    }
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  return false;  // EIO once the last holder of the terminal has gone
}

Status TerminalSession::Expect(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = Steady::now() + timeout;
  for (;;) {
    size_t at = out_.find(text, seen_);
    if (at != std::string::npos) {
      // Consumed text stays in out_; only seen_ moves, so output() still shows everything.
      seen_ = at + text.size();
      return Ok();
    }
    if (Steady::now() >= deadline) break;
    // When the terminal closes, the text may have come in the final read, so the search runs once
    // more before giving up.
    if (!Pump(std::chrono::milliseconds(50))) {
      if (out_.find(text, seen_) != std::string::npos) continue;
      break;
    }
  }
  return Fail("\"" + std::string(text) + "\" did not appear; after the last match the output was:\n" +
              out_.substr(seen_));
}

Result<int> TerminalSession::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return Fail("not running");
  auto deadline = Steady::now() + timeout;
  bool open = true;
  for (;;) {
    // Once Pump has reported the end, reading stops and the loop only sleeps between waitpid
    // checks.
    if (open) open = Pump(std::chrono::milliseconds(20));
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      // What the program wrote before it ended is still in the terminal.
      for (int i = 0; open && i < 100; ++i) {
        pollfd p{master_.get(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) break;
        open = Pump(std::chrono::milliseconds(0));
      }
      // Example: a child killed by SIGKILL (9) gives 137.
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (Steady::now() >= deadline) return Fail("the program did not end in time; output:\n" + out_);
  }
}

}  // namespace tl::sandbox
