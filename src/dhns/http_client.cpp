/*
 * An HTTP/1.1 client over connections from a dialer. Do validates and writes the request head
 * itself, takes a kept connection or dials a new one, and parses the reply with Beast. It returns
 * the connection to a small idle pool when the reply leaves it reusable. Get and Post only fill a
 * request for Do. The pool is shared under mu_, capped at kMaxIdle, and checked for liveness
 * before reuse.
 */
#include "dhns/http_client.h"

#include <poll.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <optional>

#include "net/stream.h"

namespace tl::dhns {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Steady = std::chrono::steady_clock;

// Beast's synchronous reads over a link stream; the stream's own error is
// kept so the caller reports it rather than a generic code.
struct SyncReader {
  net::FdStream& s;
  std::optional<Error> err;
  size_t got = 0;

  // Fills only the first buffer of the sequence; Beast calls again for more. got tells Do whether
  // the peer sent any byte. End of stream maps to asio's eof so Beast treats it as the peer
  // closing.
  template <class Buffers>
  size_t read_some(const Buffers& bufs, beast::error_code& ec) {
    auto b = *asio::buffer_sequence_begin(bufs);
    Result<size_t> n = s.Read(std::span<char>(static_cast<char*>(b.data()), b.size()));
    if (!n) {
      err = n.error();
      ec = net::StreamErrorKind(n.error()) == net::StreamDetail::Kind::kEof ? beast::error_code(asio::error::eof)
                                                                            : beast::error_code(asio::error::fault);
      return 0;
    }
    got += *n;
    return *n;
  }
  // The throwing overload that Beast's synchronous stream interface needs.
  template <class Buffers>
  size_t read_some(const Buffers& bufs) {
    beast::error_code ec;
    size_t n = read_some(bufs, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
};

// A kept connection is still good when nothing is waiting on it: an idle
// peer sends nothing, so readable means closed (or out of step).
bool StillIdle(const net::FdStream& c) {
  // A zero timeout makes this a pure check. A poll error (-1) or a readable socket counts as not
  // idle.
  pollfd p{c.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

struct Url {
  std::string host;    // for the Host header
  std::string target;  // path and query
};
std::optional<Url> ParseUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  size_t slash = url.find_first_of("/?#");
  Url u{std::string(url.substr(0, slash)), slash == std::string_view::npos ? "/" : std::string(url.substr(slash))};
  if (size_t hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);
  if (u.target.empty() || u.target.front() == '?') u.target.insert(0, "/");
  if (u.host.empty()) return std::nullopt;
  return u;
}

// CR, LF or NUL in a field could split the request head.
bool BadField(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

ConnHttpClient::ConnHttpClient(Dialer dial, std::chrono::milliseconds timeout)
    : dial_(std::move(dial)), timeout_(timeout) {}

size_t ConnHttpClient::IdleConnections() const {
  std::lock_guard lk(mu_);
  return idle_.size();
}

// Newest first; a connection that is no longer idle is closed as its Conn is replaced, and the
// next one is tried.
Conn ConnHttpClient::TakeIdle() const {
  for (;;) {
    Conn c;
    {
      std::lock_guard lk(mu_);
      if (idle_.empty()) return nullptr;
      c = std::move(idle_.back());
      idle_.pop_back();
    }
    if (StillIdle(*c)) return c;
  }
}

// When over the cap, the oldest connection is dropped. drop is declared before the lock, so it is
// destroyed after the unlock.
void ConnHttpClient::GiveIdle(Conn c) const {
  Conn drop;  // closed outside the lock
  std::lock_guard lk(mu_);
  idle_.push_back(std::move(c));
  if (idle_.size() > kMaxIdle) {
    drop = std::move(idle_.front());
    idle_.erase(idle_.begin());
  }
}

Result<net::HttpResponse> ConnHttpClient::Do(const Context& ctx, const net::HttpRequest& req) const {
  const std::string where = req.method + " \"" + req.url + "\"";
  auto fail = [&](const Error& e) { return Fail(Error::Wrap(where, e)); };
  if (auto e = ctx.Err()) return fail(*e);
  std::optional<Url> url = ParseUrl(req.url);
  if (!url || BadField(url->host) || BadField(url->target) || req.method.empty() || BadField(req.method)) {
    return fail(Error("invalid request"));
  }
  // The deadline is the sooner of this client's timeout and the context's deadline, and it covers
  // dial, write and read.
  Steady::time_point deadline = Steady::now() + timeout_;
  if (auto dl = ctx.Deadline(); dl && *dl < deadline) deadline = *dl;

  std::string head = req.method + " " + url->target + " HTTP/1.1\r\nHost: " + url->host + "\r\n";
  for (const auto& [k, v] : req.headers) {
    if (k.empty() || k.find(':') != std::string::npos || BadField(k) || BadField(v)) {
      return fail(Error("invalid header " + k));
    }
    if (v.empty()) continue;  // an empty value means "send none"
    head += k + ": " + v + "\r\n";
  }
  // Body-carrying methods get "Content-Length: 0" even with no body, so the server does not wait
  // for one.
  const bool sends_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (sends_body) head += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  head += "\r\n";
  head += req.body;

  // At most two passes: the first may reuse an idle connection, and the retry always dials, so it
  // is never reused and cannot loop.
  for (int attempt = 0;; ++attempt) {
    Conn c = attempt == 0 ? TakeIdle() : nullptr;
    const bool reused = c != nullptr;
    if (!c) {
      Result<Conn> d = dial_(deadline);
      if (!d) return fail(d.error());
      c = std::move(*d);
    }
    if (Steady::now() >= deadline) return fail(net::TimeoutError());
    c->SetWriteDeadline(deadline);
    c->SetReadDeadline(deadline);
    Status w = c->Write(head);
    SyncReader in{*c};
    beast::flat_buffer buf;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.eager(true);
    // The whole body is read without a cap; req.body_limit trims it afterwards. HEAD replies have
    // no body to parse.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (req.method == "HEAD") parser.skip(true);
    beast::error_code ec;
    if (w) bhttp::read(in, buf, parser, ec);
    if (!w || ec) {
      // A kept connection the peer had just given up: once more on a new
      // one, when the request surely was not acted on or may be repeated.
      const bool repeatable = req.method == "GET" || req.method == "HEAD" || !w;
      // For example, a reused connection where the peer closed before sending anything is retried
      // for GET, or for any method when the write itself failed.
      if (reused && in.got == 0 && repeatable) continue;
      if (!w) return fail(w.error());
      if (in.err) return fail(*in.err);
      return fail(Error(ec.message()));
    }
    auto& msg = parser.get();
    net::HttpResponse resp;
    resp.status = static_cast<long>(msg.result_int());
    for (const auto& f : msg) {
      resp.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    resp.body = std::move(msg.body());
    if (req.body_limit > 0 && resp.body.size() > req.body_limit) resp.body.resize(req.body_limit);
    // The connection is kept only when the reply is keep-alive, its end did not depend on the
    // connection closing, and no extra bytes were read. Deadlines are cleared so they cannot fire
    // while idle; otherwise c closes on return.
    if (msg.keep_alive() && !parser.need_eof() && buf.size() == 0) {
      c->SetReadDeadline(std::nullopt);
      c->SetWriteDeadline(std::nullopt);
      GiveIdle(std::move(c));
    }
    return resp;
  }
}

Result<net::HttpResponse> ConnHttpClient::Get(const Context& ctx, std::string url) const {
  net::HttpRequest r;
  r.url = std::move(url);
  return Do(ctx, r);
}

Result<net::HttpResponse> ConnHttpClient::Post(const Context& ctx, std::string url, std::string body,
                                               std::string content_type) const {
  net::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  // The given content type is sent as is; an empty one means no Content-Type header.
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return Do(ctx, r);
}

}  // namespace tl::dhns
