// `serve` and the hook commands: the real binary on the simulated router, in
// the sandbox's own network namespace so the fixed port never collides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/client/sandbox.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace serve_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kSock = "/var/run/tessalune/local.sock";

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sandbox::Sandbox::Create({.fixtures = {"router"}, .net = true, .env = {"LOGGER_DISCARD="}});
    ASSERT_TRUE(s) << s.error().text();
    sb_.emplace(std::move(*s));
  }

  Result<sandbox::SandboxProcess> StartServe(std::vector<std::string> extra = {"--unix", kSock},
                                             std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {TL_BINARY, "serve"});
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
  constexpr int kPeers = 32;
  std::string out = Bash(R"(for i in $(seq )" + std::to_string(kPeers) + R"(); do
  (exec 3<>/dev/tcp/127.0.0.1/3038
   printf 'POST /cgi-bin/luci/orvane/guide/ddns/ HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n\r\n' >&3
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

}  // namespace
}  // namespace serve_test
}  // namespace tl
