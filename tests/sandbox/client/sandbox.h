// Test-side handle on the simulated router: makes a sandbox root from
// fixtures, runs commands in it through the launcher, and reads what they
// left behind (files, the stand-ins' call log). See tests/sandbox/README.md.
//
//   auto sb = tl::sandbox::Sandbox::Create({.fixtures = {"router"}});
//   auto r = sb->Run({"uci", "show", "tessalune"});
//   auto calls = sb->Calls();
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tl::sandbox {

// A disk of the simulated router: a sparse image in the sandbox root on a
// loop device of its own, seen inside as /dev/<name> (and its partitions as
// <name>K, or <name>pK when the name ends in a digit).
struct SandboxDisk {
  std::string name;  // router name: "sda", "sdb", "nvme0n1" (lower-case letters and digits)
  uint64_t size = 0;  // bytes
  std::string tran = "usb";
  std::string vendor = {};
  std::string model = {};
  std::string serial = {};
};

struct SandboxOptions {
  std::vector<std::string> fixtures{"router"};  // names under tests/sandbox/fixtures, or paths
  bool net = false;                             // own network namespace, built by /sim/boot.sh
  std::vector<std::string> env = {};            // NAME=VALUE for every command
  std::vector<SandboxDisk> disks = {};          // attached by Create, detached by the destructor
};

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed; 125 when the launcher failed
  std::string out;
  std::string err;
};

// One line of the stand-ins' call log.
struct RecordedCall {
  std::string tool;               // "ubus", "uci", "reboot", "/etc/init.d/dnsmasq" ...
  std::vector<std::string> argv;  // arguments after the program name
  std::string json;               // the whole line, for fields a stand-in adds (ubus "message", uci "stdin")
};

// The call log at `file` (a sandbox's, or a host peer's under its sim
// directory: <sim>/rec/calls.jsonl), in order; none when it is missing.
Result<std::vector<RecordedCall>> ReadCallLog(const std::string& file);

// A call as tests compare it: "tool arg1 arg2" (just "tool" without arguments).
std::string CallLine(const RecordedCall& call);
// Its arguments alone, joined by blanks: "arg1 arg2" ("" without arguments).
std::string ArgLine(const RecordedCall& call);
// The first argument of each call of `tool` that has one, in order: an init
// script's actions ("reload", "restart").
std::vector<std::string> FirstArgsOf(const std::vector<RecordedCall>& calls, std::string_view tool);

// Runs a program on the host (not in a sandbox) with `env` entries added to
// the test's environment: for stand-ins pointed at a directory of the test's
// own through TL_SIM_DIR.
Result<RunResult> RunProgram(const std::vector<std::string>& argv, std::string_view input = {},
                             const std::vector<std::string>& env = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Path of a built stand-in ("ubus", "uci", "sim-record", ...).
std::filesystem::path StandIn(std::string_view name);

// A command started in the background. Its output goes to files of the
// sandbox root and is returned by Wait.
class SandboxProcess {
 public:
  SandboxProcess(SandboxProcess&& o) noexcept;
  SandboxProcess& operator=(SandboxProcess&&) = delete;
  SandboxProcess(const SandboxProcess&) = delete;
  ~SandboxProcess();  // kills and reaps a process still running

  pid_t pid() const { return pid_; }  // the launcher's host pid
  Status Signal(int sig) const;       // the launcher passes it on to the command
  Result<RunResult> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  friend class Sandbox;
  SandboxProcess(pid_t pid, std::filesystem::path out, std::filesystem::path err);
  pid_t pid_ = -1;
  std::filesystem::path out_, err_;
};

class Sandbox {
 public:
  static Result<Sandbox> Create(SandboxOptions options = {});
  Sandbox(Sandbox&& o) noexcept;
  Sandbox& operator=(Sandbox&&) = delete;
  Sandbox(const Sandbox&) = delete;
  ~Sandbox();  // detaches the disks and removes the root; stop background commands first

  const std::filesystem::path& root() const { return root_; }
  // Kernel devices of the disks ("/dev/loop5"), in the order of options.disks.
  const std::vector<std::string>& disk_devices() const { return loops_; }
  // Where a path of the router lives on the host: <root>/fs/<inside>.
  std::filesystem::path HostPath(std::string_view inside) const;

  // A file as the router sees it: the sandbox's own copy, else the host's
  // (for the layered directories), unless the sandbox deleted or hides it.
  Result<std::string> ReadFile(std::string_view inside) const;
  Status WriteFile(std::string_view inside, std::string_view data, unsigned mode = 0644) const;
  // Makes the path absent for the router, also when the host has it.
  Status RemoveFile(std::string_view inside) const;

  // Recorder answers (see README): status and output of `tool` for the
  // arguments `key` ("running", "default", ...).
  Status SetAnswer(std::string_view tool, std::string_view key, int status, std::string_view out = {},
                   std::string_view err = {}) const;
  // Exit statuses handed out one per call before the plain answer applies.
  Status QueueStatuses(std::string_view tool, std::string_view key, const std::vector<int>& statuses) const;
  // Adds a live session to the ubus session table; `values_json` is what
  // "session get" answers under "values".
  Status AddSession(std::string_view sid, std::string_view values_json = "{}") const;

  // Runs a command in a fresh start of the sandbox (state on disk carries over
  // between runs) and waits for it.
  Result<RunResult> Run(const std::vector<std::string>& argv, std::string_view input = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Starts a command in the background; returns once it has been started.
  Result<SandboxProcess> Start(const std::vector<std::string>& argv,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Runs a command inside the sandbox that a Start()ed command keeps running.
  Result<RunResult> Enter(const std::vector<std::string>& argv, std::string_view input = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  // The launcher's command line that Run uses for argv: for callers that
  // start it themselves (on a pseudo-terminal).
  std::vector<std::string> LaunchArgv(const std::vector<std::string>& argv) const { return LauncherArgs(false, argv); }

  Result<std::vector<RecordedCall>> Calls() const;
  Status ClearCalls() const;

 private:
  Sandbox(std::filesystem::path root, SandboxOptions options);
  std::vector<std::string> LauncherArgs(bool enter, const std::vector<std::string>& argv) const;
  Status AttachDisks();
  void DetachDisks();
  // <root>/fs/<inside> for a write: refused when it would leave the root or
  // pass through a link.
  Result<std::filesystem::path> WritablePath(std::string_view inside) const;

  std::filesystem::path root_;
  SandboxOptions options_;
  mutable int started_ = 0;
  std::vector<std::string> loops_;                  // attached loop devices
  std::vector<std::filesystem::path> images_;       // their image files, same order
};

}  // namespace tl::sandbox
