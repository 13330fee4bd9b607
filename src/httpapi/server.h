// The HTTP/1.1 server behind both routers, over TCP or a unix stream socket.
// Requests are served concurrently: socket work runs on a few I/O threads and
// each handler on a pool thread of its own, so a slow handler never holds up
// other requests; only a reply at hand (the ready handler's) is made on the
// I/O thread itself. The whole request is read (body within the cap) before the
// handler runs, so a reply that ignores the body leaves nothing behind on a
// kept-alive connection.
//
// Memory a client can make the server hold is bounded: the header and the
// chunked trailer together by max_header, a body by max_body, all bodies held
// at once by the body budget (shared by every server given the same one),
// from which a body takes room as its bytes arrive, and the read buffers of
// all connections by max_connections times a small base plus the buffer
// budget. Once the header is in, the head check may answer the request
// without its body (unknown path, missing session id, ...), and the body gate
// may refuse a large body before any of it is held (no live session); such a
// reply, and every refusal of a request whose body is pending, closes the
// connection. A body must keep moving (body_floor_bytes in every
// body_floor_window) or it loses its connection.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"
#include "httpapi/body_budget.h"
#include "httpapi/http.h"

namespace tl::httpapi {

struct ServerOptions {
  // Off: each reply carries "Connection: close" and the connection ends after it.
  bool keep_alive = true;
  // Connections open at once; beyond it new ones wait in the listen backlog.
  size_t max_connections = 2048;
  // From accept (or the end of the previous reply) until the header is in.
  std::chrono::milliseconds header_timeout{10'000};
  // Off: a connection waits for its next request without a limit (peers that
  // keep idle connections for reuse); header_timeout then runs from the
  // request's first byte.
  bool idle_limit = true;
  // For the whole body once the header is in, and for writing the reply.
  std::chrono::milliseconds io_timeout{60'000};
  // A body that receives fewer bytes than the floor in any window (measured
  // in fifths of it) while the server reads it loses its connection: a peer
  // that trickles, from the first byte or after most of its body, holds its
  // room for the window at most. A body starts with a window's credit, and
  // again after the server waited (for room or for its gate). The floor is
  // far below any real client; 0 turns it off.
  size_t body_floor_bytes = 16u << 10;
  std::chrono::milliseconds body_floor_window{5'000};
  size_t max_body = 8u << 20;
  // The header section plus the trailer section of a chunked body.
  size_t max_header = 64u << 10;
  // Bodies held at once; a body with bytes to store waits (within
  // io_timeout) for room, 503 when none comes, 413 at once when larger than
  // the budget can ever give. Null: the server makes its own of
  // BodyBudget::kDefaultCapacity.
  std::shared_ptr<BodyBudget> body_budget;
  // Bodies may take the budget's share kept for the router's own processes.
  bool own_share = false;
  // Every connection's read buffer may hold a few KiB; what heads longer
  // than that (up to max_header) and faster body reads take beyond it comes
  // from this budget, shared by the server's connections. A head that cannot
  // get room is answered 503; a body is then read in smaller steps.
  size_t buffer_budget = 8u << 20;
  // Handlers may take the connection over (Response::Hijack).
  bool allow_hijack = false;
  unsigned io_threads = 2;
  // Handler threads kept warm however long they idle (0: about twice the
  // processors); beyond them threads start per burst and end after
  // handler_idle.
  size_t handler_core_threads = 0;
  // Handler threads at most, beyond which requests queue (0:
  // max_connections, so that handlers holding their thread for long, as
  // taken-over connections do, never starve the rest). Bounded
  // (BoundedHandlerThreads), a burst that waits for one answer (a session
  // being asked about) costs a few threads, not one per request.
  size_t handler_max_threads = 0;
  std::chrono::milliseconds handler_idle{30'000};
};

// The warm core plus about twice the processors: the handler threads of a
// server whose handlers all end soon.
size_t BoundedHandlerThreads();

// A listening socket, owned.
class Listener {
 public:
  // addr is "host:port" (host may be empty or a bracketed IPv6 address);
  // port 0 picks a free one. Errors read "listen tcp <addr>: <step>: <reason>".
  static Result<Listener> TCP(std::string_view addr);
  // Binds at path. With a mode, the socket file has that mode before anyone
  // can connect: it is bound under a temporary name in the same directory,
  // chmod'ed, then linked to path (which fails if anything is there) and the
  // temporary name removed. Errors read "listen unix <path>: <step>: <reason>".
  static Result<Listener> Unix(const std::string& path, std::optional<mode_t> mode = std::nullopt);

  // "127.0.0.1:41234", "[::1]:80", or the socket path.
  const std::string& addr() const { return addr_; }
  bool is_unix() const { return unix_; }
  int fd() const { return fd_.get(); }
  // Gives up ownership of the descriptor.
  int Release() { return fd_.release(); }

 private:
  Listener(int fd, std::string addr, bool is_unix) : fd_(fd), addr_(std::move(addr)), unix_(is_unix) {}
  UniqueFd fd_;
  std::string addr_;
  bool unix_ = false;
};

// Connections made elsewhere and handed to the server, in place of a
// listening socket.
class ConnSource {
 public:
  virtual ~ConnSource() = default;
  // Blocks for the next connected stream socket. An error ends accepting.
  virtual Result<UniqueFd> Accept() = 0;
};

class Server {
 public:
  // ready, when given, first sees each complete request on its I/O thread
  // (see ReadyHandler); what it defers goes to h on a handler thread. gate,
  // when given, admits bodies larger than a first step (see BodyGate).
  explicit Server(Handler h, ServerOptions o = {}, HeadCheck head_check = nullptr, ReadyHandler ready = nullptr,
                  BodyGate gate = nullptr);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Shuts down and waits for running handlers.
  ~Server();

  // Serves connections from the listener until Shutdown(); once per server.
  // Ignores SIGPIPE process-wide: a client that goes away must not end the
  // process.
  Status Serve(Listener l);
  // Serves the source's connections until Shutdown(). Close the source (so
  // that its Accept fails) before or together with Shutdown(): Serve waits
  // for the task blocked in Accept.
  Status Serve(ConnSource& src);
  // Stops accepting and serving; Serve returns. Safe from any thread.
  void Shutdown();

  struct Impl;  // internal to server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

// How the server reads a request head, without a socket: the same parser
// settings and the same checks before any body is read (fuzzed and tested
// through this).
struct HeadVerdict {
  bool complete = false;  // false: more bytes are needed (status is 0)
  int status = 0;         // the refusal (400, 413, 431, 501); 0 when accepted
  Request request;        // when accepted: method, target, path, query, header
  bool body_follows = false;
  bool chunked = false;
};
HeadVerdict ParseRequestHead(std::string_view bytes, const ServerOptions& o);

}  // namespace tl::httpapi
