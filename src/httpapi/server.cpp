#include "httpapi/server.h"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/no_wait.h"
#include "core/sys_error.h"
#include "core/text.h"
#include "httpapi/worker_pool.h"
#include "logger/logger.h"

namespace tl::httpapi {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using unix_proto = asio::local::stream_protocol;

namespace {

std::string SockAddrText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "";
}

// Fails with "<step>: <reason>" from errno.
std::unexpected<Error> SysFail(std::string_view prefix, std::string_view step, int e) {
  return Fail(SysError(std::string(prefix) + ": " + std::string(step), e, ErrnoCase::kLowerFirst));
}

// "Mon, 02 Jan 2006 15:04:05 GMT", independent of the locale. Made once a
// second per thread: gmtime_r takes the C library's time zone lock, which
// every thread writing replies would otherwise meet on every reply.
std::string_view HttpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t made_for = -1;
  thread_local char buf[40];
  thread_local size_t len = 0;
  std::time_t now = std::time(nullptr);
  if (now != made_for) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                          kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    len = n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1) : 0;
    made_for = now;
  }
  return {buf, len};
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a request target into its percent-decoded path and raw query.
bool ParseTarget(std::string_view t, std::string& path, std::string& query) {
  if (t == "*") {
    path = "*";
    return true;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (t.size() >= scheme.size() && EqualFold(t.substr(0, scheme.size()), scheme)) {
      t.remove_prefix(scheme.size());
      size_t slash = t.find_first_of("/?");
      t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
      if (t.front() == '?') return false;
      break;
    }
  }
  if (t.empty() || t.front() != '/') return false;
  size_t q = t.find('?');
  std::string_view raw = t.substr(0, q);
  query = q == std::string_view::npos ? "" : std::string(t.substr(q + 1));
  path.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      path += raw[i];
      continue;
    }
    if (i + 2 >= raw.size()) return false;
    int hi = HexVal(raw[i + 1]), lo = HexVal(raw[i + 2]);
    if (hi < 0 || lo < 0) return false;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Calls fn with each item of a comma-separated field value, trimmed of
// blanks and tabs, empty ones skipped, until fn returns false.
template <class Fn>
void ForEachListItem(std::string_view list, Fn fn) {
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = std::min(list.find(',', i), list.size());
    std::string_view item = TrimOWS(list.substr(i, j - i));
    if (!item.empty() && !fn(item)) return;
    i = j + 1;
  }
}

bool HasToken(std::string_view list, std::string_view token) {
  bool found = false;
  ForEachListItem(list, [&](std::string_view item) { return !(found = EqualFold(item, token)); });
  return found;
}

std::string_view SV(beast::string_view s) { return {s.data(), s.size()}; }

bool ValidFieldText(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// A request body in a string that takes no room by itself (Beast's string
// body reserves the whole declared length up front): the connection gives it
// room from the budget before any byte is stored.
struct BudgetedBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& b) { return b.size(); }
  class reader {
   public:
    template <bool isRequest, class Fields>
    explicit reader(bhttp::header<isRequest, Fields>&, value_type& b) : body_(b) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using RequestParser = bhttp::request_parser<BudgetedBody>;

void Configure(RequestParser& p, const ServerOptions& o) {
  p.header_limit(static_cast<std::uint32_t>(std::min<size_t>(o.max_header, UINT32_MAX)));
  p.body_limit(o.max_body);
}

// The reply to a request that cannot be read further, or 0 when the
// connection is simply dropped (end of stream, reset).
int RefusalOf(const beast::error_code& ec) {
  // Beast stops at buffer_overflow when the unparsed input reached its
  // bound: a header or trailer that never ends.
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) return 431;
  // A declared length above the cap fails while the header is parsed.
  if (ec == bhttp::error::body_limit) return 413;
  if (IsParseError(ec)) return 400;
  return 0;
}

std::string_view RefusalText(int status) {
  switch (status) {
    case 413: return "413 Request Entity Too Large";
    case 431: return "431 Request Header Fields Too Large";
    case 501: return "501 Not Implemented";
    case 503: return "503 Service Unavailable";
    default: return "400 Bad Request";
  }
}

// Beast reads a body only when "chunked" is the last coding, and takes any
// other Transfer-Encoding as "no body": the body would then be read as the
// next request. Only "chunked" alone is a framing we read.
int TransferCodingRefusal(const bhttp::request_header<>& req) {
  auto [first, last] = req.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return 0;
  std::vector<std::string_view> codings;
  for (auto it = first; it != last; ++it) {
    ForEachListItem(SV(it->value()), [&](std::string_view c) {
      codings.push_back(c);
      return true;
    });
  }
  if (codings.empty() || !EqualFold(codings.back(), "chunked")) return 400;
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    // chunked twice is a framing error; anything else a coding we lack.
    if (EqualFold(codings[i], "chunked")) return 400;
  }
  return codings.size() > 1 ? 501 : 0;
}

// Method, target, path, query and header fields; false when the target is
// not one we serve.
bool FillHead(const bhttp::request_header<>& msg, Request& r) {
  r.method = std::string(SV(msg.method_string()));
  r.target = std::string(SV(msg.target()));
  if (!ParseTarget(r.target, r.path, r.raw_query)) return false;
  r.header = Headers();
  for (const auto& f : msg) r.header.Add(SV(f.name_string()), SV(f.value()));
  return true;
}

// The most a pending body may grow to: its declared length, or the cap
// (within what the budget can give it) for a chunked body.
size_t BodyNeed(const RequestParser& p, const ServerOptions& o, size_t limit) {
  if (auto n = p.content_length()) return static_cast<size_t>(std::min<std::uint64_t>(*n, SIZE_MAX));
  return std::min(o.max_body, limit);
}

// The largest body the budget can ever give this server room for.
size_t BudgetLimit(const ServerOptions& o) {
  return o.body_budget ? o.body_budget->Limit(o.own_share) : BodyBudget::kDefaultCapacity;
}

// A body's room grows in steps: at least what the buffered bytes need,
// doubling from kGrowMin up to steps of kGrowMax, so a large body is copied
// a few times only and never holds much more than it received.
constexpr size_t kGrowMin = 16u << 10, kGrowMax = 1u << 20;
// Bytes read from the socket at a time while a body comes in.
constexpr size_t kBodyRead = 64u << 10;
// What every connection's read buffer may hold without asking the buffer
// budget: room for the heads real clients send.
constexpr size_t kBufferBase = 4u << 10;
// A body larger than this waits for its gate before any of it is held; a
// smaller one is read first and its handler decides as usual.
constexpr size_t kFirstStep = 64u << 10;
// When the last connection of a crowd this large has gone, the heap its
// buffers took is given back to the system.
constexpr size_t kTrimCrowd = 64;

// The room connections' read buffers take beyond kBufferBase.
class BufferBudget {
 public:
  explicit BufferBudget(size_t capacity) : capacity_(capacity) {}
  bool Take(size_t n) {
    size_t cur = held_.load(std::memory_order_relaxed);
    do {
      if (n > capacity_ - cur) return false;
    } while (!held_.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
    return true;
  }
  void Give(size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

 private:
  const size_t capacity_;
  std::atomic<size_t> held_{0};
};

// Whether a body keeps moving: the bytes received in the last window,
// counted in kSlices slices of it, must reach the floor. It starts with a
// window's credit, so a body is first judged one window after it started.
class ProgressFloor {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kSlices = 5;

  void Start(Clock::time_point now, size_t floor, std::chrono::milliseconds window) {
    floor_ = floor;
    slice_ = std::max<Clock::duration>(window / kSlices, std::chrono::milliseconds(1));
    counts_.fill(0);
    counts_[0] = floor;
    cur_ = 0;
    end_ = now + slice_;
  }
  void Add(Clock::time_point now, size_t n) {
    if (now - end_ >= slice_ * static_cast<int>(kSlices)) {  // a window or more without a look
      counts_.fill(0);
      end_ = now + slice_;
    }
    while (now >= end_) {
      cur_ = (cur_ + 1) % kSlices;
      counts_[cur_] = 0;
      end_ += slice_;
    }
    counts_[cur_] += n;
  }
  // When the window, with nothing more received, holds less than the floor:
  // the oldest slice leaves it at end_, the next one a slice later, ...
  Clock::time_point Deadline() const {
    if (floor_ == 0) return Clock::time_point::max();
    size_t left = 0;
    for (size_t c : counts_) left += c;
    if (left < floor_) return end_ - slice_;
    for (size_t i = 1; i <= kSlices; ++i) {
      left -= counts_[(cur_ + i) % kSlices];
      if (left < floor_) return end_ + slice_ * static_cast<int>(i - 1);
    }
    return end_;  // not reached: the floor is above zero
  }

 private:
  size_t floor_ = 0;
  Clock::duration slice_{};
  std::array<size_t, kSlices> counts_{};
  size_t cur_ = 0;
  Clock::time_point end_{};
};

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr size_t kLingerBytes = 256 << 10;
constexpr std::chrono::seconds kLingerTime{1};

}  // namespace

size_t BoundedHandlerThreads() { return 2 * DefaultCoreThreads(); }

// ---------------- Listener ----------------

Result<Listener> Listener::TCP(std::string_view addr) {
  const std::string prefix = "listen tcp " + std::string(addr);
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail(prefix + ": address " + std::string(addr) + ": missing port in address");
  }
  std::string host(addr.substr(0, colon)), port(addr.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) port = "0";
  // getaddrinfo takes any number and truncates it to 16 bits, so 99999 would
  // quietly listen on another port; service names stay allowed.
  if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      (port.size() > 5 || std::stoul(port) > 65535)) {
    return Fail(prefix + ": address " + port + ": invalid port");
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return Fail(prefix + ": lookup " + host + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, &freeaddrinfo);

  std::optional<Error> last;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (fd.get() < 0) {
      last = SysFail(prefix, "socket", errno).error();
      continue;
    }
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      last = SysFail(prefix, "bind", errno).error();
      continue;
    }
    if (::listen(fd.get(), SOMAXCONN) != 0) {
      last = SysFail(prefix, "listen", errno).error();
      continue;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    return Listener(fd.release(), SockAddrText(reinterpret_cast<sockaddr*>(&ss)), false);
  }
  return Fail(last ? *last : Error(prefix + ": no address"));
}

Result<Listener> Listener::Unix(const std::string& path, std::optional<mode_t> mode) {
  const std::string prefix = "listen unix " + path;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  auto set_path = [&](const std::string& p) {
    if (p.empty() || p.size() >= sizeof sa.sun_path) return false;
    std::memset(sa.sun_path, 0, sizeof sa.sun_path);
    std::memcpy(sa.sun_path, p.data(), p.size());
    return true;
  };
  if (!set_path(path)) return Fail(prefix + ": bind: invalid socket path");

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return SysFail(prefix, "socket", errno);

  if (!mode) {
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return SysFail(prefix, "bind", errno);
    if (::listen(fd.get(), SOMAXCONN) != 0) return SysFail(prefix, "listen", errno);
    return Listener(fd.release(), path, true);
  }

  // Bound under a private name and given its mode before listening, so nobody
  // can connect while it has the umask's mode; link(2) then publishes it and
  // refuses to replace anything already at path.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::random_device rd;
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rd()));
  std::string tmp = (dir == "/" ? "" : dir) + "/.tl" + tag;
  if (!set_path(tmp)) return Fail(prefix + ": bind: socket directory name too long");
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return SysFail(prefix, "bind", errno);
  auto undo = [&](std::string_view step, int e) {
    ::unlink(tmp.c_str());
    return SysFail(prefix, step, e);
  };
  if (::chmod(tmp.c_str(), *mode) != 0) return undo("chmod", errno);
  if (::listen(fd.get(), SOMAXCONN) != 0) return undo("listen", errno);
  if (::link(tmp.c_str(), path.c_str()) != 0) return undo("link", errno);
  ::unlink(tmp.c_str());
  return Listener(fd.release(), path, true);
}

// ---------------- Server ----------------

// Counts open connections; a free slot wakes the paused accept loop.
struct Gate {
  std::atomic<size_t> live{0};
  std::atomic<size_t> crowd{0};  // the most open at once since the last drain
  std::mutex mu;
  std::condition_variable freed;  // for a ConnSource feeder
  std::function<void()> on_free;  // cleared at shutdown

  void Enter() {
    size_t now = live.fetch_add(1) + 1;
    size_t seen = crowd.load(std::memory_order_relaxed);
    while (now > seen && !crowd.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }
  void Leave() {
    const bool drained = live.fetch_sub(1) == 1;
    {
      std::lock_guard lk(mu);
      freed.notify_all();
      if (on_free) on_free();
    }
    // The last of a crowd (a flood of peers, a burst of uploads) has gone:
    // the heap their buffers took is mostly free now, and would otherwise
    // stay resident.
    if (drained && crowd.exchange(0) >= kTrimCrowd) ::malloc_trim(0);
  }
};

struct Server::Impl {
  Impl(Handler h, ServerOptions o, HeadCheck check, ReadyHandler r, BodyGate g)
      : handler(std::move(h)),
        head_check(std::move(check)),
        ready(std::move(r)),
        gate_check(std::move(g)),
        opts(o),
        budget(o.body_budget ? o.body_budget : std::make_shared<BodyBudget>()),
        buffers(o.buffer_budget),
        gate(std::make_shared<Gate>()),
        pool(MakePool(o)) {}

  static std::unique_ptr<WorkerPool> MakePool(const ServerOptions& o) {
    const size_t core = o.handler_core_threads ? o.handler_core_threads : DefaultCoreThreads();
    return std::make_unique<WorkerPool>(WorkerPoolOptions{
        .max_threads = o.handler_max_threads ? o.handler_max_threads : o.max_connections,
        .core_threads = core,
        .idle = o.handler_idle,
    });
  }

  template <class Protocol>
  void StartAccept(UniqueFd fd, const Protocol& proto);
  template <class Protocol>
  void Adopt(UniqueFd fd, const Protocol& proto);
  void RunIo();

  Handler handler;
  HeadCheck head_check;
  ReadyHandler ready;
  BodyGate gate_check;
  ServerOptions opts;
  // Before ioc: connections still in it when it is destroyed give back
  // their room.
  std::shared_ptr<BodyBudget> budget;
  BufferBudget buffers;
  asio::io_context ioc;
  std::shared_ptr<Gate> gate;
  std::unique_ptr<WorkerPool> pool;
  std::mutex mu;
  std::function<void()> stop_accept;
  std::atomic<bool> stopped{false};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

namespace {

template <class Protocol>
class Connection : public std::enable_shared_from_this<Connection<Protocol>> {
 public:
  using Socket = typename Protocol::socket;

  Connection(Server::Impl& srv, Socket sock)
      : srv_(srv), gate_(srv.gate), sock_(std::move(sock)), timer_(sock_.get_executor()) {
    beast::error_code ec;
    if constexpr (std::is_same_v<Protocol, tcp>) {
      auto ep = sock_.remote_endpoint(ec);
      if (!ec) {
        remote_ = ep.address().is_v6() ? "[" + ep.address().to_string() + "]:" + std::to_string(ep.port())
                                        : ep.address().to_string() + ":" + std::to_string(ep.port());
      }
    } else {
      remote_ = "@";
    }
  }
  ~Connection() {
    if (wait_id_) srv_.budget->CancelWait(wait_id_);
    if (granted_) srv_.buffers.Give(granted_);
    gate_->Leave();
  }

  void Start() { ReadHeader(); }
  Socket& socket() { return sock_; }

 private:
  std::shared_ptr<Connection> self() { return this->shared_from_this(); }

  // One deadline at a time; expiry closes the socket, which ends whatever
  // operation is pending with an error.
  void Arm(std::chrono::milliseconds d) { ArmAt(std::chrono::steady_clock::now() + d); }
  void ArmAt(std::chrono::steady_clock::time_point t) {
    timer_.expires_at(t);
    timer_.async_wait([s = self(), g = ++gen_](beast::error_code ec) {
      if (ec || g != s->gen_) return;
      s->timed_out_ = true;
      beast::error_code ig;
      s->sock_.close(ig);
    });
  }
  void Disarm() {
    ++gen_;
    timer_.cancel();
  }

  void Close() {
    Disarm();
    beast::error_code ig;
    sock_.shutdown(asio::socket_base::shutdown_both, ig);
    sock_.close(ig);
  }

  // Beast keeps input it has not parsed yet (a header, a chunk line or a
  // trailer not yet ended) in buf_; this bounds it, and with it those parts.
  // Room beyond kBufferBase comes from the server's buffer budget and goes
  // back (with the memory) when the limit comes down. False when the budget
  // cannot give it; the limit is then as it was.
  bool LimitBuffer(size_t n) {
    n = std::max(n, buf_.size());
    const size_t extra = n > kBufferBase ? n - kBufferBase : 0;
    if (extra > granted_) {
      if (!srv_.buffers.Take(extra - granted_)) return false;
    } else if (extra < granted_) {
      if (buf_.capacity() > n) buf_.shrink_to_fit();
      srv_.buffers.Give(granted_ - extra);
    }
    granted_ = extra;
    buf_.max_size(n);
    return true;
  }

  void ReadHeader() {
    if (!srv_.opts.idle_limit && buf_.size() == 0) {
      // No limit while idle; the header limit starts with the first byte.
      Disarm();
      sock_.async_wait(asio::socket_base::wait_read, [s = self()](beast::error_code ec) {
        if (ec) return s->Close();
        s->ReadHeaderNow();
      });
      return;
    }
    ReadHeaderNow();
  }

  void ReadHeaderNow() {
    parser_.emplace();
    Configure(*parser_, srv_.opts);
    // Each head starts from the base; a longer one asks for more as it grows.
    LimitBuffer(std::min(kBufferBase, srv_.opts.max_header));
    Arm(srv_.opts.header_timeout);
    ReadHead();
  }
  void ReadHead() {
    bhttp::async_read_header(sock_, buf_, *parser_,
                             [s = self()](beast::error_code ec, size_t n) { s->OnHeader(ec, n); });
  }

  void OnHeader(beast::error_code ec, size_t head_bytes) {
    if (ec) {
      if (timed_out_) return Close();
      // The head filled the buffer without ending: room for twice as much,
      // up to max_header (beyond which it is refused with 431).
      if (ec == bhttp::error::buffer_overflow && buf_.max_size() < srv_.opts.max_header) {
        if (!LimitBuffer(std::min(srv_.opts.max_header, 2 * buf_.max_size()))) return ReplyError(503);
        return ReadHead();
      }
      if (int status = RefusalOf(ec)) return ReplyError(status);
      return Close();
    }
    if (int status = TransferCodingRefusal(parser_->get())) return ReplyError(status);
    head_ = std::make_shared<Request>();
    if (!FillHead(parser_->get(), *head_)) return ReplyError(400);
    head_->remote_addr = remote_;
    if (parser_->is_done()) return Dispatch();

    // A body follows. Decide before reading it: a request that is refused
    // or answered without its body costs no body memory.
    if (srv_.head_check) {
      Response w;
      if (srv_.head_check(*head_, w)) return ReplyEarly(w, parser_->get().version(), head_->method == "HEAD");
    }
    const size_t limit = srv_.budget->Limit(srv_.opts.own_share);
    need_ = BodyNeed(*parser_, srv_.opts, limit);
    if (need_ > limit) return ReplyError(413);
    // Body bytes pass through buf_: reads of kBodyRead when the buffer
    // budget has room, of the base otherwise. Chunk lines and the trailer
    // must fit in it, which bounds them together with the head.
    size_t buffer = kBodyRead;
    if (parser_->chunked()) {
      parser_->body_limit(need_);
      buffer = srv_.opts.max_header - std::min(head_bytes, srv_.opts.max_header);
    }
    if (!LimitBuffer(buffer)) LimitBuffer(std::min(buffer, kBufferBase));
    parser_->eager(true);
    body_deadline_ = std::chrono::steady_clock::now() + srv_.opts.io_timeout;
    // A large body is held only once its gate admits it: a peer the route
    // would refuse anyway (no live session) holds no room meanwhile.
    if (srv_.gate_check && need_ > kFirstStep) {
      Response w;
      head_->ctx = NoWaitContext(Context::Background());
      std::optional<bool> admit = srv_.gate_check(*head_, w);
      head_->ctx = Context::Background();
      if (!admit) return AskGate();
      if (!*admit) return ReplyEarly(w, parser_->get().version(), head_->method == "HEAD");
    }
    StartBody();
  }

  // The gate's answer needs waiting: asked on a handler thread, within the
  // body time, while the connection reads nothing.
  void AskGate() {
    auto head = std::make_shared<Request>(*head_);
    const unsigned ask = ++asks_;
    ArmAt(body_deadline_);
    std::weak_ptr<Connection> weak = self();
    Server::Impl* srv = &srv_;
    srv_.pool->Submit([weak, head, ask, srv] {
      auto w = std::make_shared<Response>();
      Context ctx = Context::WithCancel(Context::Background());
      head->ctx = ctx;
      int verdict = -1;  // the gate failed: the connection is closed
      try {
        verdict = srv->gate_check(*head, *w).value_or(false) ? 1 : 0;
      } catch (const std::exception& e) {
        logger::Default().Warnln("http: body gate of", head->method, head->path, "failed:", e.what());
      } catch (...) {
        logger::Default().Warnln("http: body gate of", head->method, head->path, "failed");
      }
      ctx.Cancel();
      if (auto s = weak.lock()) asio::post(s->sock_.get_executor(), [s, ask, verdict, w] { s->OnGate(ask, verdict, *w); });
    });
  }
  void OnGate(unsigned ask, int verdict, Response& w) {
    if (ask != asks_ || timed_out_ || !parser_) return;  // the connection has moved on
    Disarm();
    if (verdict < 0) return Close();
    if (verdict == 0) return ReplyEarly(w, parser_->get().version(), head_->method == "HEAD");
    StartBody();
  }

  void StartFloor() {
    floor_.Start(std::chrono::steady_clock::now(), srv_.opts.body_floor_bytes, srv_.opts.body_floor_window);
  }
  void StartBody() {
    StartFloor();
    const auto& req = parser_->get();
    if (req.version() >= 11 && HasToken(SV(req[bhttp::field::expect]), "100-continue")) {
      Arm(srv_.opts.io_timeout);
      asio::async_write(sock_, asio::buffer(kContinue.data(), kContinue.size()),
                        [s = self()](beast::error_code ec, size_t) {
                          s->Disarm();
                          if (ec) return s->Close();
                          s->BodyStep();
                        });
      return;
    }
    BodyStep();
  }

  // Stores what is buffered of the body, taking room for it first, then
  // reads more. Bytes wait in buf_ (bounded like the header) while the
  // connection waits for room; none is taken for bytes not yet sent.
  void BodyStep() {
    while (buf_.size() > 0) {
      if (!Room(buf_.size())) return;
      beast::error_code ec;
      size_t n = parser_->put(buf_.data(), ec);
      buf_.consume(n);
      if (parser_->is_done()) return Dispatch();
      if (ec == bhttp::error::need_more || (!ec && n == 0)) break;  // a chunk line not yet ended
      if (ec) {
        if (int status = RefusalOf(ec)) return ReplyError(status);
        return Close();
      }
    }
    ReadBody();
  }

  // Waits for the body's next bytes: a peer that falls below the progress
  // floor (or does not send all within the body time) loses its connection.
  void ReadBody() {
    size_t space = buf_.max_size() - std::min(buf_.max_size(), buf_.size());
    // A chunk line or trailer that fills the buffer without ending.
    if (space == 0) return ReplyError(431);
    ArmAt(std::min(floor_.Deadline(), body_deadline_));
    sock_.async_read_some(buf_.prepare(std::min(space, kBodyRead)), [s = self()](beast::error_code ec, size_t n) {
      s->Disarm();
      s->buf_.commit(n);
      if (ec) return s->Close();
      s->floor_.Add(std::chrono::steady_clock::now(), n);
      s->BodyStep();
    });
  }

  // True when the body has room for m more bytes; else it waits for room
  // (holding what it has) and BodyStep runs again once room was freed, or
  // the body is refused with 503.
  bool Room(size_t m) {
    std::string& body = parser_->get().body();
    const size_t want = std::min(body.size() + m, need_);
    const size_t cap = hold_.bytes();
    if (want <= cap) return true;
    const size_t step = std::clamp(cap, kGrowMin, kGrowMax);
    const size_t target = std::min(need_, std::max(want, cap + step));
    std::weak_ptr<Connection> weak = self();
    uint64_t wait = srv_.budget->Grow(hold_, {
        .n = target - cap,
        .claim = need_,
        .own = srv_.opts.own_share,
        .wake = [weak] {
          if (auto s = weak.lock()) asio::post(s->sock_.get_executor(), [s] { s->OnRoom(); });
        },
    });
    if (wait != 0) {
      wait_id_ = wait;
      timer_.expires_at(body_deadline_);
      timer_.async_wait([s = self(), g = ++gen_](beast::error_code ec) {
        if (ec || g != s->gen_) return;
        s->srv_.budget->CancelWait(s->wait_id_);
        s->wait_id_ = 0;
        s->ReplyError(503);
      });
      return false;
    }
    // A fresh string of exactly the room held (growing in place would let
    // the library pick the size).
    std::string bigger;
    bigger.reserve(target);
    bigger.append(body);
    body.swap(bigger);
    return true;
  }
  void OnRoom() {
    if (wait_id_ == 0) return;  // the wait is over already
    wait_id_ = 0;
    Disarm();
    // The peer could not send while we waited: judge it afresh.
    StartFloor();
    BodyStep();
  }

  void Dispatch() {
    Disarm();
    auto msg = parser_->release();
    parser_.reset();
    std::shared_ptr<Request> r = std::move(head_);
    // Again from the whole message: a chunked body's trailer fields join
    // the header.
    r->header = Headers();
    for (const auto& f : msg) r->header.Add(SV(f.name_string()), SV(f.value()));
    r->body = std::move(msg.body());
    version_ = msg.version();
    req_keep_ = msg.keep_alive();
    head_method_ = r->method == "HEAD";
    hold_.Settle();  // a chunked body held less than it might have grown to
    auto hold = std::make_shared<BodyBudget::Hold>(std::move(hold_));
    // A request whose reply is at hand is answered here, without the
    // hand-over to a handler thread and back.
    if (srv_.ready && RunHandler(*r, *hold, true)) return;
    srv_.pool->Submit([s = self(), r, hold] { s->RunHandler(*r, *hold, false); });
  }

  // On a pool thread, or as the ready handler on this I/O thread; the
  // connection does nothing else meanwhile. False: the ready handler
  // deferred the request, which is then as it came.
  bool RunHandler(Request& r, BodyBudget::Hold& hold, bool ready) {
    auto w = std::make_shared<Response>();
    if (srv_.opts.allow_hijack) {
      w->SetHijacker([this] { return Release(); });
    }
    Context ctx = ready ? NoWaitContext(Context::Background()) : Context::WithCancel(Context::Background());
    r.ctx = ctx;
    bool ok = true;
    try {
      (ready ? srv_.ready : srv_.handler)(r, *w);
    } catch (const std::exception& e) {
      // Only this connection pays for a failing handler: it is closed
      // without a reply and the server goes on.
      ok = false;
      logger::Default().Warnln("http: handler of", r.method, r.path, "failed:", e.what());
    } catch (...) {
      ok = false;
      logger::Default().Warnln("http: handler of", r.method, r.path, "failed");
    }
    ctx.Cancel();
    w->SetHijacker(nullptr);
    if (ready && ok && w->deferred() && !w->hijacked()) return false;
    // The body's room goes back with the body itself, before the reply.
    r.body = std::string();
    hold.Reset();
    if (w->hijacked()) return true;  // the socket is no longer ours
    if (!ok) {
      asio::post(sock_.get_executor(), [s = self()] { s->Close(); });
      return true;
    }
    SendFromHandlerThread(*w);
    return true;
  }

  // The reply is sent from the handler's thread as far as the socket takes
  // it without waiting, which for ordinary replies is all of it: the I/O
  // thread is not woken to write, only to go on reading a kept-alive
  // connection or to finish a reply the socket could not take at once.
  // Nothing else uses the socket meanwhile: the connection does nothing
  // while its handler runs, and the deadline timer was disarmed before.
  void SendFromHandlerThread(Response& w) {
    PrepareReply(w, false);
    sr_.emplace(res_);
    beast::error_code ec;
    sock_.non_blocking(true, ec);
    while (!ec && !sr_->is_done()) bhttp::write_some(sock_, *sr_, ec);
    if (!ec) {
      sr_.reset();
      res_ = {};
      if (close_after_) {
        // Not Close(): the timer belongs to the I/O thread.
        beast::error_code ig;
        sock_.shutdown(asio::socket_base::shutdown_both, ig);
        sock_.close(ig);
        return;
      }
      asio::post(sock_.get_executor(), [s = self()] { s->ReadHeader(); });
      return;
    }
    const bool wait = ec == asio::error::would_block || ec == asio::error::try_again;
    asio::post(sock_.get_executor(), [s = self(), wait] {
      if (!wait) return s->Close();
      s->Arm(s->srv_.opts.io_timeout);
      bhttp::async_write(s->sock_, *s->sr_, [s](beast::error_code ec, size_t) { s->OnWrite(ec); });
    });
  }

  Result<Hijacked> Release() {
    beast::error_code ec;
    int fd = sock_.release(ec);
    if (ec) return Fail("hijack: " + ec.message());
    // Asio left it non-blocking; the new owner gets an ordinary socket.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::string buffered = beast::buffers_to_string(buf_.data());
    buf_.consume(buf_.size());
    return Hijacked{UniqueFd(fd), std::move(buffered)};
  }

  // Replies to a request whose body was not read, then closes gently.
  void ReplyError(int status) {
    Response w;
    WriteError(w, RefusalText(status), status);
    ReplyEarly(w, 11, false);
  }
  void ReplyEarly(Response& w, unsigned version, bool head_method) {
    Disarm();
    parser_.reset();
    head_.reset();
    hold_.Reset();
    version_ = version;
    head_method_ = head_method;
    WriteReply(w, true);
  }

  void WriteReply(Response& w, bool linger) {
    PrepareReply(w, linger);
    Arm(srv_.opts.io_timeout);
    sr_.emplace(res_);
    bhttp::async_write(sock_, *sr_, [s = self()](beast::error_code ec, size_t) { s->OnWrite(ec); });
  }

  // Fills res_, close_after_ and linger_ from the handler's reply.
  void PrepareReply(Response& w, bool linger) {
    res_ = {};
    int status = w.status();
    if (status < 100 || status > 999) status = 500;
    res_.result(static_cast<unsigned>(status));
    res_.version(version_);
    bool keep = srv_.opts.keep_alive && req_keep_ && !linger;
    for (const auto& [k, v] : w.header().fields()) {
      if (k.empty() || !ValidFieldText(k) || !ValidFieldText(v)) continue;
      if (EqualFold(k, "Connection")) {
        if (HasToken(v, "close")) keep = false;
        continue;
      }
      if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding")) continue;
      res_.insert(beast::string_view(k.data(), k.size()), beast::string_view(v.data(), v.size()));
    }
    if (res_.find(bhttp::field::date) == res_.end()) {
      std::string_view date = HttpDate();
      res_.set(bhttp::field::date, beast::string_view(date.data(), date.size()));
    }
    std::string body = w.TakeBody();
    bool no_body = status < 200 || status == 204 || status == 304;
    if (no_body) body.clear();
    if (!body.empty() && res_.find(bhttp::field::content_type) == res_.end()) {
      res_.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    }
    size_t n = body.size();
    if (!head_method_) res_.body() = std::move(body);
    if (!no_body) res_.content_length(n);
    res_.keep_alive(keep);
    close_after_ = !keep;
    linger_ = linger;
  }

  void OnWrite(beast::error_code ec) {
    Disarm();
    sr_.reset();
    res_ = {};
    if (ec) return Close();
    if (linger_) return Linger();
    if (close_after_) return Close();
    ReadHeader();
  }

  // After an early reply the client may still be sending the body; reading a
  // little of it before closing keeps the kernel from resetting the
  // connection before the client has read the reply.
  void Linger() {
    beast::error_code ig;
    sock_.shutdown(asio::socket_base::shutdown_send, ig);
    timer_.expires_after(kLingerTime);
    timer_.async_wait([s = self(), g = ++gen_](beast::error_code ec) {
      if (ec || g != s->gen_) return;
      beast::error_code ig2;
      s->sock_.close(ig2);
    });
    drained_ = 0;
    Drain();
  }
  void Drain() {
    if (!scratch_) scratch_ = std::make_unique<std::array<char, 4096>>();
    sock_.async_read_some(asio::buffer(*scratch_), [s = self()](beast::error_code ec, size_t n) {
      s->drained_ += n;
      if (ec || s->drained_ > kLingerBytes) return s->Close();
      s->Drain();
    });
  }

  Server::Impl& srv_;
  std::shared_ptr<Gate> gate_;
  Socket sock_;
  asio::steady_timer timer_;
  beast::flat_buffer buf_;
  std::optional<RequestParser> parser_;
  std::shared_ptr<Request> head_;  // the request being read, without its body
  size_t need_ = 0;                // the most its body may grow to
  BodyBudget::Hold hold_;          // the body's room
  uint64_t wait_id_ = 0;           // waiting for room in the budget
  std::chrono::steady_clock::time_point body_deadline_;
  bhttp::response<bhttp::string_body> res_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> sr_;
  std::string remote_;
  unsigned gen_ = 0;
  unsigned version_ = 11;
  bool req_keep_ = false;
  bool head_method_ = false;
  bool timed_out_ = false;
  bool close_after_ = false;
  bool linger_ = false;
  size_t drained_ = 0;
  std::unique_ptr<std::array<char, 4096>> scratch_;  // only while lingering
  size_t granted_ = 0;                               // of buf_'s limit, from the buffer budget
  unsigned asks_ = 0;                                // of the body gate
  ProgressFloor floor_;
};

template <class Protocol>
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop<Protocol>> {
 public:
  AcceptLoop(Server::Impl& srv, UniqueFd fd, const Protocol& proto)
      : srv_(srv), strand_(asio::make_strand(srv.ioc)), acc_(strand_), backoff_(strand_) {
    beast::error_code ec;
    acc_.assign(proto, fd.get(), ec);
    if (!ec) fd.release();  // the acceptor owns it now
  }

  void Start() {
    asio::dispatch(strand_, [s = this->shared_from_this()] { s->Accept(); });
  }
  // From any thread.
  void Stop() {
    asio::post(strand_, [s = this->shared_from_this()] {
      s->stopped_ = true;
      beast::error_code ig;
      s->acc_.close(ig);
      s->backoff_.cancel();
    });
  }
  // A connection ended: go on accepting if the bound had stopped us.
  // Called as every connection ends, so it posts nothing (no wake of an I/O
  // thread) unless accepting is paused.
  void Resume() {
    if (!paused_.load()) return;
    asio::post(strand_, [s = this->shared_from_this()] {
      if (s->paused_.load() && !s->stopped_) {
        s->paused_.store(false);
        s->Accept();
      }
    });
  }

 private:
  void Accept() {
    if (stopped_) return;
    if (srv_.gate->live.load() >= srv_.opts.max_connections) {
      paused_.store(true);
      // A connection that ended before the store saw no pause to lift:
      // look again now that it is visible.
      if (srv_.gate->live.load() >= srv_.opts.max_connections) return;
      paused_.store(false);
    }
    acc_.async_accept(asio::make_strand(srv_.ioc),
                      [s = this->shared_from_this()](beast::error_code ec, typename Protocol::socket sock) {
                        s->OnAccept(ec, std::move(sock));
                      });
  }

  void OnAccept(beast::error_code ec, typename Protocol::socket sock) {
    if (stopped_ || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors and the like: wait a little and try again, as
      // connections closing will free what is missing.
      delay_ = delay_.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay_ * 2, std::chrono::milliseconds(1000));
      backoff_.expires_after(delay_);
      backoff_.async_wait([s = this->shared_from_this()](beast::error_code e) {
        if (!e) s->Accept();
      });
      return;
    }
    delay_ = std::chrono::milliseconds(0);
    srv_.gate->Enter();
    std::make_shared<Connection<Protocol>>(srv_, std::move(sock))->Start();
    Accept();
  }

  Server::Impl& srv_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::basic_socket_acceptor<Protocol, asio::strand<asio::io_context::executor_type>> acc_;
  asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                             asio::strand<asio::io_context::executor_type>>
      backoff_;
  std::chrono::milliseconds delay_{0};
  // Written on the strand; read by Resume from any thread.
  std::atomic<bool> paused_{false};
  bool stopped_ = false;
};

}  // namespace

template <class Protocol>
void Server::Impl::StartAccept(UniqueFd fd, const Protocol& proto) {
  auto loop = std::make_shared<AcceptLoop<Protocol>>(*this, std::move(fd), proto);
  {
    std::lock_guard lk(gate->mu);
    gate->on_free = [loop] { loop->Resume(); };
  }
  {
    std::lock_guard lk(mu);
    stop_accept = [loop] { loop->Stop(); };
  }
  loop->Start();
}

template <class Protocol>
void Server::Impl::Adopt(UniqueFd fd, const Protocol& proto) {
  typename Protocol::socket sock(asio::make_strand(ioc));
  beast::error_code ec;
  sock.assign(proto, fd.get(), ec);
  if (ec) {
    gate->Leave();
    return;
  }
  fd.release();  // the socket owns it now
  std::make_shared<Connection<Protocol>>(*this, std::move(sock))->Start();
}

void Server::Impl::RunIo() {
  auto run = [this] {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (...) {
        // A completion handler threw (allocation failure and the like): the
        // connection it belonged to is gone, the others go on.
      }
    }
  };
  std::vector<std::jthread> threads;
  for (unsigned i = 1; i < std::max(1u, opts.io_threads); ++i) threads.emplace_back(run);
  run();
}

Server::Server(Handler h, ServerOptions o, HeadCheck head_check, ReadyHandler ready, BodyGate gate)
    : impl_(std::make_unique<Impl>(std::move(h), o, std::move(head_check), std::move(ready), std::move(gate))) {}

Server::~Server() {
  Shutdown();
  impl_->pool.reset();  // waits for running handlers
  std::lock_guard lk(impl_->gate->mu);
  impl_->gate->on_free = nullptr;
}

Status Server::Serve(Listener l) {
  ::signal(SIGPIPE, SIG_IGN);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(l.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return SysFail("serve " + l.addr(), "getsockname", errno);
  }
  Impl& m = *impl_;
  {
    std::lock_guard lk(m.mu);
    if (m.stopped) return Ok();
    m.work.emplace(m.ioc.get_executor());
  }
  UniqueFd fd(l.Release());
  switch (ss.ss_family) {
    case AF_INET: m.StartAccept(std::move(fd), tcp::v4()); break;
    case AF_INET6: m.StartAccept(std::move(fd), tcp::v6()); break;
    case AF_UNIX: m.StartAccept(std::move(fd), unix_proto()); break;
    default: return Fail("serve: unsupported socket family");
  }
  m.RunIo();
  return Ok();
}

Status Server::Serve(ConnSource& src) {
  ::signal(SIGPIPE, SIG_IGN);
  Impl& m = *impl_;
  {
    std::lock_guard lk(m.mu);
    if (m.stopped) return Ok();
    m.work.emplace(m.ioc.get_executor());
  }
  std::jthread feeder([&m, &src] {
    for (;;) {
      {
        std::unique_lock lk(m.gate->mu);
        m.gate->freed.wait(lk, [&] { return m.stopped.load() || m.gate->live.load() < m.opts.max_connections; });
      }
      if (m.stopped) return;
      Result<UniqueFd> fd = src.Accept();
      if (!fd || m.stopped) return;
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      int family = ::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0 ? ss.ss_family : AF_UNSPEC;
      m.gate->Enter();
      asio::post(m.ioc, [&m, raw = fd->release(), family] {
        switch (family) {
          case AF_INET: m.Adopt(UniqueFd(raw), tcp::v4()); break;
          case AF_INET6: m.Adopt(UniqueFd(raw), tcp::v6()); break;
          case AF_UNIX: m.Adopt(UniqueFd(raw), unix_proto()); break;
          default:
            UniqueFd(raw).Reset();  // a family we do not serve
            m.gate->Leave();
        }
      });
    }
  });
  m.RunIo();
  return Ok();
}

void Server::Shutdown() {
  Impl& m = *impl_;
  std::function<void()> stop;
  {
    std::lock_guard lk(m.mu);
    if (m.stopped.exchange(true)) return;
    stop = m.stop_accept;
  }
  if (stop) stop();
  {
    std::lock_guard lk(m.gate->mu);
    m.gate->on_free = nullptr;
    m.gate->freed.notify_all();
  }
  {
    std::lock_guard lk(m.mu);
    m.work.reset();
  }
  m.ioc.stop();
}

HeadVerdict ParseRequestHead(std::string_view bytes, const ServerOptions& o) {
  HeadVerdict v;
  RequestParser p;
  Configure(p, o);
  // The server's buffer holds at most max_header bytes of a head.
  std::string_view seen = bytes.substr(0, o.max_header);
  beast::error_code ec;
  size_t used = 0;
  // Beast takes a head in one piece, as the server's read loop hands it over.
  while (!ec && !p.is_header_done() && used < seen.size()) {
    used += p.put(asio::buffer(seen.data() + used, seen.size() - used), ec);
    if (ec == bhttp::error::need_more) break;
  }
  if (ec == bhttp::error::need_more || (!ec && !p.is_header_done())) {
    if (seen.size() < o.max_header) return v;
    ec = bhttp::error::buffer_overflow;
  }
  v.complete = true;
  if (ec) {
    v.status = RefusalOf(ec);
    if (v.status == 0) v.status = 400;
    return v;
  }
  if ((v.status = TransferCodingRefusal(p.get()))) return v;
  if (!FillHead(p.get(), v.request)) {
    v.status = 400;
    return v;
  }
  v.body_follows = !p.is_done();
  v.chunked = p.chunked();
  if (v.body_follows && BodyNeed(p, o, BudgetLimit(o)) > BudgetLimit(o)) v.status = 413;
  return v;
}

}  // namespace tl::httpapi
