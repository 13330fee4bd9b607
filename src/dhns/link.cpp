/*
 * Builds the pieces every link connection needs: a random id, the request head, and a unix-socket
 * dial. ConnectLink combines the dial and the head write into one step and returns the open
 * stream. CopyBothWays then pumps a forwarded stream between two such connections, one direction
 * on a helper thread and the other on the caller's.
 */
#include "dhns/link.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>

#include "core/random.h"
#include "core/sys_error.h"

namespace tl::dhns {
namespace {

constexpr std::string_view kUserAgent = "tessalune-dhns/1.0";
constexpr auto kHeadWriteTimeout = std::chrono::seconds(5);

}  // namespace

Result<std::string> NewV4UUID() {
  std::array<std::byte, 16> b{};
  if (Status s = RandomBytes(b); !s) return Fail(s.error());
  // Forces the version nibble to 4 and the top two variant bits to 10; the other 122 bits stay
  // random.
  b[6] = (b[6] & std::byte{0x0f}) | std::byte{0x40};  // version 4
  b[8] = (b[8] & std::byte{0x3f}) | std::byte{0x80};  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus 4 dashes
    // fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    auto v = std::to_integer<unsigned>(b[i]);
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

std::string ConnectHead(std::string_view path, std::string_view name, std::string_view value) {
  // Serialised with a placeholder of the final width, then the placeholder
  // line is overwritten in place, so the count includes its own line.
  constexpr std::string_view kPlaceholder = "Bufferlen: 000\r\n";
  std::string head;
  head += "GET ";
  head += path;
  head += " HTTP/1.1\r\nHost: \r\nUser-Agent: ";
  head += kUserAgent;
  head += "\r\n";
  // at marks where the placeholder starts, so it can be overwritten once the total is known.
  // Example: path "/api/dhns/connect/", name "Proxyid" and a 36-character value give 138 bytes, so
  // the line becomes "BufferLen: 138".
  const size_t at = head.size();
  head += kPlaceholder;
  head += name;
  head += ": ";
  head += value;
  head += "\r\n\r\n";
  char line[32];
  // A total of 1000 or more prints four digits, so the line no longer matches the placeholder's
  // width and the placeholder is left as written.
  std::snprintf(line, sizeof line, "BufferLen: %03zu\r\n", head.size());
  // Under 1000 bytes by construction of the callers (paths and ids are short).
  if (std::strlen(line) == kPlaceholder.size()) head.replace(at, kPlaceholder.size(), line);
  return head;
}

Result<Conn> DialUnix(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The length must stay below sun_path's size so the zeroed address keeps a terminating NUL.
  if (path.empty() || path.size() >= sizeof sa.sun_path) return Fail("dial unix " + path + ": invalid socket path");
  std::memcpy(sa.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(SysError("dial unix " + path + ": socket", errno));
  int rc;
  // connect is retried only when a signal interrupted it; any other failure is returned.
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(SysError("dial unix", path, errno));
  return std::make_unique<net::FdStream>(std::move(fd));
}

Result<Conn> ConnectLink(const std::string& unix_socket, std::string_view path, std::string_view name,
                         std::string_view value) {
  Result<Conn> c = DialUnix(unix_socket);
  if (!c) return c;
  const std::string head = ConnectHead(path, name, value);
  (*c)->SetWriteDeadline(std::chrono::steady_clock::now() + kHeadWriteTimeout);
  if (Status s = (*c)->Write(head); !s) return Fail(s.error());  // the stream closes with *c
  (*c)->SetWriteDeadline(std::nullopt);
  // The write deadline was cleared before this point so the long-lived link traffic that follows
  // is not cut off after 5 s.
  return c;
}

void CopyBothWays(net::FdStream& a, net::FdStream& b) {
  auto copy = [&](net::FdStream& from, net::FdStream& to) {
    std::array<char, 32 << 10> buf;
    for (;;) {
      Result<size_t> n = from.Read(buf);
      // Each chunk read is written out in full before the next read; the loop ends on the first
      // failed read or write.
      if (!n || !to.Write(std::span<const char>(buf.data(), *n))) break;
    }
    // Ends the other direction too.
    a.Shutdown();
    // Shutting down both streams makes the other direction's blocked read fail too, so both loops
    // end whichever one stops first.
    b.Shutdown();
  };
  // The jthread joins when it goes out of scope, so the function returns only after both
  // directions have stopped.
  std::jthread back([&] { copy(b, a); });
  copy(a, b);
}

}  // namespace tl::dhns
