#include "dhns/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "link_fixture.h"
#include "net/dial.h"

namespace tl::dhns {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::LinkFixture;
using Batches = std::vector<std::vector<std::string>>;

// The namespace client against the fixture's link, with its commands and its
// network check recorded instead of run.
class ClientTest : public ::testing::Test {
 protected:
  void Start(std::chrono::milliseconds reconnect = 100ms) {
    DhnsClientOptions o;
    o.unix_socket = f.sock;
    o.batch_run = [this](const Context&, const std::vector<std::string>& cmds, unsigned timeout) -> Status {
      std::lock_guard lk(mu);
      EXPECT_EQ(timeout, 5u);
      batches.push_back(cmds);
      return fail_batch ? Status(Fail("exit status 2")) : Ok();
    };
    o.network_ok = [this] { return net_ok.load(); };
    o.forwards = {};
    o.reconnect_delay = reconnect;
    o.log = &client_log;
    client = NewDhnsClient(std::move(o));
    ASSERT_TRUE(Eventually([&] { return f.out->Count("new dhns connect in") == 1; }));
  }
  void TearDown() override { client.reset(); }

  Result<net::HttpResponse> PostStatic(const std::string& body) {
    return f.link->Client().Post(Context::WithTimeout(Context::Background(), 20s),
                                 "http://localhost/api/dhns/static/", body, "application/json");
  }
  Batches TakeBatches() {
    std::lock_guard lk(mu);
    return std::exchange(batches, {});
  }

  LinkFixture f;
  std::shared_ptr<testing::CaptureWriter> client_out = std::make_shared<testing::CaptureWriter>();
  logger::PlainLogger client_log{client_out};
  std::mutex mu;
  Batches batches;
  bool fail_batch = false;
  std::atomic<bool> net_ok{true};
  std::unique_ptr<DhnsClient> client;
};

TEST_F(ClientTest, StaticAddressCommandsAndCheck) {
  Start();
  struct Case {
    std::string body;
    bool net_ok;
    std::string reply;
    Batches commands;
  };
  const std::string up = "ip link set dheth1 up", flush = "ip addr flush dev dheth1";
  const Case cases[] = {
      {R"({"ip":"192.168.100.1","mask":"255.255.255.0"})", true, "OK",
       {{up, flush, "ip addr add 192.168.100.1/24 dev dheth1"}}},
      // A mask with holes gives prefix 0; the IPv4-mapped forms count as IPv4.
      {R"({"ip":"::ffff:10.0.0.9","mask":"255.0.255.0","gateway":"10.0.0.1"})", true, "OK",
       {{up, flush, "ip addr add 10.0.0.9/0 dev dheth1", "ip route add default via 10.0.0.1"}}},
      {R"({"ip":"10.0.0.9","mask":"::ffff:255.255.254.0"})", true, "OK", {{up, flush, "ip addr add 10.0.0.9/23 dev dheth1"}}},
      // Only tried: no flush, the check, then the address goes again.
      {R"({"ip":"192.168.1.50","mask":"255.255.255.0","gateway":"192.168.1.1","networkCheck":true})", true, "OK",
       {{up, "ip addr add 192.168.1.50/24 dev dheth1", "ip route add default via 192.168.1.1"},
        {"ip addr del 192.168.1.50/24 dev dheth1"}}},
      {R"({"ip":"192.168.1.50","mask":"255.255.255.0","networkCheck":true})", false, "FAILED",
       {{up, "ip addr add 192.168.1.50/24 dev dheth1"}, {"ip addr del 192.168.1.50/24 dev dheth1"}}},
  };
  for (const Case& c : cases) {
    net_ok = c.net_ok;
    Result<net::HttpResponse> r = PostStatic(c.body);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->status, 200) << c.body;
    EXPECT_EQ(r->body, c.reply) << c.body;
    EXPECT_EQ(TakeBatches(), c.commands) << c.body;
  }

  // Refused before any command: masks as prefix lengths or IPv6, bad
  // addresses, bad JSON.
  for (const std::string body : {R"({"ip":"192.168.1.5","mask":"24"})", R"({"ip":"192.168.1.5","mask":"ffff:ffff::"})",
                                 R"({"ip":"fd00::5","mask":"255.255.255.0"})", R"({"ip":"192.168.1.5;reboot","mask":"255.255.255.0"})",
                                 R"({"ip":"192.168.1.5","mask":"255.255.255.0","gateway":"gw"})", "{"}) {
    Result<net::HttpResponse> r = PostStatic(body);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 400) << body;
    EXPECT_EQ(r->HeaderValue("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(PostStatic("{")->body, "unexpected end of JSON input\n");
  EXPECT_TRUE(TakeBatches().empty());

  fail_batch = true;
  Result<net::HttpResponse> r = PostStatic(R"({"ip":"192.168.100.1","mask":"255.255.255.0"})");
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "exit status 2\n");
}

TEST_F(ClientTest, AliveOverAnIdleReverseConnectionWhileControlIsDown) {
  Start(/*reconnect=*/60s);  // stays down once cut
  const ConnHttpClient& http = f.link->Client();
  Result<net::HttpResponse> r = http.Get(Context::Background(), "http://localhost/api/dhns/alive/");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "OK");
  EXPECT_EQ(http.IdleConnections(), 1u);
  // Other methods and paths get the router's refusals.
  EXPECT_EQ(http.Get(Context::Background(), "http://localhost/api/dhns/static/")->status, 405);
  EXPECT_EQ(http.Get(Context::Background(), "http://localhost/api/dhns/nothing/")->status, 404);

  f.CutControl();
  ASSERT_TRUE(Eventually([&] { return client_out->Count("dhns closed") == 1; }));
  EXPECT_EQ(client_out->Count("dhns client readMessage failed, err= EOF"), 1u);
  // Served by the kept connection: a new one would need the control link
  // and could not arrive within the deadline.
  r = http.Get(Context::WithTimeout(Context::Background(), 3s), "http://localhost/api/dhns/alive/");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->body, "OK");
}

TEST_F(ClientTest, ReconnectsAfterTheControlConnectionEnds) {
  Start(/*reconnect=*/100ms);
  f.CutControl();
  EXPECT_TRUE(Eventually([&] { return f.out->Count("new dhns connect in") == 2; }));
}

// A client on its own: no forwards, quick retries, lines captured.
DhnsClientOptions AloneOptions(const std::string& sock, logger::PlainLogger& log) {
  DhnsClientOptions o;
  o.unix_socket = sock;
  o.forwards = {};
  o.reconnect_delay = 50ms;
  o.log = &log;
  return o;
}

TEST(DhnsClientAlone, RetriesWhileTheServiceAnswersPlainHttp) {
  // A service with the link switched off answers the head with a reply; its
  // first bytes read as an oversized frame.
  tl::testing::TempDir dir("tl-dhns");
  httpapi::Router router;
  router.Handle("GET", std::string(kConnectPath), [](httpapi::Request&, httpapi::Response& w) {
    httpapi::WriteError(w, "ServiceDisabled", 501);
  });
  httpapi::Server server(router.AsHandler(), httpapi::ServerOptions{.keep_alive = true, .allow_hijack = true});
  auto l = httpapi::Listener::Unix(dir.file("s"));
  ASSERT_TRUE(l.has_value());
  std::jthread serving([&] { (void)server.Serve(std::move(*l)); });
  auto out = std::make_shared<testing::CaptureWriter>();
  logger::PlainLogger log(out);
  {
    auto client = NewDhnsClient(AloneOptions(dir.file("s"), log));
    EXPECT_TRUE(Eventually([&] { return out->Count("dhns client readMessage failed, err= size to max") >= 2; }));
  }
  server.Shutdown();
  // And without any service: the dial fails and is retried.
  auto out2 = std::make_shared<testing::CaptureWriter>();
  logger::PlainLogger log2(out2);
  auto client = NewDhnsClient(AloneOptions(dir.file("missing"), log2));
  EXPECT_TRUE(Eventually([&] { return out2->Count("connect dhns failed, err= dial unix") >= 2; }));
  EXPECT_TRUE(client->Close().has_value());
  EXPECT_TRUE(client->Close().has_value());  // later calls do nothing
}

TEST(DhnsClientAlone, PingsAfterAnIntervalAndSkipsBadRequests) {
  // A bare listener in the service's place, to see the control connection's
  // bytes as sent.
  tl::testing::TempDir dir("tl-dhns");
  auto l = httpapi::Listener::Unix(dir.file("s"));
  ASSERT_TRUE(l.has_value());
  auto out = std::make_shared<testing::CaptureWriter>();
  logger::PlainLogger log(out);
  DhnsClientOptions o = AloneOptions(dir.file("s"), log);
  o.ping_interval = 400ms;
  auto client = NewDhnsClient(std::move(o));
  net::FdStream ctl{UniqueFd(::accept(l->fd(), nullptr, nullptr))};
  ctl.SetReadDeadline(std::chrono::steady_clock::now() + 10s);
  std::string head;
  std::array<char, 1> c;
  while (!head.ends_with("\r\n\r\n") && ctl.Read(c)) head += c[0];
  const auto connected = std::chrono::steady_clock::now();
  EXPECT_TRUE(head.starts_with("GET /api/dhns/connect/ HTTP/1.1\r\n")) << head;

  // Not at once: one interval after the connection was made.
  EXPECT_EQ(testing::ReadFrame(ctl), (std::pair<uint16_t, std::string>{kMsgPing, R"({"msg":"ping"})"}));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, 350ms);

  // A request whose body is not the record is logged and skipped; the link
  // stays up and the pings go on.
  ASSERT_TRUE(net::WriteMessage(ctl, kMsgNewConn, json::Value::array()));
  EXPECT_EQ(testing::ReadFrame(ctl).first, kMsgPing);
  EXPECT_EQ(out->Count("unmarshal err= "), 1u) << out->text();
  EXPECT_EQ(out->Count("dhns closed"), 0u);
}

// A TCP echo service on loopback standing in for the router's SSH or web
// interface.
class Echo {
 public:
  Echo() {
    auto l = httpapi::Listener::TCP("127.0.0.1:0");
    addr_ = l->addr();
    fd_ = UniqueFd(l->Release());
    loop_ = std::jthread([this] {
      for (;;) {
        UniqueFd c(::accept(fd_.get(), nullptr, nullptr));
        if (!c) return;
        std::array<char, 4096> buf;
        for (;;) {
          ssize_t n = ::read(c.get(), buf.data(), buf.size());
          if (n <= 0 || ::write(c.get(), buf.data(), static_cast<size_t>(n)) != n) break;
        }
      }
    });
  }
  ~Echo() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    loop_ = {};
  }
  const std::string& addr() const { return addr_; }

 private:
  std::string addr_;
  UniqueFd fd_;
  std::jthread loop_;
};

TEST(DhnsForward, TargetDecisionAndEarlyBytes) {
  LinkFixture f;
  Echo echo;
  std::mutex mu;
  std::vector<std::string> dialed;
  f.forward_dial = [&](const std::string& target) {
    std::lock_guard lk(mu);
    dialed.push_back(target);
    return net::DialTCP(echo.addr(), 2s);
  };
  for (const std::string target : {"127.0.0.1:22", "127.0.0.1:80", "127.0.0.2:80"}) {
    Result<Conn> c = DialUnix(f.sock);
    ASSERT_TRUE(c.has_value());
    (*c)->SetReadDeadline(std::chrono::steady_clock::now() + 5s);
    // The first bytes travel with the head; they must come out first.
    ASSERT_TRUE((*c)->Write(ConnectHead(kForwardPath, kTargetAddrHeader, target) + "first"));
    std::string got(5, '\0');
    ASSERT_TRUE(net::ReadFull(**c, got)) << target;
    EXPECT_EQ(got, "first");
    ASSERT_TRUE((*c)->Write(std::string_view("second")));
    got.assign(6, '\0');
    ASSERT_TRUE(net::ReadFull(**c, got));
    EXPECT_EQ(got, "second");
  }
  EXPECT_EQ(dialed, (std::vector<std::string>{"127.0.0.1:22", "127.0.0.1:80", "127.0.0.2:80"}));

  for (const std::string target : {":8080", ":0", "10.0.0.1:80", "", "127.0.0.1:080", "127.0.0.1:8080", "127.0.0.1:+80",
                                   "127.0.0.1:22x", "localhost:80", "[::1]:80", "127.1:80", "127.000.0.1:80"}) {
    Conn c = f.Connect(kForwardPath, kTargetAddrHeader, target);
    std::string reply = testing::ReadAll(*c);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << target << ": " << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << target;
    EXPECT_TRUE(reply.ends_with("\r\n\r\ntarget addr error\n")) << target;
  }
  EXPECT_EQ(dialed.size(), 3u);
}

TEST(DhnsNetworkCheck, EitherServerAnswering) {
  Echo dns;
  auto closed = [] {
    auto l = httpapi::Listener::TCP("127.0.0.1:0");
    return l->addr();  // closed again at once: nothing listens there
  };
  const std::string dead = closed();
  EXPECT_TRUE(IsNetworkOK(dns.addr(), dead, 1s));
  EXPECT_TRUE(IsNetworkOK(dead, dns.addr(), 1s));
  EXPECT_FALSE(IsNetworkOK(dead, dead, 1s));
}

}  // namespace
}  // namespace tl::dhns
