// The hook commands against a small recording server on a unix socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/command_table.h"
#include "common/temp_dir.h"
#include "cmd/commands.h"
#include "cmd/serve.h"

namespace tl::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Accepts one connection at a time, keeps the raw request bytes and answers
// with a fixed status and body.
class RecordingServer {
 public:
  // Binds dir/local.sock and listens with a backlog of 8, then starts the accept thread only after
  // fd_ is bound. Bind and listen failures are EXPECTs, so a failed setup still lets the test run
  // on and report.
  RecordingServer(std::string dir, int status, std::string body) : status_(status), body_(std::move(body)) {
    path_ = dir + "/local.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // snprintf cuts a path too long for sun_path and always leaves it NUL-terminated.
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::jthread([this](std::stop_token st) { Loop(st); });
  }
  // Stop is checked only between polls, so join waits at most about one 50 ms poll plus any
  // connection being served. fd_ is closed after join, so Loop never polls a closed descriptor.
  // The socket file stays on disk.
  ~RecordingServer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  const std::string& path() const { return path_; }
  // Returns a copy taken under the lock, so the caller can read it while Loop appends.
  std::vector<std::string> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  // Serves connections one at a time: read the request, record it, send the fixed reply with
  // Connection: close, then close. The 50 ms poll timeout lets a stop request be seen without a
  // connection arriving.
  void Loop(std::stop_token st) {
    while (!st.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // The request is recorded even when ReadRequest gave up early, so a partial request is still
      // visible to the test.
      std::string req = ReadRequest(c);
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req);
      }
      std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: " +
                          std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    }
  }
  // Reads until the header end and Content-Length body bytes have arrived. For example, with the
  // blank line at index 100 and "Content-Length: 40", it returns once 144 bytes are in. The offset
  // 16 is the length of "Content-Length: ", and stoul stops at the "\r".
  static std::string ReadRequest(int c) {
    std::string buf;
    char tmp[4096];
    for (;;) {
      size_t end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t cl = buf.find("Content-Length: ");
        size_t len = cl == std::string::npos ? 0 : std::stoul(buf.substr(cl + 16));
        if (buf.size() >= end + 4 + len) return buf;
      }
      pollfd p{c, POLLIN, 0};
      // A client that holds back its body is recorded after 3 s of silence instead of stalling the
      // loop. EOF and read errors also return what has arrived.
      if (::poll(&p, 1, 3000) <= 0) return buf;
      ssize_t n = ::read(c, tmp, sizeof tmp);
      if (n <= 0) return buf;
      buf.append(tmp, static_cast<size_t>(n));
    }
  }

  int status_;
  std::string body_;
  std::string path_;
  int fd_ = -1;
  // mu_ guards requests_, which Loop writes on the server thread and requests() reads on the test
  // thread.
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"ip", "router", "subnet", "dns"}) ::unsetenv(v);
  }

  // Through the whole command line, as a hook script runs it.
  std::string RunLine(std::vector<std::string> words) {
    // Run takes the program name first, as in argv. A zero return is expected even when the
    // printed text reports a failure.
    words.insert(words.begin(), "tessalune");
    std::ostringstream out;
    EXPECT_EQ(tl::cmd::Run(words, out), 0);
    return out.str();
  }
  // The action alone, with the raw argument list and the socket given apart
  // (on the command line a --unix flag would change ifaceEvent's count).
  std::string RunAction(Action a, std::vector<std::string> raw, const std::string& sock) {
    std::ostringstream out;
    // The raw list goes to the action untouched, and unix is set straight into flags, so no flag
    // word is added to the arguments ifaceEvent counts.
    Invocation inv{.raw = raw, .flags = {}, .out = out, .ctx = Context::Background(), .ops = ProgramOperations()};
    inv.flags.strings["unix"] = sock;
    Status s = a(inv);
    // The failure line uses the same wording RunLine prints, so RunAction and RunLine results can
    // be compared with the same strings.
    if (!s) out << "run command failed, err= " << s.error().text() << '\n';
    return out.str();
  }

  static std::string Body(const std::string& req) { return req.substr(req.find("\r\n\r\n") + 4); }

  // tmp_ is declared before dir_, so it exists by the time dir_ is initialised from its path.
  tl::testing::TempDir tmp_{"tl-hooks"};
  std::filesystem::path dir_ = tmp_.path();
};

TEST_F(HookTest, RequestsAreBarePostsWithTheExactBodies) {
  RecordingServer srv(dir_.string(), 200, "OK");
  EXPECT_EQ(RunLine({"uciChange", "--unix", srv.path()}), "OK\n");
  EXPECT_EQ(RunAction(RunIfaceEvent, {"tessalune", "ifaceEvent", "wan", "ifup"}, srv.path()), "OK\n");
  // The command word appears twice here, yet the request goes out with the two words after it as
  // params.
  EXPECT_EQ(RunAction(RunIfaceEvent, {"tessalune", "ifaceEvent", "ifaceEvent", "a", "b"}, srv.path()), "OK\n");
  // With the environment cleared, every key is sent as an empty string. The router value goes out
  // under the "gateway" key.
  EXPECT_EQ(RunLine({"dhcpValid", "--unix", srv.path()}), "OK\n");
  ::setenv("ip", "192.168.1.23", 1);
  ::setenv("router", "192.168.1.1", 1);
  ::setenv("subnet", "255.255.255.0", 1);
  // Long enough that a client would otherwise wait for a 100-continue.
  const std::string dns = "1.1.1.1" + std::string(3000, ' ') + "8.8.8.8";
  ::setenv("dns", dns.c_str(), 1);
  // The --unix=path form works for dhcpValid too. The dns value is over 3,000 bytes.
  EXPECT_EQ(RunLine({"dhcpValid", "--unix=" + srv.path()}), "OK\n");

  auto reqs = srv.requests();
  // ASSERT rather than EXPECT, because the loop below indexes five entries.
  ASSERT_EQ(reqs.size(), 5u);
  const std::string want_bodies[] = {
      R"({"action":"uciChange","params":null})",
      R"({"action":"ifaceEvent","params":["wan","ifup"]})",
      R"({"action":"ifaceEvent","params":["a","b"]})",
      R"({"ip":"","gateway":"","subnet":"","dns":""})",
      R"({"ip":"192.168.1.23","gateway":"192.168.1.1","subnet":"255.255.255.0","dns":")" + dns + "\"}",
  };
  const std::string want_paths[] = {"/api/dhns/dhnsChange/", "/api/dhns/dhnsChange/", "/api/dhns/dhnsChange/",
                                    "/api/dhns/dhcpValid/", "/api/dhns/dhcpValid/"};
  for (size_t i = 0; i < reqs.size(); ++i) {
    const std::string& r = reqs[i];
    // Each request must be a bare POST: Host localhost, an exact Content-Length, and no
    // Content-Type or Expect header.
    EXPECT_THAT(r, StartsWith("POST " + want_paths[i] + " HTTP/1.1\r\n"));
    EXPECT_THAT(r, HasSubstr("\r\nHost: localhost\r\n"));
    EXPECT_THAT(r, HasSubstr("\r\nContent-Length: " + std::to_string(want_bodies[i].size()) + "\r\n"));
    EXPECT_THAT(r, Not(HasSubstr("Content-Type")));
    EXPECT_THAT(r, Not(HasSubstr("Expect")));
    EXPECT_EQ(Body(r), want_bodies[i]);
  }
}

// A 2xx body is printed with one newline added, so "done\n" becomes "done\n\n" and an empty body
// gives "\n". Any other status drops the body and reports only its code.
TEST_F(HookTest, ReplyBodiesAndStatuses) {
  struct Case {
    int status;
    std::string body, want;
  } cases[] = {
      {200, "", "\n"},
      {200, "done\n", "done\n\n"},
      {200, std::string(100000, 'b'), std::string(100000, 'b') + "\n"},
      {500, "boom", "run command failed, err= status error code:500\n"},
      {501, "ServiceDisabled", "run command failed, err= status error code:501\n"},
  };
  for (const auto& c : cases) {
    RecordingServer srv(dir_.string(), c.status, c.body);
    EXPECT_EQ(RunLine({"uciChange", "--unix", srv.path()}), c.want) << c.status;
    // Binding a unix socket fails when its path exists, so the next server at the same path needs
    // the file gone.
    std::filesystem::remove(srv.path());
  }
  // dhcpValid reports its own failure and nothing more.
  RecordingServer srv(dir_.string(), 500, "");
  // dhcpValid's failure line has its own "dhcp err= " prefix and no "run command failed" line.
  EXPECT_EQ(RunLine({"dhcpValid", "--unix", srv.path()}), "dhcp err= status error code:500\n");
}

TEST_F(HookTest, IfaceEventCountsTheRawArguments) {
  RecordingServer srv(dir_.string(), 200, "OK");
  const std::vector<std::vector<std::string>> bad = {
      {"tessalune", "ifaceEvent", "wan"},
      {"tessalune", "ifaceEvent", "wan", "ifup", "extra"},
      {"tessalune", "ifaceEvent", "ifaceEvent", "wan"},
  };
  // Each of these lists has the wrong number of words after the command word, so each is refused
  // with "error input".
  for (const auto& raw : bad) {
    EXPECT_EQ(RunAction(RunIfaceEvent, raw, srv.path()), "run command failed, err= error input\n");
  }
  // Through the parser: a --unix flag adds to the count, in either form.
  EXPECT_EQ(RunLine({"ifaceEvent", "--unix", srv.path(), "wan", "ifup"}), "run command failed, err= error input\n");
  EXPECT_EQ(RunLine({"ifaceEvent", "wan", "ifup", "--unix=" + srv.path()}), "run command failed, err= error input\n");
  // No list reached the server, so the argument check comes before any request.
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(HookTest, NoServiceListening) {
  // No socket file exists, so the connection fails. Only the prefix is checked, because the
  // system's error text follows it.
  std::string out = RunLine({"uciChange", "--unix", (dir_ / "none.sock").string()});
  EXPECT_THAT(out, StartsWith("run command failed, err= "));
  // rfind with position 0 matches only at the start, so this is a starts-with check.
  EXPECT_EQ(RunLine({"dhcpValid", "--unix", (dir_ / "none.sock").string()}).rfind("dhcp err= ", 0), 0u);
}

}  // namespace
}  // namespace tl::cmd
