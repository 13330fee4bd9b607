/*
 * Opens outgoing TCP connections against one deadline shared by every resolved address. DialTCP
 * splits the host from the port and resolves them. For each address it opens a non-blocking socket
 * and passes it to ConnectBy, which polls until the connect completes, fails or runs past the
 * deadline. WithDefaultPort builds the "host:port" text that DialTCP expects.
 */
#include "net/dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "core/sys_error.h"
#include "net/stream.h"

namespace tl::net {
namespace {

using Steady = std::chrono::steady_clock;

Error DialError(std::string_view addr, std::string_view reason) {
  return Error("dial tcp " + std::string(addr) + ": " + std::string(reason));
}

// Connects fd to sa before the deadline: nullopt on success, else the errno
// (ETIMEDOUT at the deadline).
std::optional<int> ConnectBy(int fd, const sockaddr* sa, socklen_t len, Steady::time_point deadline) {
  if (::connect(fd, sa, len) == 0) return std::nullopt;
  // EINTR is treated like EINPROGRESS: the connect carries on, and its outcome is read after poll.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    // Rounding up keeps a remainder below one millisecond from becoming a zero wait, and a
    // deadline already passed gives ETIMEDOUT.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    // A poll that timed out loops back so that the deadline check above decides.
    if (r == 0) continue;
    int err = 0;
    socklen_t l = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) return errno;
    if (err != 0) return err;
    return std::nullopt;
  }
}

}  // namespace

std::string WithDefaultPort(std::string_view text, int port) {
  if (!text.empty() && text.front() == '[') {
    if (text.find("]:") != std::string_view::npos) return std::string(text);
    return std::string(text) + ":" + std::to_string(port);
  }
  size_t colons = std::count(text.begin(), text.end(), ':');
  // One colon is taken as host:port already. Several colons mean a bare IPv6 address, so "fe80::1"
  // with 53 becomes "[fe80::1]:53".
  if (colons == 1) return std::string(text);
  if (colons > 1) return "[" + std::string(text) + "]:" + std::to_string(port);
  return std::string(text) + ":" + std::to_string(port);
}

Result<UniqueFd> DialTCP(std::string_view addr, std::chrono::milliseconds timeout) {
  const auto deadline = Steady::now() + timeout;
  // Splitting at the last colon keeps the colons of "[::1]:80" with the host, and the brackets are
  // then removed for getaddrinfo.
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return Fail(DialError(addr, "missing port in address"));
  std::string host(addr.substr(0, colon)), port(addr.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || port.empty()) return Fail(DialError(addr, "missing host or port"));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return Fail(DialError(addr, "lookup " + host + ": " + gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, &freeaddrinfo);
  int last = ECONNREFUSED;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd) {
      last = errno;
      continue;
    }
    std::optional<int> err = ConnectBy(fd.get(), ai->ai_addr, ai->ai_addrlen, deadline);
    if (!err) {
      int fl = ::fcntl(fd.get(), F_GETFL);
      // The socket is put back in blocking mode, when its flags can be read, before it is
      // returned.
      if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
      return fd;
    }
    last = *err;
    // The deadline is shared, so a time-out ends the loop. Any other error moves on to the next
    // address, and only the last error is reported.
    if (last == ETIMEDOUT) break;
  }
  if (last == ETIMEDOUT) {
    return Fail(DialError(addr, "i/o timeout").With(std::make_shared<const StreamDetail>(StreamDetail::Kind::kTimeout)));
  }
  return Fail(Error::Wrap("dial tcp " + std::string(addr), SysError("connect", last)));
}

}  // namespace tl::net
