// `serve` and the hook commands: the real binary on the simulated router, in
// the sandbox's own network namespace so the fixed port never collides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/inner_case.h"
#include "sandbox/client/sandbox.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace serve_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kSock = "/var/run/tessalune/local.sock";

bool IsServeInner() { return e2e::InnerHalf("TL_SERVE_INNER"); }

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (IsServeInner()) GTEST_SKIP() << "the host half";
    // Floods open a few thousand connections; serve inherits the limit.
    rlimit fds{};
    if (::getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < 8192) {
      fds.rlim_cur = std::min<rlim_t>(8192, fds.rlim_max);
      ::setrlimit(RLIMIT_NOFILE, &fds);
    }
    auto s = sandbox::Sandbox::Create(
        {.fixtures = {"router"}, .net = true, .env = {"LOGGER_DISCARD=", "TL_SERVE_INNER=1"}});
    ASSERT_TRUE(s) << s.error().text();
    sb_.emplace(std::move(*s));
  }

  Result<sandbox::SandboxProcess> StartServe(std::vector<std::string> extra = {"--unix", kSock},
                                             std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    // TL_E2E_BINARY names another build's program to serve in its place (an
    // earlier commit's, or one without sanitizers for memory figures); it
    // must lie where the sandbox sees it and be named tessalune.
    const char* other = std::getenv("TL_E2E_BINARY");
    argv.insert(argv.end(), {other != nullptr && *other != '\0' ? other : TL_BINARY, "serve"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return sb_->Start(argv);
  }

  // Answers with curl from inside the sandbox's network: "<code>\n<body>".
  std::string Curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-s", "-w", "\n%{http_code}", "--max-time", "5"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = sb_->Enter(argv);
    return r ? r->out : "enter failed: " + r.error().text();
  }

  bool WaitListening() {
    for (int i = 0; i < 200; ++i) {
      auto r = sb_->Enter({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:3038/"});
      if (r && r->out == "404") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string Shell(const std::string& script) {
    auto r = sb_->Enter({"sh", "-c", script});
    return r ? r->out : "enter failed: " + r.error().text();
  }

  // For scripts that open raw connections (bash's /dev/tcp).
  std::string Bash(const std::string& script) {
    auto r = sb_->Enter({"bash", "-c", script}, {}, 120s);
    return r ? r->out + r->err : "enter failed: " + r.error().text();
  }

  std::optional<sandbox::Sandbox> sb_;
};

TEST_F(ServeTest, ListensOnTcpAndTheUnixSocket) {
  auto before = sb_->Run({"sh", "-c", "test -e /var/run/tessalune && echo exists || echo missing"});
  ASSERT_TRUE(before);
  ASSERT_EQ(before->out, "missing\n");
  auto p = StartServe({"--unix", kSock}, {"STTRACE=main"});
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(WaitListening());

  EXPECT_EQ(Curl({"http://127.0.0.1:3038/cgi-bin/luci/orvane/nothing/"}), "404 page not found\n\n404");
  EXPECT_EQ(Curl({"--unix-socket", kSock, "http://localhost/api/dhns/nothing/"}), "404 page not found\n\n404");
  // The directory made for it, and the socket only root can use.
  EXPECT_EQ(Shell(std::string("stat -c '%F %a' /var/run/tessalune ") + kSock),
            "directory 755\nsocket 600\n");

  // The fixture switches the namespace link off: the hook routes answer
  // through its stub.
  auto hook = sb_->Enter({TL_BINARY, "ifaceEvent", "ifaceEvent", "wan", "ifup"});
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook->out, "run command failed, err= status error code:501\n");
  EXPECT_TRUE(std::regex_match(hook->err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[ifaceEvent wan ifup\]\n)")))
      << hook->err;
  auto uci = sb_->Enter({TL_BINARY, "uciChange"});
  ASSERT_TRUE(uci);
  EXPECT_EQ(uci->out, "run command failed, err= status error code:501\n");

  ASSERT_TRUE(p->Signal(SIGTERM));
  auto done = p->Wait(10s);
  ASSERT_TRUE(done);
  EXPECT_THAT(done->out, HasSubstr("DEBUG: start serve at 127.0.0.1:3038 unix at /var/run/tessalune/local.sock\n"));
  EXPECT_THAT(done->out, Not(HasSubstr("WARNING")));
}

TEST_F(ServeTest, BusyPortPrintsTheListenErrorAndExitsZero) {
  auto p = StartServe({});
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(WaitListening());
  auto second = sb_->Enter({TL_BINARY, "serve", "--unix", "/var/run/other/local.sock"}, {}, 20s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 0);
  EXPECT_EQ(second->out, "run command failed, err= listen tcp 127.0.0.1:3038: bind: address already in use\n");
  // The TCP listen comes first: the unix listener never started.
  EXPECT_EQ(Shell("test -e /var/run/other && echo exists || echo missing"), "missing\n");
}

TEST_F(ServeTest, StaleSocketIsReplacedButARegularFileIsLeftAlone) {
  // A socket left by a killed earlier run.
  auto first = StartServe();
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(WaitListening());
  ASSERT_TRUE(first->Signal(SIGKILL));
  ASSERT_TRUE(first->Wait(10s));
  auto second = StartServe();
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_TRUE(WaitListening());
  EXPECT_EQ(Curl({"--unix-socket", kSock, "http://localhost/x"}), "404 page not found\n\n404");
  ASSERT_TRUE(second->Signal(SIGKILL));
  ASSERT_TRUE(second->Wait(10s));

  // A regular file is not ours: the unix side gives up with a warning, TCP
  // serves on.
  ASSERT_TRUE(sb_->WriteFile("/run/tessalune/local.sock", "keep me"));
  auto third = StartServe();
  ASSERT_TRUE(third) << third.error().text();
  ASSERT_TRUE(WaitListening());
  EXPECT_EQ(Shell(std::string("cat ") + kSock), "keep me");
  ASSERT_TRUE(third->Signal(SIGTERM));
  auto done = third->Wait(10s);
  ASSERT_TRUE(done);
  EXPECT_THAT(done->out, HasSubstr("WARNING: listen unix addr failed, err= listen unix "
                                   "/var/run/tessalune/local.sock: link: file exists\n"));
  EXPECT_THAT(done->out, Not(HasSubstr("start serve")));  // a debug line, off without STTRACE
}

// Runs `peers` connections in the background that each announce an 8 MiB
// body and send none of it, then times a small authenticated POST over TCP
// and a hook's POST over the unix socket: "<code> <seconds>" per line.
std::string SilentPeersScript(int peers) {
  return R"(n=)" + std::to_string(peers) + R"(
for i in $(seq $n); do
  (exec 3<>/dev/tcp/127.0.0.1/3038
   printf 'POST /cgi-bin/luci/orvane/guide/ddns/ HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n\r\n' >&3
   sleep 9) >/dev/null 2>&1 &
done
sleep 1
curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 70 -H 'X-Forwarded-Sid: e2esession01' \
  -H 'Content-Type: application/json' -d '{}' http://127.0.0.1:3038/cgi-bin/luci/orvane/lanctrl/v2/devices/
curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 70 --unix-socket )" +
         std::string(kSock) + R"( -d '{}' http://localhost/api/dhns/dhnsChange/
kill $(jobs -p) 2>/dev/null
wait
)";
}

// Seconds of each "<code> <seconds>" line, with the code checked.
std::vector<double> Timings(const std::string& out) {
  std::vector<double> t;
  std::istringstream in(out);
  for (std::string code, secs; in >> code >> secs;) {
    EXPECT_NE(code, "000") << out;
    EXPECT_NE(code, "503") << out;
    t.push_back(std::stod(secs));
  }
  return t;
}

// Peers that announce large bodies and send nothing hold no room: they
// stall neither a body-carrying request over TCP nor a hook on the unix
// socket (both once waited out the 60 s body time).
TEST_F(ServeTest, SilentLargeBodiesStallNoOtherRequest) {
  auto p = StartServe();
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(WaitListening());
  ASSERT_TRUE(sb_->AddSession("e2esession01"));
  for (int peers : {8, 64}) {
    std::string out = Bash(SilentPeersScript(peers));
    std::vector<double> t = Timings(out);
    ASSERT_EQ(t.size(), 2u) << out;
    std::printf("%d silent peers: small TCP POST %.3f s, unix POST %.3f s\n", peers, t[0], t[1]);
    EXPECT_LT(t[0], 1.0) << peers << " peers: " << out;
    EXPECT_LT(t[1], 1.0) << peers << " peers: " << out;
  }
}

// Many large bodies at once, each sent slowly: what the process holds stays
// within the body budget plus a fixed overhead, and the bodies are read.
TEST_F(ServeTest, ManySlowLargeBodiesStayWithinTheBodyBudget) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Freed bodies must leave the process, not wait in a sanitizer's quarantine.
  auto p = StartServe({}, {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0"});
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(WaitListening());
  const std::string status = "grep -h -E '^(VmRSS|VmHWM)' /proc/$(pidof tessalune)/status | tr -s ' ' | cut -d' ' -f2";
  auto kib = [&] {
    std::istringstream in(Shell(status));
    long rss = 0, hwm = 0;
    in >> hwm >> rss;
    return std::pair(hwm, rss);
  };
  auto [hwm0, rss0] = kib();
  ASSERT_GT(rss0, 0);
  // With a live session: a body without one is refused before it is held.
  ASSERT_TRUE(sb_->AddSession("e2esession01"));
  constexpr int kPeers = 32;
  std::string out = Bash(R"(for i in $(seq )" + std::to_string(kPeers) + R"(); do
  (exec 3<>/dev/tcp/127.0.0.1/3038
   printf 'POST /cgi-bin/luci/orvane/guide/ddns/ HTTP/1.1\r\nHost: x\r\nX-Forwarded-Sid: e2esession01\r\nContent-Length: 8388608\r\n\r\n' >&3
   for k in 1 2 3 4 5 6 7 8; do head -c 1048576 /dev/zero; sleep 0.2; done >&3
   head -n 1 <&3) &
done
wait
)");
  auto [hwm1, rss1] = kib();
  long grown_mib = (hwm1 - rss0) / 1024;
  std::printf("%d slow 8 MiB bodies: VmRSS before %ld KiB, VmHWM after %ld KiB (+%ld MiB)\n", kPeers, rss0, hwm1,
              grown_mib);
  // Every body was read and answered (the route's own answer, not 503).
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kPeers) << out;
  EXPECT_EQ(out.find(" 503 "), std::string::npos) << out;
  // The budget (64 MiB) plus a sanitizer's shadow of it and the connections'
  // fixed buffers.
  EXPECT_LE(grown_mib, 64 + 8 + 24) << out;
  (void)hwm0;
}

// ---- Floods of peers: this very program inside the simulated router (the
// "ServeFloodInSandbox" half, skipped anywhere else), entered beside the
// running serve so that both share its network. ----

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A connection to serve's TCP port (or its unix socket); -1 when refused.
int Dial(bool unix_socket = false) {
  int fd = ::socket(unix_socket ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  if (unix_socket) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, kSock, sizeof sa.sun_path - 1);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(3038);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Whether the server answered or closed the connection within `wait`.
bool Ended(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// Sends a whole request on a new connection and reads until the server
// closes: the seconds it took and the status line.
std::pair<double, std::string> Probe(const std::string& req, bool unix_socket = false) {
  auto t = Clock::now();
  int fd = Dial(unix_socket);
  if (fd < 0) return {Since(t), "no connection"};
  std::string got;
  if (SendAll(fd, req)) {
    char buf[4096];
    while (Since(t) < 70 && Ended(fd, std::chrono::milliseconds(70'000))) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return {Since(t), got.substr(0, got.find("\r\n"))};
}

std::string SmallPost() {
  const std::string body = R"({"mac":"02:00:00:00:00:51"})";
  return "POST /cgi-bin/luci/orvane/lanctrl/v2/devices/ HTTP/1.1\r\nHost: x\r\nX-Forwarded-Sid: e2esession01\r\n"
         "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string UnixPost() {
  return "POST /api/dhns/dhnsChange/ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
}

std::string BodyHead(const std::string& sid) {
  return "POST /cgi-bin/luci/orvane/lanctrl/v2/devices/ HTTP/1.1\r\nHost: x\r\nX-Forwarded-Sid: " + sid +
         "\r\nContent-Length: 8388607\r\n\r\n";
}

std::string FloodSid() {
  const char* sid = std::getenv("TL_FLOOD_SID");
  return sid ? sid : "";
}

// serve's /proc directory.
std::filesystem::path ServeProc() {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    if (comm >> name && name.rfind("tessalune", 0) == 0) return e.path();
  }
  return {};
}

// A field of serve's /proc status in KiB.
long ServeKiB(const std::string& field) {
  std::ifstream status(ServeProc() / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Whether serve runs with AddressSanitizer, whose shadow and allocator keep
// memory of their own.
bool ServeSanitized() {
  std::ifstream maps(ServeProc() / "maps");
  std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return all.find("libasan") != std::string::npos;
}

// Six peers each send the head of an 8 MiB body, 7.5 MiB of it at once,
// then a byte every 4 s. Without a live session they are refused before
// holding room, and other requests are answered at once; with one, the
// progress floor cuts each within a window of its burst.
TEST(ServeFloodInSandbox, FillThenTrickle) {
  if (!IsServeInner()) GTEST_SKIP() << "runs inside the simulated router";
  const std::string sid = FloodSid();
  const bool live = sid == "e2esession01";
  constexpr int kPeers = 6;
  const auto t0 = Clock::now();
  std::atomic<bool> stop{false};
  std::vector<std::atomic<double>> burst_done(kPeers), ended(kPeers);
  std::vector<std::jthread> peers;
  for (int i = 0; i < kPeers; ++i) {
    burst_done[i] = -1;
    ended[i] = -1;
    peers.emplace_back([&, i] {
      int fd = Dial();
      if (fd < 0) return;
      if (SendAll(fd, BodyHead(sid) + std::string(7u << 20 | 512u << 10, 'b'))) burst_done[i] = Since(t0);
      while (!stop && !Ended(fd, std::chrono::milliseconds(4000))) {
        if (!SendAll(fd, "b")) break;
      }
      ended[i] = Since(t0);
      ::close(fd);
    });
  }
  if (live) {
    for (int i = 0; i < kPeers; ++i) {
      while (burst_done[i] < 0 && ended[i] < 0 && Since(t0) < 30) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  auto [tcp_s, tcp_status] = Probe(SmallPost());
  auto [unix_s, unix_status] = Probe(UnixPost(), true);
  std::printf("flood: six fill-then-trickle peers (%s session): small TCP POST %.3f s (%s), unix POST %.3f s (%s)\n",
              live ? "live" : "unknown", tcp_s, tcp_status.c_str(), unix_s, unix_status.c_str());
  EXPECT_EQ(tcp_status, "HTTP/1.1 200 OK");
  // The hook's own answer, whatever it is: not a refusal for want of room.
  EXPECT_THAT(unix_status, ::testing::StartsWith("HTTP/1.1 ")) << unix_status;
  EXPECT_THAT(unix_status, Not(HasSubstr(" 503 "))) << unix_status;
  EXPECT_LT(unix_s, 1.0);
  if (!live) {
    EXPECT_LT(tcp_s, 1.0);
  }
  // Every peer is cut: at once without a session, by the floor (5 s) with one.
  for (int i = 0; i < kPeers; ++i) {
    while (ended[i] < 0 && Since(t0) < 40) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double after = ended[i] - std::max(0.0, burst_done[i].load());
    std::printf("flood: peer %d burst %.2f s, cut %.2f s\n", i, burst_done[i].load(), ended[i].load());
    EXPECT_GE(ended[i], 0) << i;
    // The burst ends here when the kernel took its last bytes; serve reads
    // them later on a loaded machine, and the window runs from there.
    EXPECT_LT(after, live ? 5.0 + 5.0 : 3.0) << i;
  }
  stop = true;
}

// 2,100 peers (beyond the 2,048 connections served at once) each send the
// head of a large body and then a byte every 4 s; the progress floor cuts
// them, so a new connection's small request is answered within the floor's
// window and a second.
TEST(ServeFloodInSandbox, SlowBodies) {
  if (!IsServeInner()) GTEST_SKIP() << "runs inside the simulated router";
  constexpr int kPeers = 2100;
  std::vector<int> fds;
  for (int i = 0; i < kPeers; ++i) {
    int fd = Dial();
    if (fd >= 0 && SendAll(fd, BodyHead(FloodSid()) + "b")) fds.push_back(fd);
  }
  ASSERT_GT(fds.size(), 2048u);
  std::atomic<bool> stop{false};
  std::jthread trickle([&] {
    while (!stop) {
      for (int k = 0; k < 40 && !stop; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int fd : fds) (void)::send(fd, "b", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  });
  auto [secs, status] = Probe(SmallPost());
  std::printf("flood: %zu slow-body peers: a new connection's small POST %.3f s (%s)\n", fds.size(), secs,
              status.c_str());
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  // A sanitized serve takes up 2,100 heads more slowly, and the window of
  // each runs from there.
  EXPECT_LT(secs, 5.0 + (ServeSanitized() ? 2.0 : 1.0));
  stop = true;
  trickle.join();
  for (int fd : fds) ::close(fd);
}

// 2,100 connections each send 64,000 bytes of a head that never ends: what
// serve holds stays within its bound, and goes back once they are gone.
TEST(ServeFloodInSandbox, LongHeads) {
  if (!IsServeInner()) GTEST_SKIP() << "runs inside the simulated router";
  constexpr int kPeers = 2100;
  constexpr size_t kHead = 64'000;
  const long rss0 = ServeKiB("VmRSS"), anon0 = ServeKiB("RssAnon");
  ASSERT_GT(rss0, 0);
  std::string head = "GET /cgi-bin/luci/orvane/lanctrl/v2/devices/ HTTP/1.1\r\nHost: x\r\nX-Long: ";
  head.resize(kHead, 'h');
  std::vector<int> fds;
  std::vector<size_t> sent;
  for (int i = 0; i < kPeers; ++i) {
    int fd = Dial();
    if (fd < 0) continue;
    fds.push_back(fd);
    sent.push_back(0);
  }
  ASSERT_GT(fds.size(), 2048u);
  // Round after round without blocking, until every head is out or refused.
  auto t = Clock::now();
  for (bool more = true; more && Since(t) < 20;) {
    more = false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (sent[i] >= kHead) continue;
      ssize_t n = ::send(fds[i], head.data() + sent[i], kHead - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent[i] += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) sent[i] = kHead;  // refused and closed
      more = more || sent[i] < kHead;
    }
    if (more) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long hwm = ServeKiB("VmHWM"), rss1 = ServeKiB("VmRSS");
  for (int fd : fds) ::close(fd);
  // Back once the connections are gone (the heap of a crowd is given back).
  const bool sanitized = ServeSanitized();
  const long back = sanitized ? anon0 + 2048 : 10 * 1024;
  long anon1 = ServeKiB("RssAnon");
  for (int i = 0; i < 50 && anon1 > back; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    anon1 = ServeKiB("RssAnon");
  }
  std::printf("flood: %zu unfinished 64,000-byte heads%s: VmRSS %ld KiB before, %ld KiB during (VmHWM %ld KiB); "
              "RssAnon %ld KiB before, %ld KiB after\n",
              fds.size(), sanitized ? " (sanitized serve)" : "", rss0, rss1, hwm, anon0, anon1);
  // 2,048 connections times the 4 KiB base plus the 8 MiB buffer budget and
  // the connections themselves; a sanitizer adds its shadow and redzones.
  EXPECT_LE(hwm - rss0, (sanitized ? 64 : 40) * 1024);
  // A sanitizer's allocator keeps what it freed; only a plain build shows
  // the heap going back.
  if (!sanitized) {
    EXPECT_LE(anon1, back);
  }
}

// Runs a ServeFloodInSandbox case beside the running serve; its figures
// ("flood: ..." lines) are printed here.
void RunFlood(const sandbox::Sandbox& sb, const std::string& name, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  argv.push_back("--gtest_filter=ServeFloodInSandbox." + name);
  auto r = sb.Enter(argv, {}, std::chrono::seconds(240));
  ASSERT_TRUE(r) << r.error().text();
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("flood: ", 0) == 0) std::printf("%s\n", line.c_str());
  }
  EXPECT_EQ(r->status, 0) << r->out << r->err;
  EXPECT_THAT(r->out, HasSubstr("[  PASSED  ] 1 test")) << r->out;
}

TEST_F(ServeTest, FillThenTrickleBodiesStallNoOtherRequest) {
  auto p = StartServe();
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(WaitListening());
  ASSERT_TRUE(sb_->AddSession("e2esession01"));
  RunFlood(*sb_, "FillThenTrickle", {"TL_FLOOD_SID=deadbeef00000000000000000000beef"});
  RunFlood(*sb_, "FillThenTrickle", {"TL_FLOOD_SID=e2esession01"});
}

TEST_F(ServeTest, SlowBodiesLeaveRoomForNewConnections) {
  auto p = StartServe();
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(WaitListening());
  ASSERT_TRUE(sb_->AddSession("e2esession01"));
  RunFlood(*sb_, "SlowBodies", {"TL_FLOOD_SID=e2esession01"});
  // The descriptors come back.
  std::string fds;
  for (int i = 0; i < 50; ++i) {
    fds = Shell("ls /proc/$(pidof tessalune)/fd | wc -l");
    if (std::atoi(fds.c_str()) < 64) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(std::atoi(fds.c_str()), 64) << fds;
}

TEST_F(ServeTest, UnfinishedLongHeadsStayWithinTheBufferBound) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Freed buffers must leave the process, not wait in a sanitizer's quarantine.
  auto p = StartServe({"--unix", kSock}, {"ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                                              ":quarantine_size_mb=0:allocator_release_to_os_interval_ms=100"});
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(WaitListening());
  RunFlood(*sb_, "LongHeads");
}

}  // namespace
}  // namespace serve_test
}  // namespace tl
