// The service's side of the link served for real: a DhnsServer with a fake
// clock and hand-driven ticks behind the unix HTTP server of `serve` (keep
// alive, hand-over allowed) with the three link endpoints. Tests connect as
// the namespace client does, or run a real DhnsClient against it.
//
//   LinkFixture f;
//   Conn ctl = f.Connect(kConnectPath, kProxyIdHeader, "");
//   f.Advance(15s); f.link->Tick();
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "../../common/capture_writer.h"
#include "../../common/temp_dir.h"
#include "dhns/endpoints.h"
#include "dhns/link.h"
#include "dhns/server.h"
#include "httpapi/router.h"
#include "httpapi/server.h"
#include "logger/plain.h"
#include "net/frame.h"

namespace tl::dhns::testing {

using namespace std::chrono_literals;

using tl::testing::CaptureWriter;

// Polls cond for up to `limit`.
template <class F>
bool Eventually(F cond, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

class LinkFixture {
 public:

  LinkFixture() {
    DhnsServerOptions o;
    o.clock = tl::Clock(nullptr, [this] { return MonoTime(std::chrono::seconds(now_s.load())); });
    o.ticker = false;
    o.log = &plain;
    o.new_id = [this]() -> Result<std::string> {
      std::lock_guard lk(ids_mu);
      if (ids.empty()) return NewV4UUID();
      std::string id = ids.front();
      ids.pop_front();
      return id;
    };
    link = std::make_unique<DhnsServer>(std::move(o));
    // The routes of the link area over this link (see modules/dhns).
    router.Handle("GET", kConnectPath, [this](httpapi::Request&, httpapi::Response& w) {
      std::optional<Conn> c = TakeOver(w);
      if (!c) return;
      // Noted while served, so a test can cut it as a broken socket would.
      const int fd = (*c)->fd();
      {
        std::lock_guard lk(ids_mu);
        control_fds.insert(fd);
      }
      link->HandleConn(std::move(*c));
      std::lock_guard lk(ids_mu);
      control_fds.erase(fd);
    });
    router.Handle("GET", kProxyPath, [this](httpapi::Request& r, httpapi::Response& w) {
      std::string id = r.header.Get(kProxyIdHeader);
      if (id.empty()) return RefuseLink(w, "proxy error");
      if (std::optional<Conn> c = TakeOver(w)) (void)link->PutDhnsConn(id, std::move(*c));
    });
    router.Handle("GET", kForwardPath, [this](httpapi::Request& r, httpapi::Response& w) {
      std::string target = r.header.Get(kTargetAddrHeader);
      if (!ValidForwardTarget(target)) return RefuseLink(w, "target addr error");
      if (std::optional<Conn> c = TakeOver(w)) (void)ForwardTo(std::move(*c), target, forward_dial);
    });
    server = std::make_unique<httpapi::Server>(router.AsHandler(),
                                               httpapi::ServerOptions{.keep_alive = true, .allow_hijack = true});
    auto l = httpapi::Listener::Unix(sock);
    EXPECT_TRUE(l.has_value());
    serving = std::jthread([this, l = std::move(*l)]() mutable { (void)server->Serve(std::move(l)); });
  }

  ~LinkFixture() {
    CutControl();
    link->Stop();
    server->Shutdown();
    serving = {};
    server.reset();
    link.reset();
  }

  Conn Connect(std::string_view path, std::string_view name, std::string_view value) {
    Result<Conn> c = ConnectLink(sock, path, name, value);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().text());
    (*c)->SetReadDeadline(std::chrono::steady_clock::now() + 20s);
    return std::move(*c);
  }

  // Declared after a test's pending dials, it ends them (by stopping the
  // link) before their futures wait, also when an assertion returned early.
  struct StopFirst {
    LinkFixture& f;
    ~StopFirst() { f.link->Stop(); }
  };

  // Cuts every control connection the service took over so far.
  void CutControl() {
    std::lock_guard lk(ids_mu);
    for (int fd : control_fds) ::shutdown(fd, SHUT_RDWR);
  }

  // Returns once the bus has taken every registration queued before the
  // call: it takes them ahead of ticks, and a second tick is accepted only
  // after the first was taken. Call it before moving the clock, so that the
  // requests are stamped with the time they were made.
  void SyncBus() {
    link->Tick();
    link->Tick();
  }
  void Advance(std::chrono::seconds d) { now_s += d.count(); }
  void QueueIds(std::initializer_list<std::string> l) {
    std::lock_guard lk(ids_mu);
    ids.insert(ids.end(), l.begin(), l.end());
  }

  tl::testing::TempDir dir{"tl-dhns"};
  std::string sock = dir.file("local.sock");
  std::atomic<int64_t> now_s{1000};
  std::shared_ptr<CaptureWriter> out = std::make_shared<CaptureWriter>();
  logger::PlainLogger plain{out};
  ForwardDialer forward_dial = DefaultForwardDialer();
  std::mutex ids_mu;
  std::deque<std::string> ids;
  std::set<int> control_fds;
  std::unique_ptr<DhnsServer> link;
  httpapi::Router router;
  std::unique_ptr<httpapi::Server> server;
  std::jthread serving;
};

// Reads one frame: {type, body}.
inline std::pair<uint16_t, std::string> ReadFrame(net::Stream& s) {
  std::array<char, kFrameBuffer> buf;
  Result<net::Frame> f = net::ReadMessage(s, buf);
  if (!f) return {0, "error: " + f.error().text()};
  return {f->type, std::string(buf.data(), f->length)};
}

// Everything the peer sends until it closes (or the read deadline).
inline std::string ReadAll(net::Stream& s) {
  std::string got;
  std::array<char, 4096> buf;
  for (;;) {
    Result<size_t> n = s.Read(buf);
    if (!n) return got;
    got.append(buf.data(), *n);
  }
}

}  // namespace tl::dhns::testing
