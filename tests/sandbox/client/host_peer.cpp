#include "sandbox/client/host_peer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "sandbox/client/sandbox.h"

namespace tl::sandbox {

Result<HostPeer> HostPeer::Start(std::string_view name, const std::filesystem::path& sim_dir) {
  std::filesystem::create_directories(sim_dir);
  exec::Command cmd{.argv = {"env", "TL_SIM_DIR=" + sim_dir.string(), StandIn(name).string(), "--listen",
                             "127.0.0.1:0"},
                    .out = exec::Stdio::kPipe,
                    .err = exec::Stdio::kInherit};
  auto proc = exec::Process::Start(cmd);
  if (!proc) return Fail(proc.error());
  // The first line is the port it listens on.
  std::string line;
  // Reads up to 64 bytes at a time until a line feed arrives. A wait fails after 10 s without
  // output, and an EINTR from poll retries.
  while (line.find('\n') == std::string::npos) {
    pollfd p{.fd = proc->stdout_fd().get(), .events = POLLIN, .revents = 0};
    int r = ::poll(&p, 1, 10000);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Fail(std::string(name) + " printed no port");
    char buf[64];
    ssize_t n = ::read(proc->stdout_fd().get(), buf, sizeof buf);
    if (n <= 0) return Fail(std::string(name) + " ended before it listened");
    line.append(buf, static_cast<size_t>(n));
  }
  int port = 0;
  // Parses the digits before the first line feed, e.g. "8123\n" gives 8123. An unparsable line
  // leaves port at 0, which the next check rejects.
  std::from_chars(line.data(), line.data() + line.find('\n'), port);
  if (port <= 0) return Fail(std::string(name) + " printed no port: " + line);
  return HostPeer(std::move(*proc), port);
}

}  // namespace tl::sandbox
