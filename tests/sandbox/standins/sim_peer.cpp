/*
 * Runs a small HTTP/1.1 server for one PeerDef. RunPeer parses the command line, binds and
 * listens, optionally forks into the background, then hands each accepted socket to Serve on a
 * detached thread. Serve reads one request, appends it to the call log and, when peer.key gives
 * the request a non-empty key, reads switch files named after that key under
 * SimDir()/answers/<tool>: .hang stalls the answer, .delay_ms sleeps, a .queue line or a .status
 * file overrides the status and .body the body. Each connection gets at most one answer, sent with
 * Connection: close.
 */
#include "sandbox/standins/sim_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "core/read_file.h"
#include "core/text.h"
#include "sandbox/common/io.h"
#include "sandbox/common/sim.h"

namespace tl::sandbox {
namespace {
namespace fs = std::filesystem;

// Limits on the request head (64 KiB) and on a declared Content-Length (8 MiB); a larger length
// rejects the request, which then goes unanswered.
constexpr size_t kMaxHead = 64 << 10;
constexpr size_t kMaxBody = 8 << 20;

// Reads until the blank line that ends the head; what follows is the start of
// the body. False when the client closed first or the head is too long.
bool ReadHead(int fd, std::string& head, std::string& rest) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    // The terminator is searched before every recv, so when the blank line arrives in the same
    // chunk as body bytes, those bytes go to rest without another read.
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = buf.substr(0, end);
      rest = buf.substr(end + 4);
      return true;
    }
    // The size is only checked between reads, so the buffer can grow to kMaxHead plus one chunk
    // before the read gives up.
    if (buf.size() > kMaxHead) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // EINTR retries; 0 (client closed) or any other error ends the read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

// Fills req from the request line and the headers, then reads until Content-Length bytes of body
// are present; without a Content-Length the length stays 0.
bool ParseRequest(int fd, PeerRequest& req) {
  std::string head, body;
  if (!ReadHead(fd, head, body)) return false;
  size_t eol = head.find("\r\n");
  std::string_view line = std::string_view(head).substr(0, eol);
  size_t sp1 = line.find(' ');
  // When there is no first space, searching from npos again yields npos, so both checks fail
  // together; "GET /x HTTP/1.1" gives method "GET" and path "/x".
  size_t sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
  req.method = line.substr(0, sp1);
  req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t length = 0;
  // Headers start after the request line's CRLF; a head that is only a request line has none.
  std::string_view rest = eol == std::string::npos ? std::string_view() : std::string_view(head).substr(eol + 2);
  while (!rest.empty()) {
    size_t nl = rest.find("\r\n");
    std::string_view h = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 2);
    size_t colon = h.find(':');
    // Lines without a colon are skipped rather than rejected.
    if (colon == std::string_view::npos) continue;
    std::string name = AsciiLower(h.substr(0, colon));
    std::string_view value = TrimSpace(h.substr(colon + 1));
    if (name == "content-type") req.content_type = value;
    if (name == "content-length") {
      auto [p, e] = std::from_chars(value.data(), value.data() + value.size(), length);
      // from_chars stops at the first non-digit, so only a value with no leading digits, an
      // overflowing one or one above kMaxBody fails.
      if (e != std::errc() || length > kMaxBody) return false;
    }
  }
  char chunk[4096];
  while (body.size() < length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    body.append(chunk, static_cast<size_t>(n));
  }
  // Bytes beyond Content-Length are cut off: length 5 with 9 bytes read keeps the first 5.
  body.resize(std::min(body.size(), length));
  req.body = std::move(body);
  return true;
}

// Waits while the hang switch exists. False when the client closed the
// connection meanwhile (nothing is answered then).
bool WaitWhileHanging(int fd, const fs::path& hang) {
  // Checks for the switch file every 100 ms (the poll timeout) and returns as soon as it is gone;
  // an error from exists counts as gone.
  std::error_code ec;
  while (fs::exists(hang, ec)) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    int r = ::poll(&p, 1, 100);
    if (r > 0) {
      char c[256];
      // Bytes the client sends meanwhile are read and discarded; only EOF or a hard error ends the
      // wait, while EAGAIN and EINTR keep waiting.
      ssize_t n = ::recv(fd, c, sizeof c, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    }
  }
  return true;
}

// A status without an entry gets the generic reason "Status"; the number itself is still sent as
// given.
std::string ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

void Serve(UniqueFd conn, const PeerDef& peer) {
  PeerRequest req;
  // A request that cannot be parsed is dropped with neither a log entry nor a reply.
  if (!ParseRequest(conn.get(), req)) return;
  nlohmann::ordered_json entry{{"tool", peer.tool},
                               {"argv", {req.method, req.path}},
                               {"contentType", req.content_type},
                               {"body", req.body}};
  PeerReply reply;
  // A failed log write still answers, with 500 and "{}", and skips every switch.
  if (auto st = Record(entry); !st) {
    std::fprintf(stderr, "%s: %s\n", peer.program.c_str(), st.error().what());
    reply = {500, "{}"};
  } else if (std::string key = peer.key(req); !key.empty()) {
    // Slashes and NULs become '_', so key "a/b" uses files named a_b.hang, a_b.status and so on.
    for (char& c : key) {
      if (c == '/' || c == '\0') c = '_';
    }
    fs::path base = SimDir() / "answers" / peer.tool / key;
    auto file = [&](const char* ext) { return fs::path(base.string() + ext); };
    // The hang wait comes before the delay and the handler; a test removes the .hang file to
    // release the request, and a client that closed meanwhile gets nothing.
    if (!WaitWhileHanging(conn.get(), file(".hang"))) return;
    if (auto d = tl::ReadFile(file(".delay_ms"))) {
      int ms = 0;
      std::string_view t = TrimSpace(*d);
      // An unreadable number leaves ms at 0, which skips the sleep.
      std::from_chars(t.data(), t.data() + t.size(), ms);
      if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    reply = peer.handle(req);
    auto set_status = [&](std::string_view text) {
      std::string_view t = TrimSpace(text);
      int code = 0;
      auto [p, e] = std::from_chars(t.data(), t.data() + t.size(), code);
      // Ignored unless the text parses and lies in 100..999; " 503\n" sets 503 and, being non-2xx,
      // swaps in failure_body when one is defined.
      if (e != std::errc() || code < 100 || code > 999) return;
      reply.status = code;
      if ((code < 200 || code > 299) && !peer.failure_body.empty()) reply.body = peer.failure_body;
    };
    // A queued status ("fail once, then answer") comes before the fixed one.
    auto queued = PopQueueLine(file(".queue"));
    if (!queued) {
      std::fprintf(stderr, "%s: %s\n", peer.program.c_str(), queued.error().what());
      // A queue error also answers 500, though a .body file below can still replace its body.
      reply = {500, "{}"};
    } else if (*queued) {
      set_status(**queued);
    } else if (auto s = tl::ReadFile(file(".status"))) {
      set_status(*s);
    }
    // .body wins over both the handler's body and failure_body, whatever the status.
    if (auto b = tl::ReadFile(file(".body"))) reply.body = std::move(*b);
  } else {
    reply = peer.handle(req);
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonOf(reply.status) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + reply.body;
  (void)WriteAll(conn.get(), out);
}

// Exit status 2 marks a command-line error.
int Usage(const PeerDef& peer) {
  std::fprintf(stderr, "usage: %s --listen 127.0.0.1:PORT [--background]\n", peer.program.c_str());
  return 2;
}

}  // namespace

// Options come in any order; an unknown word, or --listen without a value, prints the usage.
int RunPeer(int argc, char** argv, const PeerDef& peer) {
  std::string listen;
  bool background = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--listen" && i + 1 < argc) {
      listen = argv[++i];
    } else if (a == "--background") {
      background = true;
    } else {
      return Usage(peer);
    }
  }
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return Usage(peer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  int port = -1;
  std::string_view port_text = std::string_view(listen).substr(colon + 1);
  auto [p, e] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (e != std::errc() || p != port_text.data() + port_text.size() || port < 0 || port > 65535 ||
      ::inet_pton(AF_INET, listen.substr(0, colon).c_str(), &addr.sin_addr) != 1) {
    return Usage(peer);
  }
  addr.sin_port = htons(static_cast<uint16_t>(port));

  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  // SO_REUSEADDR lets a rerun bind a port whose old connections are still in TIME_WAIT.
  if (!sock || ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock.get(), 64) != 0) {
    std::fprintf(stderr, "%s: %s\n", peer.program.c_str(), ErrnoError("listen on " + listen).what());
    return 1;
  }
  socklen_t len = sizeof addr;
  // getsockname reads back the port the kernel chose when 0 was asked for.
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 1;
  if (port == 0) {
    // Printed and flushed before any fork, so the line is not left in a stdio buffer that the
    // child would also inherit.
    std::printf("%u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    std::fflush(stdout);
  }
  if (background) {
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child > 0) return 0;  // the socket already listens: callers may connect now
    ::setsid();
  }
  for (;;) {
    // Each accepted socket goes to its own detached thread that holds peer by reference, so the
    // PeerDef must outlive the serving loop.
    int fd = ::accept4(sock.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Interrupted calls, aborted handshakes and descriptor exhaustion are retried; any other
      // accept error stops the server with status 1.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      std::fprintf(stderr, "%s: %s\n", peer.program.c_str(), ErrnoError("accept").what());
      return 1;
    }
    // A delayed or hanging answer must not hold the next request.
    std::thread([conn = UniqueFd(fd), &peer]() mutable { Serve(std::move(conn), peer); }).detach();
  }
}

}  // namespace tl::sandbox
