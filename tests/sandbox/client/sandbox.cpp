#include "sandbox/client/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "core/context.h"
#include "core/read_file.h"
#include "exec/process.h"
#include "sandbox/common/disks.h"
#include "sandbox/common/io.h"
#include "sandbox/common/layout.h"

namespace tl::sandbox {
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// Normalizes lexically and drops the root, so "/etc/../etc/config" becomes "etc/config". A leading
// ".." of a relative path stays, e.g. "../x", for SafeInside to refuse.
fs::path Inside(std::string_view inside) {
  fs::path p = fs::path(inside).lexically_normal();
  return p.is_absolute() ? p.relative_path() : p;
}

// After Inside's normalization a ".." can only stand at the front, so checking the first element
// covers every one.
bool SafeInside(const fs::path& rel) { return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute(); }

// fork + exec with the three standard descriptors given (a background
// command's output goes to files, which never fill up like a pipe).
Result<pid_t> Spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  // The char* array points into argv's strings and is built before fork, so the child only calls
  // dup2, execv and _exit.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return Fail(ErrnoError("fork"));
  // In the child the given descriptors become 0, 1 and 2. execv does no PATH search, so argv[0]
  // must be a path. Status 127 reports a failed exec.
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for `pid` until the deadline; kills it when the deadline passes.
Result<int> WaitPid(pid_t pid, Steady::time_point deadline) {
  // Polls every 5 ms with WNOHANG so the deadline can be checked. Past the deadline the child is
  // killed and reaped, so no zombie is left, and the call fails.
  for (;;) {
    int status = 0;
    pid_t p = ::waitpid(pid, &status, WNOHANG);
    if (p == pid) return status;
    if (p < 0 && errno != EINTR) return Fail(ErrnoError("waitpid"));
    if (Steady::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return Fail("timed out");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Gives a shell-style code: a normal exit gives its code, a signal gives 128 + its number (SIGKILL
// 9 gives 137), and anything else gives -1.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Runs argv with `input` on stdin and collects both outputs; `env` entries
// are added to the test's environment (through env(1): the runner passes
// ours on unchanged).
Result<RunResult> RunCollect(std::vector<std::string> argv, std::string_view input,
                             std::chrono::milliseconds timeout, const std::vector<std::string>& env = {}) {
  // Prepends /usr/bin/env and the entries, so they apply only to this child, e.g. argv {"x"} with
  // env {"A=1"} runs "/usr/bin/env A=1 x".
  if (!env.empty()) {
    argv.insert(argv.begin(), env.begin(), env.end());
    argv.insert(argv.begin(), "/usr/bin/env");
  }
  exec::RunOptions opts;
  opts.input = std::string(input);
  opts.out = exec::Stdio::kPipe;
  opts.err = exec::Stdio::kPipe;
  opts.timeout = timeout;
  exec::RunResult run = exec::Run(Context::Background(), argv, opts);
  RunResult r;
  r.out = std::move(run.out);
  r.err = std::move(run.err);
  // A non-zero exit or a signal arrives as an error carrying ExitDetail and becomes a status. An
  // error without that detail means the program never ran, and it is returned as a failure.
  if (run.status) {
    r.status = 0;
  } else if (const auto* info = run.status.error().Find<exec::ExitDetail>()) {
    r.status = info->signal != 0 ? 128 + info->signal : info->code;
  } else {
    return Fail(Error::Wrap("start " + argv.front(), run.status.error()));
  }
  return r;
}

}  // namespace

// Runs on the host directly, not through the launcher.
Result<RunResult> RunProgram(const std::vector<std::string>& argv, std::string_view input,
                             const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  return RunCollect(argv, input, timeout, env);
}

// Joins name onto the directory fixed at build time by TL_SANDBOX_BIN_DIR.
fs::path StandIn(std::string_view name) { return fs::path(TL_SANDBOX_BIN_DIR) / name; }

SandboxProcess::SandboxProcess(pid_t pid, fs::path out, fs::path err)
    : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

// The moved-from object gets pid -1, so its destructor neither kills nor reaps.
SandboxProcess::SandboxProcess(SandboxProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), out_(std::move(o.out_)), err_(std::move(o.err_)) {}

// A pid above 0 means the process has not been reaped yet.
SandboxProcess::~SandboxProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Also fails once the process has been reaped, since pid_ is then -1.
Status SandboxProcess::Signal(int sig) const {
  if (pid_ <= 0 || ::kill(pid_, sig) != 0) return Fail(ErrnoError("signal the sandbox"));
  return Ok();
}

Result<RunResult> SandboxProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return Fail("the process was already waited for");
  // pid_ is cleared before waiting, so after a timeout (which kills and reaps) the destructor has
  // nothing left to do, and a second Wait fails.
  auto status = WaitPid(std::exchange(pid_, -1), Steady::now() + timeout);
  if (!status) return Fail(status.error());
  RunResult r;
  r.status = ExitCode(*status);
  // Output comes from the log files Start opened. A missing file reads as empty.
  r.out = tl::ReadFile(out_).value_or("");
  r.err = tl::ReadFile(err_).value_or("");
  return r;
}

Sandbox::Sandbox(fs::path root, SandboxOptions options) : root_(std::move(root)), options_(std::move(options)) {}

// root_ is emptied in the source, so only the new object removes the directory. The loop lists
// move too, so each disk is detached only once.
Sandbox::Sandbox(Sandbox&& o) noexcept
    : root_(std::exchange(o.root_, {})),
      options_(std::move(o.options_)),
      started_(o.started_),
      loops_(std::exchange(o.loops_, {})),
      images_(std::exchange(o.images_, {})) {}

// Disks are detached before the root is removed, because their image files lie under root_/disks.
// Errors from remove_all are ignored.
Sandbox::~Sandbox() {
  DetachDisks();
  if (!root_.empty()) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

// The root comes from mkdtemp under $TMPDIR, or /tmp when that is unset or empty. sb exists before
// the launcher runs, so every early return removes the directory through its destructor.
Result<Sandbox> Sandbox::Create(SandboxOptions options) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tl-sandbox-test.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(ErrnoError("make a sandbox root"));
  Sandbox sb(tmpl, std::move(options));
  std::vector<std::string> argv{TL_SANDBOX_LAUNCHER, "--root", tmpl};
  for (const auto& f : sb.options_.fixtures) {
    argv.push_back("--fixture");
    argv.push_back(f);
  }
  argv.push_back("--prepare-only");
  // With --prepare-only the launcher builds the root from the fixtures and runs no command. A
  // non-zero exit reports the launcher's stderr.
  auto r = RunCollect(argv, {}, std::chrono::seconds(60));
  if (!r) return Fail(r.error());
  if (r->status != 0) return Fail("prepare the sandbox: " + r->err);
  // On failure sb's destructor detaches what was attached.
  if (auto st = sb.AttachDisks(); !st) return Fail(Error::Wrap("attach the sandbox's disks", st.error()));
  return sb;
}

// Each disk is checked, given a sparse image and attached with losetup. The device is recorded at
// once, so a failure on a later disk still lets DetachDisks release the earlier ones. The
// /sim/disks table is written only after every disk is attached.
Status Sandbox::AttachDisks() {
  if (options_.disks.empty()) return Ok();
  std::vector<SimDisk> sim;
  fs::path dir = root_ / "disks";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("create " + dir.string() + ": " + ec.message());
  for (const auto& d : options_.disks) {
    if (!IsSimDiskName(d.name)) return Fail("bad disk name \"" + d.name + "\"");
    for (const auto& s : sim) {
      // Only disks already accepted are compared, so two entries named "sdb" fail on the second.
      if (s.name == d.name) return Fail("disk " + d.name + " given twice");
    }
    for (const std::string* f : {&d.tran, &d.vendor, &d.model, &d.serial}) {
      if (f->find_first_of("\t\n") != std::string::npos) return Fail("disk " + d.name + ": tab or line feed in a field");
    }
    if (d.size == 0) return Fail("disk " + d.name + " has no size");
    fs::path image = dir / (d.name + ".img");
    {
      // O_EXCL makes an existing image an error rather than reusing it. ftruncate gives a sparse
      // file of exactly d.size bytes. The descriptor closes at the end of the block, before
      // losetup opens the image.
      UniqueFd fd(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!fd) return Fail(ErrnoError("create " + image.string()));
      if (::ftruncate(fd.get(), static_cast<off_t>(d.size)) != 0) return Fail(ErrnoError("size " + image.string()));
    }
    auto r = RunCollect({"/usr/sbin/losetup", "--find", "--show", "--partscan", image.string()}, {},
                        std::chrono::seconds(60));
    if (!r) return Fail(r.error());
    std::string dev = r->out;
    while (!dev.empty() && dev.back() == '\n') dev.pop_back();
    // losetup --show prints the device path. Trailing line feeds are trimmed, and a result not
    // under /dev/loop counts as a failure.
    if (r->status != 0 || !dev.starts_with("/dev/loop")) return Fail("losetup " + image.string() + ": " + r->err);
    loops_.push_back(dev);
    images_.push_back(image);
    // The kernel does not always list an existing table's partitions right
    // after attaching; partx does. A blank image has none (partx then fails).
    (void)RunCollect({"/usr/bin/partx", "-u", dev}, {}, std::chrono::seconds(60));
    // substr(5) drops "/dev/", e.g. "/dev/loop5" becomes "loop5".
    sim.push_back({d.name, dev.substr(5), d.tran, d.vendor, d.model, d.serial});
  }
  return WriteFile("/sim/disks", FormatSimDisks(sim));
}

// Both lists are cleared at the end, so a second call, such as the destructor after Create has
// failed, does nothing.
void Sandbox::DetachDisks() {
  for (size_t i = 0; i < loops_.size(); ++i) {
    // Only while the device still serves our image: a device freed and taken
    // by someone else is none of ours.
    fs::path backing = fs::path("/sys/block") / fs::path(loops_[i]).filename() / "loop/backing_file";
    // A missing sysfs entry means the device is no longer attached, so it is skipped.
    auto text = tl::ReadFile(backing);
    if (!text) continue;
    std::string file = *text;
    while (!file.empty() && file.back() == '\n') file.pop_back();
    if (file != images_[i].string()) continue;
    (void)RunCollect({"/usr/sbin/losetup", "-d", loops_[i]}, {}, std::chrono::seconds(60));
  }
  loops_.clear();
  images_.clear();
}

// Maps to <root>/fs plus the normalized relative path, e.g. "/etc/config" becomes
// <root>/fs/etc/config.
fs::path Sandbox::HostPath(std::string_view inside) const { return RootLayout{root_}.Fs() / Inside(inside); }

// Mirrors an overlay lookup: the sandbox's upper layer first, then the host's file for a layered
// top directory, unless a whiteout or an opaque directory on the way hides it.
Result<std::string> Sandbox::ReadFile(std::string_view inside) const {
  fs::path rel = Inside(inside);
  if (!SafeInside(rel)) return Fail("bad path " + std::string(inside));
  fs::path fsdir = RootLayout{root_}.Fs();
  struct stat st{};
  if (::lstat((fsdir / rel).c_str(), &st) == 0) {
    // A character device with number 0:0 is an overlayfs whiteout, which marks the file as deleted
    // in the sandbox.
    if (S_ISCHR(st.st_mode) && st.st_rdev == ::makedev(0, 0)) return Fail(std::string(inside) + ": deleted");
    auto text = tl::ReadFile(fsdir / rel);
    if (!text) return Fail(ErrnoError("read " + (fsdir / rel).string()));
    return *text;
  }
  // Not in the sandbox's layer: the host's file shows through, unless a
  // directory above it is the router's own (opaque) or the top is not layered.
  std::string top = rel.begin()->string();
  // Only top directories listed in kLayeredDirs fall through to the host. Paths under any other
  // top directory exist only in the sandbox.
  if (std::find(kLayeredDirs.begin(), kLayeredDirs.end(), top) == kLayeredDirs.end()) {
    return Fail(std::string(inside) + ": no such file");
  }
  fs::path up = fsdir;
  // Checks each ancestor in the upper layer from the top down, e.g. fs/etc then fs/etc/config for
  // etc/config/x. An opaque xattr "y" hides the host's entries below it, and a whiteout deletes
  // the whole subtree.
  for (const auto& part : rel.parent_path()) {
    up /= part;
    char v[2];
    if (::lgetxattr(up.c_str(), "trusted.overlay.opaque", v, sizeof v) == 1 && v[0] == 'y') {
      return Fail(std::string(inside) + ": no such file");
    }
    if (::lstat(up.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) return Fail(std::string(inside) + ": deleted");
  }
  // Falls back to the host's own file at /<rel>.
  auto text = tl::ReadFile(fs::path("/") / rel);
  if (!text) return Fail(std::string(inside) + ": no such file");
  return *text;
}

Result<fs::path> Sandbox::WritablePath(std::string_view inside) const {
  fs::path rel = Inside(inside);
  if (!SafeInside(rel)) return Fail("bad path " + std::string(inside));
  fs::path fsdir = RootLayout{root_}.Fs();
  if (auto st = CheckBelow(fsdir, rel); !st) return Fail(st.error());
  return fsdir / rel;
}

// Parent directories are created with errors ignored. A whiteout at the target is removed first so
// that the new file replaces it, then WriteTextAtomic writes the data with the given mode.
Status Sandbox::WriteFile(std::string_view inside, std::string_view data, unsigned mode) const {
  auto path = WritablePath(inside);
  if (!path) return Fail(path.error());
  const fs::path& p = *path;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  struct stat st{};
  if (::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) fs::remove(p, ec);  // a whiteout
  return WriteTextAtomic(p, data, mode);
}

// Removes the sandbox's copy. When the top directory is layered and the host has the path, a
// whiteout is placed so the host's file stops showing through. symlink_status also counts a
// dangling link as present.
Status Sandbox::RemoveFile(std::string_view inside) const {
  auto path = WritablePath(inside);
  if (!path) return Fail(path.error());
  const fs::path& p = *path;
  fs::path rel = Inside(inside);
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) return Fail("remove " + p.string() + ": " + ec.message());
  std::string top = rel.begin()->string();
  bool layered = std::find(kLayeredDirs.begin(), kLayeredDirs.end(), top) != kLayeredDirs.end();
  if (layered && fs::exists(fs::symlink_status(fs::path("/") / rel))) {
    fs::create_directories(p.parent_path(), ec);
    if (::mknod(p.c_str(), S_IFCHR, ::makedev(0, 0)) != 0) return Fail(ErrnoError("whiteout " + p.string()));
  }
  return Ok();
}

namespace {
// Answers of a tool live under /sim/answers/<tool without its leading "/">.
std::string AnswerBase(std::string_view tool, std::string_view key) {
  while (tool.starts_with('/')) tool.remove_prefix(1);
  // E.g. tool "/etc/init.d/dnsmasq" with key "restart" gives
  // "/sim/answers/etc/init.d/dnsmasq/restart".
  return "/sim/answers/" + std::string(tool) + "/" + std::string(key);
}
}  // namespace

// Writes .status (with a trailing line feed), then .out, then .err, and stops at the first
// failure, so a partly written answer can remain.
Status Sandbox::SetAnswer(std::string_view tool, std::string_view key, int status, std::string_view out,
                          std::string_view err) const {
  std::string base = AnswerBase(tool, key);
  if (auto st = WriteFile(base + ".status", std::to_string(status) + "\n"); !st) return st;
  if (auto st = WriteFile(base + ".out", out); !st) return st;
  return WriteFile(base + ".err", err);
}

// One status per line, e.g. {1, 0} gives "1\n0\n". An empty vector writes an empty queue file.
Status Sandbox::QueueStatuses(std::string_view tool, std::string_view key, const std::vector<int>& statuses) const {
  std::string text;
  for (int s : statuses) text += std::to_string(s) + "\n";
  return WriteFile(AnswerBase(tool, key) + ".queue", text);
}

// Parses without exceptions, and a parse error gives a discarded value. ordered_json keeps the
// existing sessions in their order. A missing table starts empty, and an existing sid is replaced.
Status Sandbox::AddSession(std::string_view sid, std::string_view values_json) const {
  using json = nlohmann::ordered_json;
  json values = json::parse(values_json, nullptr, false);
  if (values.is_discarded() || !values.is_object()) return Fail("session values must be a JSON object");
  json table = json::object();
  if (auto text = ReadFile("/sim/ubus/sessions.json")) {
    table = json::parse(*text, nullptr, false);
    if (table.is_discarded() || !table.is_object()) return Fail("bad /sim/ubus/sessions.json");
  }
  table[std::string(sid)] = values;
  return WriteFile("/sim/ubus/sessions.json", table.dump(2) + "\n");
}

// --net is passed only when not entering. Each env entry becomes a --setenv pair, and "--" ends
// the launcher's options, e.g. {"uci","show"} gives launcher --root R -- uci show.
std::vector<std::string> Sandbox::LauncherArgs(bool enter, const std::vector<std::string>& argv) const {
  std::vector<std::string> args{TL_SANDBOX_LAUNCHER, "--root", root_.string()};
  if (enter) args.push_back("--enter");
  if (options_.net && !enter) args.push_back("--net");
  for (const auto& e : options_.env) {
    args.push_back("--setenv");
    args.push_back(e);
  }
  args.push_back("--");
  args.insert(args.end(), argv.begin(), argv.end());
  return args;
}

// Goes through --prepare-free launcher arguments without --enter, so each call starts the sandbox
// afresh.
Result<RunResult> Sandbox::Run(const std::vector<std::string>& argv, std::string_view input,
                               std::chrono::milliseconds timeout) const {
  return RunCollect(LauncherArgs(false, argv), input, timeout);
}

// Adds --enter and never --net.
Result<RunResult> Sandbox::Enter(const std::vector<std::string>& argv, std::string_view input,
                                 std::chrono::milliseconds timeout) const {
  return RunCollect(LauncherArgs(true, argv), input, timeout);
}

// The old pid file is removed first, so its reappearance marks this start. Logs are numbered by
// started_, e.g. the first Start writes logs/1.out and logs/1.err. started_ is mutable because
// Start is const.
Result<SandboxProcess> Sandbox::Start(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
  RootLayout layout{root_};
  std::error_code ec;
  fs::remove(layout.Pid(), ec);
  fs::path logs = root_ / "logs";
  fs::create_directories(logs, ec);
  int n = ++started_;
  fs::path out = logs / (std::to_string(n) + ".out"), err = logs / (std::to_string(n) + ".err");
  // The opened descriptors are close-on-exec. Spawn's dup2 copies onto 0 to 2 survive the exec,
  // and the originals close when the UniqueFds go out of scope.
  UniqueFd in_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd out_fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  UniqueFd err_fd(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!in_fd || !out_fd || !err_fd) return Fail(ErrnoError("open the logs of " + argv.front()));
  auto pid = Spawn(LauncherArgs(false, argv), in_fd.get(), out_fd.get(), err_fd.get());
  if (!pid) return Fail(pid.error());
  SandboxProcess proc(*pid, out, err);
  // The launcher writes the pid file once the command has been started.
  auto deadline = Steady::now() + timeout;
  // If the launcher exits first, it is reaped here and pid_ is set to -1 so the destructor does
  // not signal a reused pid. On timeout, proc's destructor kills and reaps the still-running
  // launcher.
  while (!fs::exists(layout.Pid(), ec)) {
    int status = 0;
    if (::waitpid(*pid, &status, WNOHANG) == *pid) {
      proc.pid_ = -1;
      return Fail("the sandbox ended before the command started: " + tl::ReadFile(err).value_or(""));
    }
    if (Steady::now() >= deadline) return Fail("the sandbox did not start in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return proc;
}

Result<std::vector<RecordedCall>> Sandbox::Calls() const { return ReadCallLog(HostPath("/sim/rec/calls.jsonl")); }

// A missing or unreadable file gives an empty list, not an error. The text is split on line feeds,
// blank lines are skipped, and the last line may lack a line feed. A single line that is not a
// JSON object fails the whole read. Non-string argv elements keep their JSON text, e.g. 5 becomes
// "5".
Result<std::vector<RecordedCall>> ReadCallLog(const std::string& file) {
  std::vector<RecordedCall> calls;
  auto text = tl::ReadFile(file);
  if (!text) return calls;
  size_t pos = 0;
  while (pos < text->size()) {
    size_t nl = text->find('\n', pos);
    std::string line = text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text->size() : nl + 1;
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Fail("bad call log line: " + line);
    RecordedCall c;
    c.tool = j.value("tool", "");
    if (auto a = j.find("argv"); a != j.end() && a->is_array()) {
      for (const auto& v : *a) c.argv.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    }
    c.json = std::move(line);
    calls.push_back(std::move(c));
  }
  return calls;
}

// E.g. tool "uci" with argv {"show", "x"} gives "uci show x".
std::string CallLine(const RecordedCall& call) {
  std::string line = call.tool;
  for (const auto& a : call.argv) line += " " + a;
  return line;
}

std::string ArgLine(const RecordedCall& call) {
  std::string line;
  for (size_t i = 0; i < call.argv.size(); ++i) line += (i == 0 ? "" : " ") + call.argv[i];
  return line;
}

std::vector<std::string> FirstArgsOf(const std::vector<RecordedCall>& calls, std::string_view tool) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    if (c.tool == tool && !c.argv.empty()) out.push_back(c.argv.front());
  }
  return out;
}

// fs::remove sets no error for a missing file, so clearing an absent log succeeds.
Status Sandbox::ClearCalls() const {
  std::error_code ec;
  fs::remove(HostPath("/sim/rec/calls.jsonl"), ec);
  if (ec) return Fail("clear the call log: " + ec.message());
  return Ok();
}

}  // namespace tl::sandbox
