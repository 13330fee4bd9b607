/*
 * Runs a program with its standard output on a pipe and returns that output together with the exit
 * status. BlkidProbe uses it for `blkid -p`, and BlkidFields splits one line of blkid output into
 * its KEY="value" pairs.
 */
#include "sandbox/common/capture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sandbox/common/io.h"

namespace tl::sandbox {

Result<Captured> RunCaptured(const std::vector<std::string>& argv, bool keep_stderr) {
  if (argv.empty()) return Fail("nothing to run");
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program; the copy that dup2 makes as stdout
  // does not carry the flag, so it survives exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(ErrnoError("pipe"));
  UniqueFd rd(fds[0]), wr(fds[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return Fail(ErrnoError("fork"));
  if (pid == 0) {
    ::dup2(wr.get(), STDOUT_FILENO);
    if (!keep_stderr) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, STDERR_FILENO);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // The parent must close its write end, or ReadAll would never see end of file.
  wr.Reset();
  auto out = ReadAll(rd.get());
  int status = 0;
  // The child is reaped even when reading failed, before that failure is reported.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!out) return Fail(out.error());
  Captured c;
  c.out = std::move(*out);
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return c;
}

std::string BlkidProbe(const std::string& dev) {
  auto r = RunCaptured({"blkid", "-p", dev});
  if (!r || r->status != 0) return {};
  return r->out;
}

std::map<std::string, std::string> BlkidFields(const std::string& line) {
  std::map<std::string, std::string> out;
  size_t at = line.find(": ");
  // The text before ": " (the device) is skipped; without ": " parsing starts at the beginning.
  at = at == std::string::npos ? 0 : at + 2;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    size_t eq = line.find("=\"", at);
    if (eq == std::string::npos) break;
    std::string key = line.substr(at, eq - at);
    std::string value;
    size_t i = eq + 2;
    for (; i < line.size() && line[i] != '"'; ++i) {
      // A backslash takes the next character literally, so \" does not end the value.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    out[key] = value;
    // i stands at the closing quote (or at the end), so parsing resumes after it.
    at = i + 1;
  }
  return out;
}

}  // namespace tl::sandbox
