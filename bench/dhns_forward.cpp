// Throughput of a stream forwarded through the namespace link's forward
// endpoint (unix socket, head, take-over, TCP relay) against the same
// transfer sent straight to the target over loopback, in the same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <array>
#include <string>
#include <thread>

#include "dhns/endpoints.h"
#include "dhns/link.h"
#include "httpapi/router.h"
#include "httpapi/server.h"
#include "net/dial.h"
#include "ratio_main.h"

namespace {

using namespace std::chrono_literals;
// Each connection carries 8 MiB, so one transfer is 128 writes of the 64 KiB chunk below.
constexpr size_t kTotal = 8 << 20;

// Reads kTotal bytes per connection, then answers one byte.
class Sink {
 public:
  Sink() {
    auto l = tl::httpapi::Listener::TCP("127.0.0.1:0");
    addr_ = l->addr();
    fd_ = tl::UniqueFd(l->Release());
    loop_ = std::jthread([this] {
      for (;;) {
        int c = ::accept(fd_.get(), nullptr, nullptr);
        if (c < 0) return;
        std::thread([c] {
          std::array<char, 64 << 10> buf;
          size_t got = 0;
          while (got < kTotal) {
            ssize_t n = ::read(c, buf.data(), buf.size());
            if (n <= 0) break;
            got += static_cast<size_t>(n);
          }
          (void)!::write(c, "k", 1);
          // After the one-byte answer, the connection stays open until the peer closes it or a
          // read fails.
          while (::read(c, buf.data(), buf.size()) > 0) {
          }
          ::close(c);
        }).detach();
      }
    });
  }
  // Shutting down the listening socket makes the blocked accept return an error so the loop ends;
  // loop_ is declared after fd_, so the thread is joined before the descriptor closes.
  ~Sink() { ::shutdown(fd_.get(), SHUT_RDWR); }
  const std::string& addr() const { return addr_; }

 private:
  std::string addr_;
  tl::UniqueFd fd_;
  std::jthread loop_;
};

// One sink, built on first use, serves both benchmarks, so neither pays for its setup inside the
// timed loop.
Sink& TheSink() {
  static Sink s;
  return s;
}

// The time covers delivery to the sink, not just local buffering, because the sink answers only
// after it has read all of kTotal.
void Transfer(benchmark::State& state, tl::net::FdStream& s) {
  static const std::string chunk(64 << 10, 'x');
  for (size_t sent = 0; sent < kTotal; sent += chunk.size()) {
    if (!s.Write(chunk)) return state.SkipWithError("write failed");
  }
  std::array<char, 1> ack;
  if (!s.Read(ack)) state.SkipWithError("no answer");
}

void BM_DirectLoopback(benchmark::State& state) {
  for (auto _ : state) {
    auto fd = tl::net::DialTCP(TheSink().addr(), 5s);
    if (!fd) return state.SkipWithError("dial failed");
    tl::net::FdStream s(std::move(*fd));
    Transfer(state, s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_DirectLoopback)->UseRealTime();

void BM_ForwardEndpoint(benchmark::State& state) {
  std::string dir = "/tmp/tl-bench-fwd-XXXXXX";
  if (!::mkdtemp(dir.data())) return state.SkipWithError("mkdtemp");
  const std::string sock = dir + "/s";
  tl::dhns::ForwardDialer dial = [](const std::string&) { return tl::net::DialTCP(TheSink().addr(), 5s); };
  tl::httpapi::Router router;
  router.Handle("GET", std::string(tl::dhns::kForwardPath), [&](tl::httpapi::Request& r, tl::httpapi::Response& w) {
    if (auto c = tl::dhns::TakeOver(w)) (void)tl::dhns::ForwardTo(std::move(*c), "127.0.0.1:80", dial);
  });
  tl::httpapi::Server srv(router.AsHandler(), tl::httpapi::ServerOptions{.keep_alive = true, .allow_hijack = true});
  auto l = tl::httpapi::Listener::Unix(sock);
  if (!l) return state.SkipWithError("listen failed");
  std::jthread serving([&] { (void)srv.Serve(std::move(*l)); });
  for (auto _ : state) {
    // Every iteration opens a fresh link through the unix socket, so each figure includes the head
    // exchange and take-over.
    auto c = tl::dhns::ConnectLink(sock, tl::dhns::kForwardPath, tl::dhns::kTargetAddrHeader, "127.0.0.1:80");
    if (!c) return state.SkipWithError("connect failed");
    Transfer(state, **c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  // Shutdown comes first; resetting the jthread then joins Serve before the socket file and
  // directory are removed.
  srv.Shutdown();
  serving = {};
  ::unlink(sock.c_str());
  ::rmdir(dir.c_str());
}
BENCHMARK(BM_ForwardEndpoint)->UseRealTime();

}  // namespace

// Both figures are printed as ratios to the direct loopback case.
int main(int argc, char** argv) { return tl::bench::RunWithRatios(argc, argv, "BM_DirectLoopback/real_time"); }
