/*
 * Checks HttpClient against TestServer, which answers from canned replies in the order given and
 * records each raw request. It covers status, headers and body, POST over a Unix socket, and
 * time-outs from the client option, a cancelled context and a context deadline. It also covers
 * redirects followed only on request, per-request body limits, and refusal of other schemes and of
 * header values with CR LF. GetDDNSIP is checked with its echo host read from a settings file.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/public_ip.h"
#include "net/settings.h"
#include "net/stream.h"
#include "unit/exec/standins.h"
#include "unit/net/test_server.h"

namespace tl::net {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;
using Steady = std::chrono::steady_clock;

// The reply sends X-Thing and the lookup uses x-thing, so header names match regardless of case;
// the request line keeps the path and query as given.
TEST(HttpClient, StatusHeadersAndBody) {
  TestServer srv;
  srv.Reply(TestServer::Response(404, "nope", "X-Thing: 7\r\n"));
  HttpClient client({.timeout = 5s});
  auto r = client.Get(Context::Background(), "http://" + srv.hostport() + "/a?b=c");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "nope");
  EXPECT_EQ(r->HeaderValue("x-thing"), "7");
  ASSERT_EQ(srv.Requests().size(), 1u);
  EXPECT_EQ(srv.Requests()[0].rfind("GET /a?b=c HTTP/1.1\r\n", 0), 0u);
}

// The connection goes to the socket path while the URL still gives the request target and the Host
// header.
TEST(HttpClient, PostOverUnixSocketWithoutContentType) {
  exec::testing::StandIns dir;
  std::string sock = (dir.dir() / "local.sock").string();
  TestServer srv(sock);
  srv.Reply(TestServer::Response(200, R"({"success":0})"));
  HttpClient client({.timeout = 5s, .unix_socket = sock});
  HttpRequest req;
  req.method = "POST";
  req.url = "http://localhost/api/dhns/dhnsChange/";
  req.body = R"({"action":"uciChange","params":null})";
  req.headers = {{"Content-Type", ""}};
  auto r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"success":0})");
  std::string got = srv.Requests().at(0);
  EXPECT_EQ(got.rfind("POST /api/dhns/dhnsChange/ HTTP/1.1\r\nHost: localhost\r\n", 0), 0u) << got;
  // A Content-Type listed with an empty value leads to no Content-Type line at all.
  EXPECT_EQ(got.find("Content-Type"), std::string::npos) << got;
  // 36 is the byte length of the JSON body.
  EXPECT_NE(got.find("Content-Length: 36\r\n"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\n" + req.body)) << got;
}

// A server that never answers is cut off in three ways: the client's own 300 ms time-out, a
// context cancelled from another thread, and a context deadline shorter than the default client's
// time-out. The 2 s and 3 s bounds only check that the wait did not run on.
TEST(HttpClient, TimeOutAndCancel) {
  TestServer srv;  // never answers
  HttpClient client({.timeout = 300ms});
  auto t0 = Steady::now();
  auto r = client.Get(Context::Background(), "http://" + srv.hostport() + "/");
  ASSERT_FALSE(r);
  EXPECT_EQ(StreamErrorKind(r.error()), StreamDetail::Kind::kTimeout) << r.error().text();
  EXPECT_LT(Steady::now() - t0, 2s);

  HttpClient patient;
  Context ctx = Context::WithCancel(Context::Background());
  // The jthread joins when it goes out of scope, so the cancelling thread has finished before the
  // test returns.
  std::jthread cancel([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  t0 = Steady::now();
  r = patient.Get(ctx, "http://" + srv.hostport() + "/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().ends_with("context canceled")) << r.error().text();
  EXPECT_LT(Steady::now() - t0, 3s);

  // The context's deadline shortens the client's time-out.
  Context short_ctx = Context::WithTimeout(Context::Background(), 200ms);
  r = patient.Get(short_ctx, "http://" + srv.hostport() + "/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().ends_with("context deadline exceeded")) << r.error().text();
}

// Replies are used in order. The plain client stops at the first 302, and the follower takes the
// second 302 and then the 10000-byte body. The last reply serves the limited request, whose body
// is cut to 4096 bytes without an error.
TEST(HttpClient, RedirectsOnlyWhenAskedAndBodyLimit) {
  TestServer srv;
  std::string to = "Location: http://" + srv.hostport() + "/next\r\n";
  srv.Reply(TestServer::Response(302, "", to));
  srv.Reply(TestServer::Response(302, "", to));
  srv.Reply(TestServer::Response(200, std::string(10000, 'x')));
  srv.Reply(TestServer::Response(200, std::string(10000, 'y')));
  HttpClient client({.timeout = 5s});
  auto r = client.Get(Context::Background(), "http://" + srv.hostport() + "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  HttpClient follower({.timeout = 5s, .follow_redirects = true});
  r = follower.Get(Context::Background(), "http://" + srv.hostport() + "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 10000u);

  HttpRequest limited;
  limited.url = "http://" + srv.hostport() + "/";
  limited.body_limit = 4096;
  r = client.Do(Context::Background(), limited);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, std::string(4096, 'y'));
}

TEST(HttpClient, RefusesOtherSchemesAndBadHeaders) {
  HttpClient client({.timeout = 1s});
  EXPECT_FALSE(client.Get(Context::Background(), "file:///etc/passwd"));
  HttpRequest req;
  req.url = "http://127.0.0.1:1/";
  // The expected error names the header, not the closed port, so the header is checked first.
  req.headers = {{"X-A", "b\r\nX-Injected: 1"}};
  auto r = client.Do(Context::Background(), req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("invalid header"), std::string::npos);
}

// Only a 200 reply whose trimmed text is an address counts, and leading blanks and trailing line
// feeds are dropped. Only 4096 bytes are read: 4090 spaces leave room for just "203.0." of the
// address, so that case fails.
TEST(GetDDNSIP, OnlyAClean200AddressCounts) {
  exec::testing::StandIns dir;
  TestServer srv;
  exec::testing::WriteFile(dir.dir() / "tessalune",
                           "config settings 'settings'\n\toption echo_host '" + srv.hostport() + "'\n");
  {
  // Settings are cached, so ReloadSettings must run after the path is swapped and again after the
  // inner block ends.
  auto file = SettingsFile.Replace([&] { return (dir.dir() / "tessalune").string(); });
  ReloadSettings();

  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {TestServer::Response(200, "203.0.113.7\n"), "203.0.113.7"},
      {TestServer::Response(200, "  2001:db8::7\n\n"), "2001:db8::7"},
      {TestServer::Response(200, "203.0.113.7 \n"), ""},  // blank before the line feed stays
      {TestServer::Response(200, "203.0.113.7\r\n"), ""},
      {TestServer::Response(200, "not an address"), ""},
      {TestServer::Response(200, "203.0.113.7" + std::string(5000, '\n')), "203.0.113.7"},  // read up to 4096
      {TestServer::Response(200, std::string(4090, ' ') + "203.0.113.7"), ""},  // cut inside the address
      {TestServer::Response(500, "203.0.113.7"), ""},
      {TestServer::Response(302, "203.0.113.7", "Location: http://" + srv.hostport() + "/s\r\n"), ""},
  };
  // Redirects are allowed on the client, yet the 302 case still yields an empty result.
  HttpClient client({.timeout = 20s, .follow_redirects = true});
  for (const auto& c : cases) {
    srv.Reply(c.reply);
    // What a followed redirect would get (the redirect case comes last).
    if (c.reply.starts_with("HTTP/1.1 302")) srv.Reply(TestServer::Response(200, "198.51.100.1"));
    EXPECT_EQ(GetDDNSIP(client), c.want) << c.reply;
  }
  // One request per case shows the 302 was not followed.
  EXPECT_EQ(srv.Requests().size(), std::size(cases));
  // Each lookup asks for /s on the configured host, with that host in the Host header.
  EXPECT_EQ(srv.Requests().at(0).rfind("GET /s HTTP/1.1\r\nHost: " + srv.hostport() + "\r\n", 0), 0u);
  }
  ReloadSettings();
}

}  // namespace
}  // namespace tl::net
