// `serve` and the hook commands: the real binary on the simulated router, in
// the sandbox's own network namespace so the fixed port never collides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/client/sandbox.h"

namespace tl {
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

}  // namespace
}  // namespace tl
