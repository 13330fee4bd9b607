// The server, router and JSON wrapper driven through real sockets.
#include "httpapi/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/temp_dir.h"
#include "fakes/core/fake_clock.h"
#include "core/no_wait.h"
#include "httpapi/json_api.h"
#include "httpapi/router.h"
#include "httpapi/session.h"
#include "json/record.h"
#include "unit/httpapi/raw_client.h"

namespace tl::httpapi {
namespace {

using namespace std::chrono_literals;
using tl::testing::RawConn;
using tl::testing::FakeClock;
using tl::testing::RawReply;

// The simulated router's `ubus` stand-in answers "session get" from the
// router fixture's session table; it is put first on PATH.
const std::string kLiveSid = "5d7e0c1f2a3b4c5d6e7f8091a2b3c4d5";

// A gate a handler waits on, so tests can hold a request in flight.
struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void Wait() {
    std::unique_lock lk(mu);
    ++waiting;
    cv.notify_all();
    cv.wait_for(lk, 10s, [&] { return open; });
  }
  void WaitForWaiters(int n) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 10s, [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

class Served {
 public:
  Served(const Router& r, ServerOptions o, Listener l)
      : addr_(l.addr()), srv_(r.AsHandler(), o, r.AsHeadCheck(), r.AsReadyHandler(), r.AsBodyGate()) {
    thread_ = std::jthread([this, l = std::move(l)]() mutable { (void)srv_.Serve(std::move(l)); });
  }
  ~Served() {
    srv_.Shutdown();
    thread_.join();
  }
  const std::string& addr() const { return addr_; }

 private:
  std::string addr_;
  Server srv_;
  std::jthread thread_;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "sim" / "ubus");
    std::filesystem::path standin = std::filesystem::path(TL_BINARY_DIR) / "tests/sandbox/bin/ubus";
    ASSERT_TRUE(std::filesystem::exists(standin)) << "the sandbox's stand-ins are built with the tests";
    std::filesystem::create_symlink(standin, dir_ / "bin" / "ubus");
    std::filesystem::copy_file(std::filesystem::path(TL_SOURCE_DIR) / "tests/sandbox/fixtures/router/sim/ubus/sessions.json",
                               dir_ / "sim" / "ubus" / "sessions.json");
    ::setenv("TL_SIM_DIR", (dir_ / "sim").c_str(), 1);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);

    PostJSON(router_, "/cgi-bin/luci/orvane/test/echo/", [](const Context&, Request& r) -> Result<json::Value> {
      return json::Value{{"body", r.body}};
    });
    GetJSON(router_, "/cgi-bin/luci/orvane/test/status/", [](const Context&, Request& r) -> Result<json::Value> {
      return json::Value{{"query", r.raw_query}};
    });
    router_.Handle("GET", "/throw/", [](Request&, Response&) { throw std::runtime_error("handler fault"); });
    router_.Handle("GET", "/slow/", [this](Request&, Response& w) {
      latch_.Wait();
      w.Write("slow done");
    });
    // Answers at once unless the body asks for a handler thread.
    router_.HandleReady("POST", "/ready/", [](Request& r, Response& w) {
      if (!MayWait(r.ctx) && r.body.starts_with("later")) return w.Defer();
      w.Write((MayWait(r.ctx) ? "handler thread: " : "at once: ") + r.body);
    });
    router_.Handle("GET", "/api/lcd/simple/", [](Request&, Response& w) {
      w.header().Set("Connection", "close");
      RespondJSON(200, json::Value{{"lcd", 1}}, w);
    });
    router_.Handle("GET", "/api/dhns/connect/", [](Request&, Response& w) {
      auto h = w.Hijack();
      if (!h) {
        w.Write("no hijack: " + h.error().text());
        return;
      }
      std::string out = "link:" + h->buffered;
      (void)!::write(h->fd.get(), out.data(), out.size());
      char c;
      (void)!::read(h->fd.get(), &c, 1);  // the link lives until the peer says so
    });
    ASSERT_TRUE(router_.Err());
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("TL_SIM_DIR");
  }
  // The argument lists the stand-in was called with.
  std::vector<std::vector<std::string>> UbusCalls() {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(dir_ / "sim" / "rec" / "calls.jsonl");
    for (std::string line; std::getline(in, line);) {
      calls.push_back(nlohmann::json::parse(line).at("argv").get<std::vector<std::string>>());
    }
    return calls;
  }

  std::unique_ptr<Served> StartTCP(ServerOptions o = {}) {
    o.keep_alive = false;
    auto l = Listener::TCP("127.0.0.1:0");
    EXPECT_TRUE(l) << (l ? "" : l.error().text());
    return std::make_unique<Served>(router_, o, std::move(*l));
  }
  std::unique_ptr<Served> StartUnix(ServerOptions o = {}) {
    o.keep_alive = true;
    o.allow_hijack = true;
    auto l = Listener::Unix((dir_ / "local.sock").string(), 0600);
    EXPECT_TRUE(l) << (l ? "" : l.error().text());
    return std::make_unique<Served>(router_, o, std::move(*l));
  }

  static std::string Post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  static std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
  }

  tl::testing::TempDir tmp_{"tl-http"};
  std::filesystem::path dir_ = tmp_.path();
  std::string old_path_;
  Router router_{std::make_shared<UbusSessionChecker>()};  // ask ubus, cache live answers
  Latch latch_;
};

TEST_F(ServerTest, SessionRefusalIsExactAndLiveSessionReachesTheHandler) {
  auto s = StartTCP();
  const std::string path = "/cgi-bin/luci/orvane/test/echo/";
  for (std::string hdr : {"", "X-Forwarded-Sid: \r\n", "X-Forwarded-Sid: unknownsid\r\n"}) {
    RawConn c(s->addr());
    auto r = c.RoundTrip(Post(path, R"({"a":1})", hdr));
    ASSERT_TRUE(r) << hdr;
    EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r->Header("content-type"), "application/json");
    EXPECT_EQ(r->body, "{\"success\":-1001}\n");
    // Keep-alives are off on TCP: one reply, then the server closes.
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(c.ClosedWithin(2s));
  }
  // The empty header never reached ubus; the unknown id did, in argv form.
  using Argv = std::vector<std::string>;
  EXPECT_EQ(UbusCalls(), std::vector<Argv>{Argv({"-S", "call", "session", "get", R"({"ubus_rpc_session":"unknownsid"})"})});
  RawConn c(s->addr());
  auto r = c.RoundTrip(Post(path, R"({"a":"<x>"})", "X-Forwarded-Sid: " + kLiveSid + "\r\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"body":"{\"a\":\"\u003cx\u003e\"}"})" "\n");
}

TEST_F(ServerTest, RouterAnswersOverTheWire) {
  auto s = StartTCP();
  struct Case {
    std::string req;
    int status;
    std::string header, value;
  } cases[] = {
      {Get("/cgi-bin/luci/orvane/test/echo/"), 405, "allow", "OPTIONS, POST"},
      {Get("/cgi-bin/luci/orvane/test/status?x=1"), 301, "location", "/cgi-bin/luci/orvane/test/status/?x=1"},
      {Get("/cgi-bin/luci/orvane/TEST/Status/"), 301, "location", "/cgi-bin/luci/orvane/test/status/"},
      {Post("/cgi-bin/luci/orvane/test/echo", "{}"), 308, "location", "/cgi-bin/luci/orvane/test/echo/"},
      {"OPTIONS /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\n\r\n", 200, "allow", "OPTIONS, POST"},
      {Get("/cgi-bin/luci/orvane/nothing/"), 404, "content-type", "text/plain; charset=utf-8"},
      {"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400, "connection", "close"},
      {"BROKEN\r\n\r\n", 400, "connection", "close"},
  };
  for (const auto& c : cases) {
    RawConn conn(s->addr());
    auto r = conn.RoundTrip(c.req);
    ASSERT_TRUE(r) << c.req;
    EXPECT_EQ(r->status, c.status) << c.req;
    EXPECT_EQ(r->Header(c.header), c.value) << c.req;
  }
}

TEST_F(ServerTest, OversizeBodyIsRefusedAndTheServerGoesOn) {
  auto s = StartTCP();
  {
    // Declared too large: refused before any of it is read.
    RawConn c(s->addr());
    c.Send("POST /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\nContent-Length: 8388609\r\n\r\n");
    c.Send(std::string(64 << 10, 'x'));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(c.ClosedWithin(3s));
  }
  {
    // Chunked, so the size shows only while reading.
    RawConn c(s->addr());
    c.Send("POST /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
           "X-Forwarded-Sid: " + kLiveSid + "\r\n\r\n");
    std::string chunk(1 << 20, 'y');
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    for (int i = 0; i < 9; ++i) {
      if (!c.Send(size + chunk + "\r\n")) break;
    }
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
  }
  {
    // At the cap it is read whole; Expect: 100-continue is answered first.
    RawConn c(s->addr());
    std::string body(8u << 20, 'z');
    c.Send("POST /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
           "X-Forwarded-Sid: " + kLiveSid + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n");
    auto cont = c.Read();
    ASSERT_TRUE(cont);
    EXPECT_EQ(cont->status_line, "HTTP/1.1 100 Continue");
    c.Send(body);
    auto r = c.Read(10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == "{\"body\":\"" + body + "\"}\n");
  }
}

// A trailer that never ends is cut where a header would be: the trailer
// counts against the header limit.
TEST_F(ServerTest, EndlessTrailerIsCutAtTheHeaderLimit) {
  auto s = StartUnix(ServerOptions{.max_header = 4096});
  RawConn c(s->addr());
  c.Send("POST /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
         "X-Forwarded-Sid: " + kLiveSid + "\r\n\r\n1\r\nx\r\n0\r\n");
  std::optional<RawReply> r;
  // The server stops reading at the limit; the client only has to send it.
  for (int i = 0; i < 64 && !r; ++i) {
    if (!c.Send("X-Trailer-" + std::to_string(i) + ": " + std::string(200, 'v') + "\r\n")) break;
    r = c.Read(50ms);
  }
  if (!r) r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  EXPECT_TRUE(c.ClosedWithin(3s));

  // A short trailer is read, the request served, the connection kept.
  RawConn ok(s->addr());
  auto good = ok.RoundTrip("POST /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
                           "X-Forwarded-Sid: " + kLiveSid + "\r\n\r\n2\r\nhi\r\n0\r\nX-T: 1\r\n\r\n");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->body, "{\"body\":\"hi\"}\n");
  EXPECT_TRUE(ok.RoundTrip(Get("/cgi-bin/luci/orvane/test/status/", "X-Forwarded-Sid: " + kLiveSid + "\r\n")));
}

// Only "chunked" alone frames a body; any other Transfer-Encoding is refused
// and the connection closed, so what follows is never read as a request.
TEST_F(ServerTest, TransferCodingOtherThanChunkedIsRefusedAndNothingAfterItIsParsed) {
  auto s = StartUnix();
  const std::string next = Get("/cgi-bin/luci/orvane/test/status/", "X-Forwarded-Sid: " + kLiveSid + "\r\n");
  struct Case {
    std::string codings;
    int status;
  } cases[] = {{"foo", 400}, {"chunked, foo", 400}, {"gzip, chunked", 501}, {"chunked, chunked", 400}, {"", 400}};
  for (const auto& c : cases) {
    RawConn conn(s->addr());
    conn.Send("POST /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: " + c.codings +
              "\r\nX-Forwarded-Sid: " + kLiveSid + "\r\n\r\n" + next);
    auto r = conn.Read();
    ASSERT_TRUE(r) << c.codings;
    EXPECT_EQ(r->status, c.status) << c.codings;
    EXPECT_EQ(r->Header("connection"), "close") << c.codings;
    EXPECT_TRUE(conn.ClosedWithin(3s)) << c.codings << ": " << conn.Pending();
  }
}

// Refused or answered without its body: the reply comes before any body
// byte is sent (no 100 Continue first), byte for byte the router's or the
// wrapper's, and the connection closes. A well-formed id is checked only
// once the body is in.
TEST_F(ServerTest, RequestDecidedFromItsHeadIsAnsweredWithoutReadingTheBody) {
  auto budget = std::make_shared<BodyBudget>();
  auto s = StartUnix(ServerOptions{.body_budget = budget});
  const std::string big = "Content-Length: " + std::to_string(8u << 20) + "\r\nExpect: 100-continue\r\n";
  struct Case {
    std::string req;
    int status;
    std::string body;
  } cases[] = {
      {"POST /nothing/ HTTP/1.1\r\nHost: t\r\n" + big + "\r\n", 404, "404 page not found\n"},
      {"PUT /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\n" + big + "\r\n", 405, "Method Not Allowed\n"},
      {"POST /cgi-bin/luci/orvane/test/echo HTTP/1.1\r\nHost: t\r\n" + big + "\r\n", 308, ""},
      {"POST /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\n" + big + "\r\n", 200, "{\"success\":-1001}\n"},
      {"POST /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\nX-Forwarded-Sid: not-an-id\r\n" + big + "\r\n", 200,
       "{\"success\":-1001}\n"},
  };
  for (const auto& c : cases) {
    RawConn conn(s->addr());
    conn.Send(c.req);
    auto r = conn.Read();
    ASSERT_TRUE(r) << c.req;
    EXPECT_EQ(r->status, c.status) << c.req;
    EXPECT_EQ(r->body, c.body) << c.req;
    EXPECT_EQ(r->Header("connection"), "close") << c.req;
    EXPECT_TRUE(conn.ClosedWithin(3s)) << c.req;
  }
  EXPECT_EQ(budget->peak(), 0u);
  EXPECT_EQ(UbusCalls().size(), 0u);

  // A well-formed id that is not live: the body is read, then ubus asked.
  RawConn conn(s->addr());
  conn.Send("POST /cgi-bin/luci/orvane/test/echo/ HTTP/1.1\r\nHost: t\r\nX-Forwarded-Sid: unknownsid\r\n"
            "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  auto cont = conn.Read();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  conn.Send("{}");
  auto r = conn.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"success\":-1001}\n");
  EXPECT_EQ(UbusCalls().size(), 1u);
}

// Many large bodies at once never hold more than the budget; every one that
// fits is served in turn, one larger than the whole budget gets 413 at once,
// and one that finds no room within the body time gets 503.
TEST_F(ServerTest, BodyBudgetBoundsTheBodiesHeldAtOnce) {
  constexpr size_t kBudget = 1u << 20;
  auto budget = std::make_shared<BodyBudget>(kBudget);
  router_.Handle("POST", "/size/", [](Request& r, Response& w) {
    std::this_thread::sleep_for(20ms);  // hold the body a while
    w.Write(std::to_string(r.body.size()));
  });
  router_.Handle("POST", "/hold/", [this](Request&, Response& w) {
    latch_.Wait();
    w.Write("held");
  });
  auto s = StartUnix(ServerOptions{.body_budget = budget});
  // Bodies that take room as they come in could all wait for each other;
  // bodies of most of the budget each must take turns.
  for (size_t body : {size_t{300u << 10}, size_t{700u << 10}}) {
    std::atomic<int> served{0};
    {
      std::vector<std::jthread> clients;
      for (int i = 0; i < 16; ++i) {
        clients.emplace_back([&] {
          RawConn c(s->addr());
          c.Send(Post("/size/", std::string(body, 'b')));
          auto r = c.Read(20s);
          if (r && r->status == 200 && r->body == std::to_string(body)) ++served;
        });
      }
    }
    EXPECT_EQ(served.load(), 16) << body;
    EXPECT_LE(budget->peak(), kBudget) << body;
    EXPECT_GE(budget->peak(), body) << body;
    EXPECT_EQ(budget->held(), 0u) << body;
  }

  RawConn over(s->addr());
  over.Send("POST /size/ HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(kBudget + 1) + "\r\n\r\n");
  auto r = over.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_TRUE(over.ClosedWithin(3s));

  // The whole budget held by a request whose handler waits: a body on
  // another server of the same budget finds no room within its body time.
  auto t = StartTCP(ServerOptions{.io_timeout = 500ms, .body_budget = budget});
  RawConn holder(s->addr());
  holder.Send(Post("/hold/", std::string(kBudget, 'h')));
  latch_.WaitForWaiters(1);
  EXPECT_EQ(budget->held(), kBudget);
  RawConn late(t->addr());
  auto busy = late.RoundTrip(Post("/size/", "x"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  latch_.Open();
  auto held = holder.Read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "held");
}

// A body takes room only for bytes it has received: peers that announce
// large bodies and send nothing (or stop half-way) stall no other body,
// and lose their connections after the body progress time, room and all.
TEST_F(ServerTest, SilentBodiesHoldNoRoomAndLoseTheirConnections) {
  constexpr size_t kBudget = 1u << 20, kShare = 256u << 10, kPromised = 700u << 10, kSent = 300u << 10;
  auto budget = std::make_shared<BodyBudget>(kBudget, kShare);
  router_.Handle("POST", "/size/", [](Request& r, Response& w) { w.Write(std::to_string(r.body.size())); });
  auto t = StartTCP(ServerOptions{.body_floor_window = 500ms, .body_budget = budget});
  auto u = StartUnix(ServerOptions{.body_floor_window = 500ms, .body_budget = budget, .own_share = true});
  const std::string announce = "POST /size/ HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(kPromised) + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConn>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(std::make_unique<RawConn>(i % 2 ? u->addr() : t->addr()));
    ASSERT_TRUE(silent.back()->Send(announce + (i == 0 ? std::string(kSent, 's') : "")));
  }
  std::this_thread::sleep_for(100ms);
  // Only the half-sent body holds room, within a growth step of what came.
  EXPECT_LE(budget->held(), 2 * kSent);

  for (const std::string& addr : {t->addr(), u->addr()}) {
    auto start = std::chrono::steady_clock::now();
    RawConn c(addr);
    auto r = c.RoundTrip(Post("/size/", std::string(200u << 10, 'b')));
    ASSERT_TRUE(r) << addr;
    EXPECT_EQ(r->body, std::to_string(200u << 10)) << addr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << addr;
  }
  for (auto& c : silent) EXPECT_TRUE(c->ClosedWithin(3s));
  // The room goes with the connection, just after its socket closed.
  for (int i = 0; i < 100 && budget->held() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(budget->held(), 0u);
}

// A large body is held only once its session is known live: a peer without
// one is answered with the route's refusal before any room is taken, and
// the connection closes; a live one is read as before. Small bodies go to
// the handler, which decides as always.
TEST_F(ServerTest, LargeBodiesTakeNoRoomUntilTheirSessionIsKnownLive) {
  constexpr size_t kBudget = 2u << 20;
  auto budget = std::make_shared<BodyBudget>(kBudget);
  auto s = StartTCP(ServerOptions{.body_budget = budget});
  const std::string path = "/cgi-bin/luci/orvane/test/echo/";
  const std::string large(512u << 10, 'a');
  for (std::string sid : {"", "unknownsid"}) {
    RawConn c(s->addr());
    // Half of the body goes with the head; the refusal comes without the rest.
    ASSERT_TRUE(c.Send(Post(path, large, sid.empty() ? "" : "X-Forwarded-Sid: " + sid + "\r\n")
                           .substr(0, 256u << 10)));
    auto r = c.Read();
    ASSERT_TRUE(r) << sid;
    EXPECT_EQ(r->body, "{\"success\":-1001}\n") << sid;
    EXPECT_TRUE(c.ClosedWithin(3s)) << sid;
  }
  EXPECT_EQ(budget->peak(), 0u);

  RawConn live(s->addr());
  auto r = live.RoundTrip(Post(path, large, "X-Forwarded-Sid: " + kLiveSid + "\r\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"body\":\"" + large + "\"}\n");
  EXPECT_GE(budget->peak(), large.size());
}

// A body must keep moving: below the floor in any window it loses its
// connection, whether it trickles from the start or after most of its
// bytes; one that stays above the floor is read however long it takes.
TEST_F(ServerTest, BodiesBelowTheProgressFloorLoseTheirConnections) {
  router_.Handle("POST", "/size/", [](Request& r, Response& w) { w.Write(std::to_string(r.body.size())); });
  constexpr size_t kFloor = 16u << 10;
  // The steady case sends five times the floor, so only a stall of a whole
  // window on a loaded machine could cut it.
  auto s = StartTCP(ServerOptions{.body_floor_bytes = kFloor, .body_floor_window = 1000ms});
  constexpr size_t kBody = 200u << 10;
  const std::string head = "POST /size/ HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  struct Case {
    const char* name;
    size_t burst;  // sent with the head
    size_t step;   // then this much every 100 ms
    bool cut;
  } cases[] = {
      {"trickle", 0, 1, true},
      {"most, then a trickle", kBody - 1000, 1, true},
      {"steady, above the floor", 0, 8u << 10, false},
  };
  for (const Case& c : cases) {
    RawConn conn(s->addr());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn.Send(head + std::string(c.burst, 'b'))) << c.name;
    size_t sent = c.burst;
    bool closed = false;
    while (sent < kBody && std::chrono::steady_clock::now() - start < 5s) {
      std::this_thread::sleep_for(100ms);
      size_t n = std::min(c.step, kBody - sent);
      if (!conn.Send(std::string(n, 'b')) || conn.ClosedWithin(0ms)) {
        closed = true;
        break;
      }
      sent += n;
    }
    auto took = std::chrono::steady_clock::now() - start;
    if (c.cut) {
      EXPECT_TRUE(closed || conn.ClosedWithin(2s)) << c.name;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name;
      EXPECT_GE(took, 800ms) << c.name;  // a window's credit first
    } else {
      auto r = conn.Read();
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->body, std::to_string(kBody)) << c.name;
      EXPECT_GT(took, 2s) << c.name;  // several windows long
    }
  }
}

// Heads longer than the base take their room from the buffer budget: with
// it spent, a further long head is refused with 503, an ordinary request
// is still served, and the room comes back when the long heads go.
TEST_F(ServerTest, LongHeadsShareTheBufferBudget) {
  auto s = StartTCP(ServerOptions{.buffer_budget = 64u << 10});
  const std::string start = "GET /cgi-bin/luci/orvane/test/status/ HTTP/1.1\r\nHost: t\r\nX-Long: ";
  std::vector<std::unique_ptr<RawConn>> long_heads;
  for (int i = 0; i < 2; ++i) {
    long_heads.push_back(std::make_unique<RawConn>(s->addr()));
    ASSERT_TRUE(long_heads.back()->Send(start + std::string(30'000, 'h')));
  }
  std::this_thread::sleep_for(200ms);
  RawConn refused(s->addr());
  ASSERT_TRUE(refused.Send(start + std::string(30'000, 'h')));
  auto r = refused.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);

  RawConn plain(s->addr());
  auto ok = plain.RoundTrip(Get("/cgi-bin/luci/orvane/test/status/?q=1", "X-Forwarded-Sid: " + kLiveSid + "\r\n"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "{\"query\":\"q=1\"}\n");

  long_heads.clear();
  std::this_thread::sleep_for(200ms);
  RawConn again(s->addr());
  auto full = again.RoundTrip(start + std::string(30'000, 'h') + "\r\nX-Forwarded-Sid: " + kLiveSid + "\r\n\r\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);
}

// Network peers never take the own processes' share: with the peers' part
// held, a peer's body waits (503 at the body time) while one on the unix
// socket is served; a peer's body larger than its part is refused at once.
TEST_F(ServerTest, PeersNeverTakeTheOwnShare) {
  constexpr size_t kBudget = 1u << 20, kShare = 256u << 10;
  auto budget = std::make_shared<BodyBudget>(kBudget, kShare);
  router_.Handle("POST", "/size/", [](Request& r, Response& w) { w.Write(std::to_string(r.body.size())); });
  router_.Handle("POST", "/hold/", [this](Request&, Response& w) {
    latch_.Wait();
    w.Write("held");
  });
  auto t = StartTCP(ServerOptions{.io_timeout = 500ms, .body_budget = budget});
  auto u = StartUnix(ServerOptions{.body_budget = budget, .own_share = true});

  RawConn over(t->addr());
  auto big = over.RoundTrip("POST /size/ HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                            std::to_string(kBudget - kShare + 1) + "\r\n\r\n");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);

  RawConn holder(t->addr());
  holder.Send(Post("/hold/", std::string(kBudget - kShare, 'h')));
  latch_.WaitForWaiters(1);
  EXPECT_EQ(budget->held(), kBudget - kShare);
  RawConn late(t->addr());
  auto busy = late.RoundTrip(Post("/size/", "x"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  RawConn own(u->addr());
  auto served = own.RoundTrip(Post("/size/", std::string(kShare, 'o')));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, std::to_string(kShare));
  latch_.Open();
  auto held = holder.Read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "held");
}

TEST_F(ServerTest, HandlerThatThrowsClosesOnlyItsConnection) {
  auto s = StartTCP();
  RawConn slow(s->addr());
  slow.Send(Get("/slow/"));
  latch_.WaitForWaiters(1);

  RawConn bad(s->addr());
  bad.Send(Get("/throw/"));
  EXPECT_TRUE(bad.ClosedWithin(3s));

  latch_.Open();
  auto r = slow.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slow done");
  RawConn after(s->addr());
  auto r2 = after.RoundTrip(Get("/cgi-bin/luci/orvane/nothing/"));
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 404);
}

TEST_F(ServerTest, UnixSocketKeepsConnectionsAliveAndHonoursConnectionClose) {
  auto s = StartUnix();
  struct stat st {};
  ASSERT_EQ(::stat(s->addr().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RawConn c(s->addr());
  // Refused by the wrapper once the body is in (a well-formed id that is not
  // live): the body bytes must not be taken for the next request.
  std::string body = "GET /api/lcd/simple/ HTTP/1.1\r\n\r\n";
  auto r1 = c.RoundTrip(Post("/cgi-bin/luci/orvane/test/echo/", body, "X-Forwarded-Sid: unknownsid\r\n"));
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->body, "{\"success\":-1001}\n");
  EXPECT_NE(r1->Header("connection"), "close");
  auto r2 = c.RoundTrip(Get("/cgi-bin/luci/orvane/nothing/"));
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 404);
  // Two pipelined requests are answered in order.
  c.Send(Get("/cgi-bin/luci/orvane/a/") + Get("/cgi-bin/luci/orvane/b/"));
  auto p1 = c.Read(), p2 = c.Read();
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->status, 404);
  EXPECT_EQ(p2->status, 404);
  // The display-feed style reply asks to close.
  auto r3 = c.RoundTrip(Get("/api/lcd/simple/"));
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->body, "{\"lcd\":1}\n");
  EXPECT_EQ(r3->Header("connection"), "close");
  EXPECT_TRUE(c.ClosedWithin(2s));
}

TEST_F(ServerTest, ReadyRepliesComeAtOnceAndDeferredOnesFromAHandlerThread) {
  auto tcp = StartTCP();
  for (std::string body : {"now", "later"}) {
    RawConn c(tcp->addr());
    auto r = c.RoundTrip(Post("/ready/", body));
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->body, (body == "now" ? "at once: " : "handler thread: ") + body);
    EXPECT_TRUE(c.ClosedWithin(2s));
  }
  // Kept alive: both ways in turn on one connection, pipelined too; a
  // deferred request keeps its body and its place.
  auto local = StartUnix();
  RawConn c(local->addr());
  c.Send(Post("/ready/", "later 1") + Post("/ready/", "now 2") + Post("/ready/", "later 3"));
  for (std::string want : {"handler thread: later 1", "at once: now 2", "handler thread: later 3"}) {
    auto r = c.Read();
    ASSERT_TRUE(r) << want;
    EXPECT_EQ(r->body, want);
  }
  auto r = c.RoundTrip(Get("/api/lcd/simple/"));  // other routes never try at once
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"lcd\":1}\n");
}

TEST_F(ServerTest, HijackHandsOverTheSocketAndTheBytesAlreadyRead) {
  auto u = StartUnix();
  RawConn c(u->addr());
  c.Send(Get("/api/dhns/connect/") + "FRAME-BYTES");
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (c.Pending().size() < std::string("link:FRAME-BYTES").size() && std::chrono::steady_clock::now() < deadline) {
    c.ClosedWithin(50ms);
  }
  // The bytes read with the header went to the new owner, and the server
  // wrote nothing of its own.
  EXPECT_EQ(c.Pending(), "link:FRAME-BYTES");
  c.Send("x");

  auto t = StartTCP();
  RawConn tc(t->addr());
  auto r = tc.RoundTrip(Get("/api/dhns/connect/"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "no hijack: connection cannot be hijacked");
}

TEST_F(ServerTest, HeaderTimeoutDropsSilentClients) {
  ServerOptions o;
  o.header_timeout = 200ms;
  auto s = StartUnix(o);
  RawConn idle(s->addr());
  RawConn partial(s->addr());
  partial.Send("GET /cgi-bin/luci/orvane/test/status/ HTTP/1.1\r\nHost:");
  EXPECT_TRUE(idle.ClosedWithin(3s));
  EXPECT_TRUE(partial.ClosedWithin(3s));
}

// Connections handed in (as the namespace client's reverse connections
// are): a kept connection may idle past the header time-out, a started
// header may not.
TEST_F(ServerTest, HandedConnectionsWaitIdleWithoutLimit) {
  struct AcceptSource : ConnSource {
    int fd;
    Result<UniqueFd> Accept() override {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return Fail("closed");
      return UniqueFd(c);
    }
  };
  auto l = Listener::Unix((dir_ / "handed.sock").string());
  ASSERT_TRUE(l);
  AcceptSource src;
  src.fd = l->fd();
  ServerOptions o;
  o.header_timeout = 200ms;
  o.idle_limit = false;
  Server srv(router_.AsHandler(), o);
  std::jthread serving([&] { (void)srv.Serve(src); });

  RawConn idle(l->addr());
  RawConn partial(l->addr());
  partial.Send("GET /cgi-bin/luci/orvane/test/status/ HTTP/1.1\r\nHost:");
  EXPECT_TRUE(partial.ClosedWithin(3s));
  EXPECT_FALSE(idle.ClosedWithin(300ms));
  for (int i = 0; i < 2; ++i) {
    auto r = idle.RoundTrip(Get("/cgi-bin/luci/orvane/test/status/"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(idle.ClosedWithin(300ms));
  }
  ::shutdown(l->fd(), SHUT_RDWR);  // the source's Accept fails
  srv.Shutdown();
}

TEST_F(ServerTest, ConnectionBoundMakesNewConnectionsWait) {
  ServerOptions o;
  o.max_connections = 2;
  auto s = StartUnix(o);
  auto a = std::make_unique<RawConn>(s->addr());
  RawConn b(s->addr());
  ASSERT_TRUE(a->RoundTrip(Get("/x/")));
  ASSERT_TRUE(b.RoundTrip(Get("/x/")));
  RawConn third(s->addr());  // sits in the backlog
  third.Send(Get("/x/"));
  EXPECT_FALSE(third.Read(300ms));
  a.reset();
  auto r = third.Read(3s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(ServerTest, ThousandSlowClientsDoNotDelayAFastRequest) {
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < 4096) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  ASSERT_GE(rl.rlim_cur, 2100u) << "not enough descriptors for the test";
  auto s = StartTCP();
  std::vector<std::unique_ptr<RawConn>> slow;
  for (int i = 0; i < 1000; ++i) {
    slow.push_back(std::make_unique<RawConn>(s->addr()));
    ASSERT_TRUE(slow.back()->ok());
    slow.back()->Send("GET /cgi-bin/luci/orvane/test/status/ HTTP/1.1\r\nHo");
  }
  auto start = std::chrono::steady_clock::now();
  RawConn fast(s->addr());
  auto r = fast.RoundTrip(Get("/cgi-bin/luci/orvane/test/status/?q", "X-Forwarded-Sid: " + kLiveSid + "\r\n"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"query\":\"q\"}\n");
  EXPECT_LT(took, 1s);
}

size_t ThreadsNow() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A burst that finds its session answer fresh enough is answered on the I/O
// threads (one background re-check); after a quiet gap the answer has run
// out, the burst goes to the handler threads, asks once, and starts no more
// of them than the bound, not one per request.
TEST_F(ServerTest, BurstAfterAQuietGapAsksOnceWithinTheHandlerBound) {
  FakeClock clock;
  std::atomic<int> asks{0};
  Router router(std::make_shared<UbusSessionChecker>(
      5s,
      [&](const Context&, std::string_view) -> Status {
        ++asks;
        std::this_thread::sleep_for(100ms);
        return Ok();
      },
      clock.clock()));
  router.HandleReady("GET", "/who/", [&router](Request& r, Response& w) {
    SessionChecker& sessions = *router.Sessions();
    std::optional<bool> live =
        MayWait(r.ctx) ? std::optional<bool>(HasLiveSession(sessions, r)) : KnownLiveSession(sessions, r);
    if (!live) return w.Defer();
    w.Write(*live ? "live" : "dead");
  });
  constexpr size_t kCore = 2, kBound = 6, kBurst = 200;
  auto l = Listener::TCP("127.0.0.1:0");
  ASSERT_TRUE(l) << l.error().text();
  auto s = std::make_unique<Served>(
      router, ServerOptions{.keep_alive = false, .handler_core_threads = kCore, .handler_max_threads = kBound},
      std::move(*l));
  const std::string req = Get("/who/", "X-Forwarded-Sid: " + kLiveSid + "\r\n");
  auto burst = [&](size_t n) {
    std::vector<std::unique_ptr<RawConn>> conns;
    for (size_t i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<RawConn>(s->addr()));
      conns.back()->Send(req);
    }
    size_t live = 0;
    for (auto& c : conns) {
      auto r = c->Read(10s);
      if (r && r->body == "live") ++live;
    }
    return live;
  };
  ASSERT_EQ(burst(1), 1u);  // asked from the one handler thread it started
  EXPECT_EQ(asks.load(), 1);
  const size_t after_one = ThreadsNow();

  clock.Advance(4500ms);  // in the answer's last fifth
  EXPECT_EQ(burst(kBurst), kBurst);
  std::this_thread::sleep_for(300ms);  // the re-check lands
  EXPECT_EQ(asks.load(), 2);
  EXPECT_LE(ThreadsNow(), after_one);  // no handler thread more

  clock.Advance(6s);  // a quiet gap: the answer ran out
  EXPECT_EQ(burst(kBurst), kBurst);
  EXPECT_EQ(asks.load(), 3);
  const size_t handlers = ThreadsNow() - (after_one - 1);
  std::printf("handler threads after a burst of %zu after a quiet gap: %zu\n", kBurst, handlers);
  EXPECT_LE(handlers, kBound);
}

TEST(Listener, ErrorsNameTheAddressAndTheStep) {
  auto a = Listener::TCP("127.0.0.1:0");
  ASSERT_TRUE(a);
  auto b = Listener::TCP(a->addr());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "listen tcp " + a->addr() + ": bind: address already in use");
  EXPECT_EQ(Listener::TCP("nocolon").error().text(), "listen tcp nocolon: address nocolon: missing port in address");
  EXPECT_EQ(Listener::TCP("127.0.0.1:99999").error().text(), "listen tcp 127.0.0.1:99999: address 99999: invalid port");

  tl::testing::TempDir tmp("tl-listen");
  std::filesystem::path dir = tmp.path();
  std::string path = (dir / "s.sock").string();
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fclose(f);
  }
  auto u = Listener::Unix(path, 0600);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().text(), "listen unix " + path + ": link: file exists");
  // Nothing of the attempt is left behind, and the file is untouched.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

}  // namespace
}  // namespace tl::httpapi
