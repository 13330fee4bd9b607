// tl-sandbox: runs a command on the simulated router. The command sees the
// router's files (host directories overlaid with a fixture), its own /proc
// and process table, optionally its own network, and the stand-ins first on
// PATH. The launcher never changes the host: every write lands in the
// sandbox root, and every mount lives in the sandbox's own namespace.
//
// Processes: the launcher (on the host) forks the sandbox's PID 1, which
// builds the root, runs /sim/boot.sh when the fixture has one, starts the
// command and reaps. Both pass INT, TERM, HUP, QUIT, USR1 and USR2 on. When
// the command ends, PID 1 kills whatever remains and exits with the command's
// status (128 + signal when it was killed); the launcher exits with that too.
// Failures of the launcher itself end it with status 125.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <linux/sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <string>

#include "mounts.h"
#include "options.h"
#include "prepare.h"
#include "core/read_file.h"
#include "sandbox/common/io.h"
#include "sandbox/common/layout.h"
#include "supervise.h"

extern char** environ;

namespace tl::sandbox {
namespace {
namespace fs = std::filesystem;

constexpr int kLauncherFailed = 125;
constexpr char kPath[] = "PATH=/sim/bin:/usr/sbin:/usr/bin:/sbin:/bin";

int Report(const Error& e) {
  std::fprintf(stderr, "tl-sandbox: %s\n", e.what());
  return kLauncherFailed;
}

// The caller's environment, minus what describes the host, plus the router's.
std::vector<std::string> CommandEnv(const LauncherOptions& o) {
  static const std::set<std::string> kDropped{"PATH", "HOME", "TMPDIR", "PWD", "OLDPWD", "TL_SIM_DIR", "SIM_NET"};
  std::vector<std::string> env;
  auto add = [&env](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    env.push_back(entry);
  };
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (!kDropped.contains(entry.substr(0, entry.find('=')))) env.push_back(std::move(entry));
  }
  add(kPath);
  add("HOME=/root");
  add("TL_SANDBOX=1");
  add(std::string("SIM_NET=") + (o.net ? "1" : "0"));
  for (const auto& e : o.env) add(e);
  return env;
}

// The fixture's start-up script: links and addresses of the router's own
// network when the sandbox has one.
Status RunBoot(const std::vector<std::string>& env) {
  const char* boot = "/sim/boot.sh";
  if (::access(boot, X_OK) != 0) return Ok();
  auto pid = StartProgram({boot}, env);
  if (!pid) return Fail(pid.error());
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(ErrnoError("wait for /sim/boot.sh"));
  }
  if (ExitCodeOf(status) != 0) return Fail("/sim/boot.sh failed with status " + std::to_string(ExitCodeOf(status)));
  return Ok();
}

// PID 1 of the sandbox.
int InitMain(const LauncherOptions& o, int ready_fd) {
  // The sandbox must not outlive the launcher that tests wait for.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::unshare(CLONE_NEWNS | (o.net ? CLONE_NEWNET : 0)) != 0) return Report(ErrnoError("unshare"));
  if (o.net) {
    if (auto st = LoopbackUp(); !st) return Report(st.error());
  }
  RootPlan plan{o.root, o.bin_dir, o.net};
  for (std::string_view dirs = TL_SANDBOX_KEEP_DIRS; !dirs.empty();) {
    size_t colon = dirs.find(':');
    plan.keep.emplace_back(std::string(dirs.substr(0, colon)));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  if (auto st = BuildRoot(plan); !st) return Report(st.error());
  if (::chdir(o.cwd.c_str()) != 0) return Report(ErrnoError("chdir " + o.cwd.string()));
  auto env = CommandEnv(o);
  if (auto st = RunBoot(env); !st) return Report(st.error());

  auto child = StartProgram(o.command, env);
  if (!child) return Report(child.error());
  (void)WriteAll(ready_fd, "R");
  ::close(ready_fd);
  auto status = Supervise(*child, {.reap_all = true});
  // Daemons the command left behind go with it.
  ::kill(-1, SIGKILL);
  for (;;) {
    if (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) continue;
    break;
  }
  if (!status) return Report(status.error());
  return ExitCodeOf(*status);
}

int RunSandbox(const LauncherOptions& o, bool temporary) {
  RootLayout layout{o.root};
  UniqueFd lock(::open(layout.Lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) return Report(ErrnoError("open " + layout.Lock().string()));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return Report(Error("sandbox root " + o.root.string() + " is in use by another launcher"));
  }
  if (auto st = BlockSupervisedSignals(); !st) return Report(st.error());
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return Report(ErrnoError("pipe"));
  UniqueFd ready_read(pipefd[0]), ready_write(pipefd[1]);
  // clone3 puts only the child into the new pid namespace; unshare() would
  // leave the launcher unable to start threads (or sanitizer helpers) later.
  struct clone_args args{};
  args.flags = CLONE_NEWPID;
  args.exit_signal = SIGCHLD;
  pid_t init = static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
  if (init < 0) return Report(ErrnoError("start the sandbox's PID 1"));
  if (init == 0) {
    ready_read.Reset();
    ::_exit(InitMain(o, ready_write.release()));
  }
  ready_write.Reset();
  auto status = Supervise(init, {.ready_fd = ready_read.get(), .on_ready = [&] {
                                   // Tests wait for this file before they --enter.
                                   (void)WriteTextAtomic(layout.Pid(), std::to_string(init) + (o.net ? " net\n" : "\n"));
                                 }});
  std::error_code ec;
  fs::remove(layout.Pid(), ec);
  lock.Reset();
  if (temporary) fs::remove_all(o.root, ec);
  if (!status) return Report(status.error());
  return ExitCodeOf(*status);
}

// Runs a command inside the sandbox already running on the root: same mount,
// pid and network namespaces, same environment rules.
int EnterSandbox(const LauncherOptions& o) {
  RootLayout layout{o.root};
  UniqueFd lock(::open(layout.Lock().c_str(), O_RDWR | O_CLOEXEC));
  auto pid_text = tl::ReadFile(layout.Pid());
  if (!lock || ::flock(lock.get(), LOCK_SH | LOCK_NB) == 0 || !pid_text) {
    return Report(Error("no sandbox is running on " + o.root.string()));
  }
  lock.Reset();
  std::string base = "/proc/" + std::to_string(std::atoi(pid_text->c_str())) + "/ns/";
  UniqueFd net(::open((base + "net").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd pid(::open((base + "pid").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd mnt(::open((base + "mnt").c_str(), O_RDONLY | O_CLOEXEC));
  if (!net || !pid || !mnt) return Report(ErrnoError("open the namespaces under " + base));
  if (::setns(net.get(), CLONE_NEWNET) != 0 || ::setns(pid.get(), CLONE_NEWPID) != 0 ||
      ::setns(mnt.get(), CLONE_NEWNS) != 0) {
    return Report(ErrnoError("join the sandbox's namespaces"));
  }
  if (::chdir(o.cwd.c_str()) != 0) return Report(ErrnoError("chdir " + o.cwd.string()));
  if (auto st = BlockSupervisedSignals(); !st) return Report(st.error());
  // SIM_NET tells what the sandbox has, whatever this call's flags say.
  LauncherOptions inner = o;
  inner.net = pid_text->find(" net") != std::string::npos;
  auto child = StartProgram(o.command, CommandEnv(inner));
  if (!child) return Report(child.error());
  auto status = Supervise(*child, {});
  int code = status ? ExitCodeOf(*status) : Report(status.error());
  // This process sits in the sandbox's pid namespace for its children now:
  // helpers that exit handlers start (a leak checker's tracer) would land in
  // it and could not attach. Nothing is left to clean up, so leave at once.
  std::fflush(nullptr);
  ::_exit(code);
}

int Main(int argc, char** argv) {
  auto parsed = ParseLauncherOptions(argc, argv);
  if (!parsed) {
    std::fprintf(stderr, "tl-sandbox: %s\n%s", parsed.error().what(), kLauncherUsage);
    return kLauncherFailed;
  }
  LauncherOptions o = std::move(*parsed);
  if (::geteuid() != 0) return Report(Error("needs root: it makes namespaces and mounts"));
  bool temporary = o.root.empty();
  if (temporary) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tl-sandbox.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return Report(ErrnoError("make a temporary sandbox root"));
    o.root = tmpl;
  }
  // Checked before anything is made there, and again once links are resolved.
  std::error_code ec;
  o.root = fs::weakly_canonical(fs::absolute(o.root), ec);
  if (auto st = CheckRootLocation(o.root); !st) return Report(st.error());
  if (!o.enter) fs::create_directories(o.root, ec);
  o.root = fs::weakly_canonical(o.root, ec);
  if (auto st = CheckRootLocation(o.root); !st) return Report(st.error());
  if (!fs::exists(RootLayout{o.root}.Prepared(), ec) && !fs::is_empty(o.root, ec)) {
    return Report(Error(o.root.string() + " is not a sandbox root: it is neither prepared nor empty"));
  }
  if (o.enter) return EnterSandbox(o);
  if (auto st = PrepareRoot(o.root, o.fixtures); !st) {
    if (temporary) fs::remove_all(o.root, ec);
    return Report(st.error());
  }
  if (o.prepare_only) return 0;
  return RunSandbox(o, temporary);
}

}  // namespace
}  // namespace tl::sandbox

int main(int argc, char** argv) { return tl::sandbox::GuardedMain("tl-sandbox", tl::sandbox::Main, argc, argv); }
