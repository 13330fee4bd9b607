/*
 * Runs the namespace side of the link. A control loop keeps one connection to the service's unix
 * socket, pings it, and answers each new-connection message by dialling a reverse connection and
 * handing its descriptor to the mux listener, from which the HTTP server accepts. The HTTP API
 * puts an address on the client device through one batch of ip commands, optionally only long
 * enough to test the network. Each port forward accepts local TCP and relays every stream over its
 * own forward connection. Spawned streams register with one TaskSet so teardown can shut them down
 * and join them; Close stops the control loop and the server, the destructor also the forwards.
 */
#include "dhns/client.h"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <list>
#include <mutex>
#include <thread>

#include "core/chan.h"
#include "core/task_group.h"
#include "dhns/mux_listener.h"
#include "dhns/static_records.h"
#include "exec/runner.h"
#include "httpapi/decode.h"
#include "httpapi/router.h"
#include "httpapi/server.h"
#include "json/record.h"
#include "net/address.h"
#include "net/dial.h"
#include "net/frame.h"
#include "net/settings.h"

namespace tl::dhns {
namespace {

struct MessageDhnsNewConn {
  std::string conn_id;
};
[[maybe_unused]] Status FromJSON(const json::Value& v, MessageDhnsNewConn& m) {
  json::ObjectReader in(v);
  in.Get("connId", m.conn_id);
  return in.status();
}

// Leading ones of a contiguous mask; 0 for a mask with holes.
int PrefixLength(const net::IPAddress& mask) {
  uint32_t m = (uint32_t{mask.bytes[0]} << 24) | (uint32_t{mask.bytes[1]} << 16) | (uint32_t{mask.bytes[2]} << 8) |
               uint32_t{mask.bytes[3]};
  int ones = std::countl_one(m);
  return (ones == 32 || (m << ones) == 0) ? ones : 0;
}

// Tasks that come and go (reverse connections, forwarded streams): the
// owner can stop every stream they registered and wait for all of them.
class TaskSet {
 public:
  template <class F>
  void Spawn(F f) {
    tasks_.Go(std::move(f));
  }
  // Streams a stop must shut down while the task runs.
  void Track(net::FdStream* s) {
    std::lock_guard lk(mu_);
    // A stream registered after the stop has begun is shut down at once, so a task that starts
    // late cannot outlive StopAndWait.
    if (stopping_) s->Shutdown();
    live_.push_back(s);
  }
  void Untrack(net::FdStream* s) {
    std::lock_guard lk(mu_);
    live_.remove(s);
  }
  // The streams are shut down under the lock, but the wait happens outside it: finishing tasks
  // call Untrack, which takes the same mutex, so waiting while holding it would deadlock.
  void StopAndWait() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      for (net::FdStream* s : live_) s->Shutdown();
    }
    tasks_.Wait();
  }

 private:
  std::mutex mu_;
  std::list<net::FdStream*> live_;
  bool stopping_ = false;
  TaskGroup tasks_;  // last: joined before the stream list goes
};

// Keeps a stream registered for the scope. In Forward each Tracked is declared after its stream,
// so it untracks before the stream is destroyed.
class Tracked {
 public:
  Tracked(TaskSet& set, net::FdStream* s) : set_(set), s_(s) { set_.Track(s_); }
  ~Tracked() { set_.Untrack(s_); }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

 private:
  TaskSet& set_;
  net::FdStream* s_;
};

// Lets the HTTP server accept from the mux listener, so the API is served over the reverse
// connections that the Reader puts there.
class MuxSource : public httpapi::ConnSource {
 public:
  explicit MuxSource(MuxListener& l) : l_(l) {}
  Result<UniqueFd> Accept() override { return l_.Accept(); }

 private:
  MuxListener& l_;
};

}  // namespace

bool IsNetworkOK(const std::string& first, const std::string& second, std::chrono::milliseconds timeout) {
  // The first server is tried before the second, and the first successful dial ends the check.
  for (const std::string& server : {first, second}) {
    if (net::DialTCP(net::WithDefaultPort(server, 53), timeout)) return true;  // closed at once
  }
  return false;
}

bool IsNetworkOKBySettings(std::chrono::milliseconds timeout) {
  return IsNetworkOK(net::Setting(net::kDnsCheckFirstSetting, net::kDnsCheckFirstDefault),
                     net::Setting(net::kDnsCheckSecondSetting, net::kDnsCheckSecondDefault), timeout);
}

struct DhnsClient::Impl {
  // Unset hooks fall back to the real command runner and the settings-based check. The routes are
  // registered here, before Start runs the server.
  explicit Impl(DhnsClientOptions o) : opts(std::move(o)) {
    if (!opts.batch_run) opts.batch_run = exec::BatchRun;
    if (!opts.network_ok) opts.network_ok = [] { return IsNetworkOKBySettings(); };
    router.Handle("POST", "/api/dhns/static/", [this](httpapi::Request& r, httpapi::Response& w) { ServeStatic(r, w); });
    router.Handle("GET", "/api/dhns/alive/", [](httpapi::Request&, httpapi::Response& w) { w.Write("OK"); });
  }

  logger::PlainLogger& Log() { return opts.log ? *opts.log : logger::Plain(); }

  // The forward loops are added only from this thread, before any teardown, so forward_loops needs
  // no lock. forward_listeners is locked because the destructor reads it.
  void Start() {
    control = std::jthread([this] { RunConnect(); });
    serve = std::jthread([this] {
      MuxSource src(lis);
      (void)server.Serve(src);
    });
    for (const PortForward& f : opts.forwards) StartForward(f);
  }

  // ---- control connection ----
  void RunConnect() {
    // Each pass serves one connection. The pinger runs beside the blocking Reader; when the Reader
    // returns, done is raised so the pinger exits, and its jthread is joined at the end of the
    // block. A failed connect or an ended connection both lead to the pause before retrying.
    while (!die.raised()) {
      Result<Conn> c = ConnectLink(opts.unix_socket, kConnectPath, kProxyIdHeader, "");
      if (!c) {
        Log().Println("connect dhns failed, err=", c.error().text());
      } else {
        Signal done;
        std::jthread pinger([&] { Pinger(**c, done); });
        Reader(**c);
        Log().Print("dhns closed");
        done.Raise();
        (*c)->Shutdown();
      }
      // The pause is cut short only when the client is being torn down.
      if (stopped.WaitFor(opts.reconnect_delay)) return;
    }
  }

  // Ticks are scheduled at fixed steps from the first deadline, so a slow write does not push
  // later pings back. On die the stream is shut down, which wakes the blocked Reader. The 5 s
  // write deadline stops a stalled peer from holding the pinger.
  void Pinger(net::FdStream& c, Signal& done) {
    static const json::Value kPing = {{"msg", "ping"}};
    auto next = WaitClock::now() + opts.ping_interval;
    for (;;) {
      bool tick = !WaitAny({&die, &done}, [&] { return die.raised() || done.raised(); }, next);
      if (!tick) {
        if (die.raised()) c.Shutdown();
        return;
      }
      next += opts.ping_interval;
      c.SetWriteDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      if (!net::WriteMessage(c, kMsgPing, kPing)) return;  // the reader sees the end
    }
  }

  // A connection that delivers nothing for 60 s fails the read and ends, and the control loop then
  // reconnects. Only new-connection frames are acted on. A frame that fails to decode is skipped
  // without dropping the connection.
  void Reader(net::FdStream& c) {
    std::array<char, kFrameBuffer> buf;
    for (;;) {
      c.SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(60));
      Result<net::Frame> f = net::ReadMessage(c, buf);
      if (!f) {
        Log().Println("dhns client readMessage failed, err=", f.error().text());
        return;
      }
      if (f->type != kMsgNewConn) continue;
      MessageDhnsNewConn m;
      if (Status s = json::Decode(std::string_view(buf.data(), f->length), m); !s) {
        Log().Println("unmarshal err=", s.error().text());
        continue;
      }
      // Each reverse dial runs in its own task, so a slow dial does not stall reading. The
      // connection id travels as the header value, and the released descriptor goes to the mux
      // listener.
      tasks.Spawn([this, id = std::move(m.conn_id)] {
        Result<Conn> rc = ConnectLink(opts.unix_socket, kProxyPath, kProxyIdHeader, id);
        if (!rc) return;  // the service's request fails on its side
        (void)lis.PutConn((*rc)->Release());
      });
    }
  }

  // ---- HTTP API ----
  void ServeStatic(httpapi::Request& r, httpapi::Response& w) {
    DhnsStatic req;
    if (Status s = httpapi::DecodeJSON(r, req); !s) return httpapi::WriteError(w, s.error().text(), 400);
    std::optional<net::IPAddress> mask = net::ParseIPv4(req.mask);
    if (!mask) return httpapi::WriteError(w, "invalid mask " + req.mask, 400);
    std::optional<net::IPAddress> ip = net::ParseIPv4(req.ip);
    if (!ip) return httpapi::WriteError(w, "invalid ip " + req.ip, 400);
    std::optional<net::IPAddress> gw;
    if (!req.gateway.empty() && !(gw = net::ParseIPv4(req.gateway))) {
      return httpapi::WriteError(w, "invalid gateway " + req.gateway, 400);
    }
    const std::string dev = kClientDevice;
    const std::string addr = ip->String() + "/" + std::to_string(PrefixLength(*mask));
    std::vector<std::string> cmds = {"ip link set " + dev + " up"};
    // Without a network check, the old addresses are flushed so the new one replaces them. With a
    // check, it is added beside them and removed again afterwards.
    if (!req.network_check) cmds.push_back("ip addr flush dev " + dev);
    cmds.push_back("ip addr add " + addr + " dev " + dev);
    if (gw) cmds.push_back("ip route add default via " + gw->String());
    if (Status s = opts.batch_run(r.ctx, cmds, kStaticCommandTimeoutSeconds); !s) {
      return httpapi::WriteError(w, s.error().text(), 500);
    }
    // In a check, "FAILED" is written before the temporary address is deleted and "OK" after. The
    // delete runs whatever the result, and its error is ignored.
    if (!req.network_check) return w.Write("OK");
    const bool ok = opts.network_ok();
    if (!ok) w.Write("FAILED");
    (void)opts.batch_run(r.ctx, {"ip addr del " + addr + " dev " + dev}, kStaticCommandTimeoutSeconds);
    if (ok) w.Write("OK");
  }

  // ---- port forwards ----
  void StartForward(const PortForward& f) {
    // The listening descriptor is shared between the accept loop and the list the destructor shuts
    // down. That shutdown makes accept4 fail, and any error other than EINTR or ECONNABORTED ends
    // the loop.
    Result<httpapi::Listener> l = httpapi::Listener::TCP(f.listen);
    if (!l) return;  // that forward stays off, silently
    auto fd = std::make_shared<UniqueFd>(l->Release());
    {
      std::lock_guard lk(forward_mu);
      forward_listeners.push_back(fd);
    }
    forward_loops.emplace_back([this, fd, target = "127.0.0.1:" + std::to_string(f.target_port)] {
      for (;;) {
        int c = ::accept4(fd->get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          ::shutdown(fd->get(), SHUT_RDWR);  // closed with the client
          return;
        }
        // Each accepted connection is relayed in its own tracked task.
        tasks.Spawn([this, local = UniqueFd(c), target]() mutable { Forward(std::move(local), target); });
      }
    });
  }

  // The local stream is tracked before the dial, so a stop during a slow dial still shuts it down.
  // The remote stream is tracked once it exists.
  void Forward(UniqueFd local_fd, const std::string& target) {
    net::FdStream local(std::move(local_fd));
    Tracked tl(tasks, &local);
    Result<Conn> remote = ConnectLink(opts.unix_socket, kForwardPath, kTargetAddrHeader, target);
    if (!remote) {
      Log().Printf("remote dial failed: {}\n", remote.error().text());
      return;
    }
    Tracked tr(tasks, remote->get());
    CopyBothWays(local, **remote);
  }

  // Raise returning false means Close already ran, so later calls only succeed. Closing the
  // listener makes Accept fail, so Serve returns.
  Status Close() {
    if (!die.Raise()) return Ok();
    (void)lis.Close();
    server.Shutdown();
    return Ok();
  }

  DhnsClientOptions opts;
  MuxListener lis;
  httpapi::Router router;
  httpapi::Server server{router.AsHandler(), httpapi::ServerOptions{.keep_alive = true, .idle_limit = false,
                                                                   .io_threads = 1}};
  Signal die;      // Close
  Signal stopped;  // the destructor: the control loop's pause ends too
  TaskSet tasks;
  std::mutex forward_mu;
  std::vector<std::shared_ptr<UniqueFd>> forward_listeners;
  std::vector<std::jthread> forward_loops;
  std::jthread control;
  std::jthread serve;
};

DhnsClient::DhnsClient(DhnsClientOptions o) : impl_(std::make_unique<Impl>(std::move(o))) { impl_->Start(); }

// Teardown follows the spawners. Close, then raise stopped so the pause returns. Assigning {}
// joins the control and server threads. Shutting down the listeners ends the accept loops, which
// are then joined. Only when nothing can spawn anymore are the tracked streams stopped and the
// tasks awaited.
DhnsClient::~DhnsClient() {
  Impl& m = *impl_;
  (void)m.Close();
  m.stopped.Raise();
  m.control = {};
  m.serve = {};
  {
    std::lock_guard lk(m.forward_mu);
    for (const auto& fd : m.forward_listeners) ::shutdown(fd->get(), SHUT_RDWR);
  }
  m.forward_loops.clear();
  m.tasks.StopAndWait();
}

Status DhnsClient::Close() { return impl_->Close(); }

// Everything except the socket keeps its default.
std::unique_ptr<DhnsClient> NewDhnsClient(const std::string& unix_socket) {
  DhnsClientOptions o;
  o.unix_socket = unix_socket;
  return NewDhnsClient(std::move(o));
}

std::unique_ptr<DhnsClient> NewDhnsClient(DhnsClientOptions o) { return std::make_unique<DhnsClient>(std::move(o)); }

}  // namespace tl::dhns
