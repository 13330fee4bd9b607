#include "exec/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stop_token>
#include <thread>

#include "core/sys_error.h"
#include "core/text.h"
#include "exec/sigpipe.h"

extern char** environ;

namespace tl::exec {
namespace {


// After the child exits, how long we keep reading output that its background
// children may still hold open. Without a bound a stray "cmd &" holding the
// pipe would hold the run for as long as it lives.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(250);

// A signal's description inside "signal: ...", worded as the platform does.
std::string LowerFirst(std::string_view s) { return AsciiLower(s.substr(0, 1)) + std::string(s.substr(1)); }

Error StartError(const std::string& prog, int e) {
  if (e == ENOENT && prog.find('/') == std::string::npos) {
    return Error("exec: \"" + prog + "\": executable file not found in $PATH");
  }
  return SysError("fork/exec " + prog, e, ErrnoCase::kLowerFirst);
}

Result<std::pair<UniqueFd, UniqueFd>> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SysError("pipe", errno, ErrnoCase::kLowerFirst));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void SetNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  return -1;
#endif
}

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::string ExitText(int ws) {
  if (WIFEXITED(ws)) return "exit status " + std::to_string(WEXITSTATUS(ws));
  if (WIFSIGNALED(ws)) {
    int sig = WTERMSIG(ws);
    const char* d = sigdescr_np(sig);
    std::string t = "signal: " + (d ? LowerFirst(d) : "signal " + std::to_string(sig));
    if (WCOREDUMP(ws)) t += " (core dumped)";
    return t;
  }
  return "exit status " + std::to_string(ws);
}

// ---- Process ----

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      reaped_(o.reaped_),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      pidfd_(std::move(o.pidfd_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    Abandon();
    pid_ = std::exchange(o.pid_, -1);
    reaped_ = o.reaped_;
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    pidfd_ = std::move(o.pidfd_);
  }
  return *this;
}

Process::~Process() { Abandon(); }

void Process::Abandon() {
  if (pid_ > 0 && !reaped_) {
    KillGroup(SIGKILL);
    int ws;
    while (::waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
}

void Process::KillGroup(int sig) const {
  // The group id is the child's pid; it cannot be reused while the child is
  // unreaped, so this never hits a stranger's group.
  if (pid_ > 0 && !reaped_) ::kill(-pid_, sig);
}

Status Process::Wait() {
  if (pid_ <= 0 || reaped_) return Fail("wait: process already waited for");
  int ws = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &ws, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  pidfd_.Reset();
  if (r < 0) return Fail(SysError("wait", errno, ErrnoCase::kLowerFirst));
  if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) return Ok();
  auto info = std::make_shared<ExitDetail>();
  if (WIFEXITED(ws)) info->code = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) info->signal = WTERMSIG(ws);
  return Fail(Error(ExitText(ws)).With(std::move(info)));
}

class ProcessAccess {
 public:
  static Process Make() { return Process(); }
  static int pidfd(const Process& p) { return p.pidfd_.get(); }
};

Result<Process> Process::Start(const Command& cmd) {
  if (cmd.argv.empty() || cmd.argv[0].empty()) return Fail("exec: no command");
  Process p;
  UniqueFd child_in, child_out, child_err;
  auto pipe_for = [](Stdio s, bool child_reads, UniqueFd& ours, UniqueFd& theirs) -> Status {
    if (s != Stdio::kPipe) return Ok();
    auto pp = MakePipe();
    if (!pp) return Fail(pp.error());
    if (child_reads) {
      theirs = std::move(pp->first);
      ours = std::move(pp->second);
    } else {
      ours = std::move(pp->first);
      theirs = std::move(pp->second);
    }
    return Ok();
  };
  if (auto s = pipe_for(cmd.in, true, p.in_, child_in); !s) return Fail(s.error());
  if (auto s = pipe_for(cmd.out, false, p.out_, child_out); !s) return Fail(s.error());
  if (auto s = pipe_for(cmd.err, false, p.err_, child_err); !s) return Fail(s.error());

  SpawnSetup setup;
  auto route = [&](Stdio s, int target, const UniqueFd& theirs) {
    switch (s) {
      case Stdio::kPipe: posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), target); break;
      case Stdio::kNull:
        posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                         0);
        break;
      case Stdio::kInherit: break;
      case Stdio::kToOut: posix_spawn_file_actions_adddup2(&setup.actions, 1, target); break;
    }
  };
  route(cmd.in, 0, child_in);
  route(cmd.out, 1, child_out);
  route(cmd.err, 2, child_err);
  // Descriptors other threads opened without O_CLOEXEC stay ours.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Own process group (so a kill reaches everything the child starts),
  // default dispositions for every signal and an empty mask: the service may
  // ignore SIGPIPE or block signals, and children must not inherit that.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(cmd.argv.size() + 1);
  for (const auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return Fail(StartError(cmd.argv[0], rc));
  p.pid_ = pid;
  p.pidfd_.Reset(PidfdOpen(pid));
  return p;
}

// ---- Run ----

namespace {

// Wakes the poll loop when the context ends.
class Waker {
 public:
  Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  int fd() const { return fd_.get(); }
  void Wake() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(fd_.get(), &one, sizeof one);
  }

 private:
  UniqueFd fd_;
};

// Copies a ByteSource into the child's stdin from a task of its own, since
// the source may block. It stops when the source ends, the child stops
// reading, or it is told to stop.
class Feeder {
 public:
  Feeder(const ByteSource& src, UniqueFd fd) : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    SetNonBlocking(fd.get());
    thread_ = std::jthread([this, &src, fd = std::move(fd)]() mutable { Loop(src, std::move(fd)); });
  }
  ~Feeder() { Finish(); }

  // Stops the task (if still running) and returns the source's read error.
  std::optional<Error> Finish() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t r = ::write(stop_fd_.get(), &one, sizeof one);
      thread_.join();
    }
    return error_;
  }

 private:
  void Loop(const ByteSource& src, UniqueFd fd) {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      Result<size_t> n = src(std::span<char>(buf));
      if (!n) error_ = n.error();
      if (!n || *n == 0) return;  // fd closes: the child sees its input end
      size_t off = 0;
      while (off < *n) {
        ssize_t w = WriteNoSigpipe(fd.get(), buf.data() + off, *n - off);
        if (w > 0) {
          off += static_cast<size_t>(w);
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
          pollfd p[2] = {{fd.get(), POLLOUT, 0}, {stop_fd_.get(), POLLIN, 0}};
          ::poll(p, 2, -1);
          if (p[1].revents) return;
          continue;
        }
        return;  // EPIPE or another error: the child no longer reads
      }
    }
  }

  UniqueFd stop_fd_;
  std::optional<Error> error_;  // written by the task, read after join
  std::jthread thread_;  // declared last: joins before stop_fd_ closes
};

}  // namespace

RunResult Run(const Context& ctx, const std::vector<std::string>& argv, const RunOptions& opts) {
  RunResult res;
  Command cmd;
  cmd.argv = argv;
  cmd.in = (opts.input || opts.source) ? Stdio::kPipe : Stdio::kNull;
  cmd.out = opts.out;
  cmd.err = opts.err;
  if (ctx.Done()) {
    res.status = Fail(*ctx.Err());
    return res;
  }
  Result<Process> started = Process::Start(cmd);
  if (!started) {
    res.status = Fail(started.error());
    return res;
  }
  Process& p = *started;

  std::optional<MonoTime> deadline = ctx.Deadline();
  if (opts.timeout.count() > 0) {
    auto t = std::chrono::steady_clock::now() + opts.timeout;
    if (!deadline || t < *deadline) deadline = t;
  }

  Waker waker;
  std::stop_callback on_cancel(ctx.Token(), [&waker] { waker.Wake(); });

  UniqueFd in = std::move(p.stdin_fd());
  UniqueFd out = std::move(p.stdout_fd());
  UniqueFd err = std::move(p.stderr_fd());
  std::optional<Feeder> feeder;
  std::string_view pending;
  if (in) {
    if (opts.source) {
      feeder.emplace(opts.source, std::move(in));
    } else {
      pending = *opts.input;
      SetNonBlocking(in.get());
      if (pending.empty()) in.Reset();
    }
  }
  if (out) SetNonBlocking(out.get());
  if (err) SetNonBlocking(err.get());

  const int pidfd = ProcessAccess::pidfd(p);
  bool exited = false, killed = false;
  MonoTime exit_time{};
  std::vector<char> buf(64 * 1024);

  auto drain = [&](UniqueFd& fd, std::string& into, size_t limit) {
    for (;;) {
      ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n > 0) {
        size_t room = limit > into.size() ? limit - into.size() : 0;
        into.append(buf.data(), std::min(room, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      fd.Reset();  // end of stream or error
      return;
    }
  };
  auto child_gone = [&]() -> bool {
    siginfo_t si{};
    return ::waitid(P_PID, static_cast<id_t>(p.pid()), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid != 0;
  };

  for (;;) {
    if (!exited && !killed && (ctx.Token().stop_requested() || (deadline && std::chrono::steady_clock::now() >= *deadline))) {
      p.KillGroup(SIGKILL);
      killed = true;
    }
    if (!exited && pidfd < 0 && child_gone()) exited = true, exit_time = std::chrono::steady_clock::now();
    if (exited) {
      // Nobody reads our input any more.
      in.Reset();
      pending = {};
      if (!out && !err) break;
      if (std::chrono::steady_clock::now() >= exit_time + kDrainAfterExit || (ctx.Token().stop_requested() && !killed)) break;
    }

    pollfd fds[5];
    int n = 0, i_pid = -1, i_out = -1, i_err = -1, i_in = -1;
    if (!exited && pidfd >= 0) fds[i_pid = n++] = {pidfd, POLLIN, 0};
    if (out) fds[i_out = n++] = {out.get(), POLLIN, 0};
    if (err) fds[i_err = n++] = {err.get(), POLLIN, 0};
    if (in && !pending.empty()) fds[i_in = n++] = {in.get(), POLLOUT, 0};
    // The waker stays readable once woken: after the kill it would turn the
    // wait for the child and the drain into a busy loop.
    if (!killed) fds[n++] = {waker.fd(), POLLIN, 0};

    int wait_ms = -1;
    auto until = [&](MonoTime t) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - std::chrono::steady_clock::now()).count();
      int v = static_cast<int>(std::clamp<int64_t>(ms, 0, 60'000));
      wait_ms = wait_ms < 0 ? v : std::min(wait_ms, v);
    };
    if (exited) until(exit_time + kDrainAfterExit);
    if (!exited && !killed && deadline) until(*deadline);
    if (!exited && pidfd < 0) until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;

    if (i_pid >= 0 && fds[i_pid].revents) exited = true, exit_time = std::chrono::steady_clock::now();
    if (i_out >= 0 && fds[i_out].revents) drain(out, res.out, SIZE_MAX);
    if (i_err >= 0 && fds[i_err].revents) drain(err, res.err, opts.stderr_limit);
    if (i_in >= 0 && fds[i_in].revents) {
      ssize_t w = WriteNoSigpipe(in.get(), pending.data(), pending.size());
      if (w > 0) {
        pending.remove_prefix(static_cast<size_t>(w));
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        pending = {};  // the child closed its input: its status tells the rest
      }
      if (pending.empty()) in.Reset();
    }
  }
  in.Reset();
  out.Reset();
  err.Reset();
  std::optional<Error> source_err = feeder ? feeder->Finish() : std::nullopt;
  res.status = p.Wait();
  if (!res.status) {
    if (auto* info = res.status.error().Find<ExitDetail>(); info && opts.err == Stdio::kPipe) {
      auto copy = std::make_shared<ExitDetail>(*info);
      copy->stderr_text = res.err;
      res.status = Fail(Error(res.status.error().text()).With(std::move(copy)));
    }
  }
  // A source that failed part-way must not pass for a complete copy.
  if (res.status && source_err) res.status = Fail(Error::Wrap("reading input", *source_err));
  return res;
}

}  // namespace tl::exec
