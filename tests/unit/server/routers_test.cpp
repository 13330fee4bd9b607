// The unix-socket router as `serve` builds it, over a back end with the
// namespace link on or off.
#include "server/routers.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/temp_dir.h"
#include "dhns/link.h"
#include "dhns/server.h"
#include "httpapi/server.h"
#include "net/stream.h"
#include "service/service_backend.h"
#include "uci/uci.h"

namespace tl::server {
namespace {

using namespace std::chrono_literals;

// Runs the router over a real back end, with the process-wide UCI configuration directory pointed
// into a temporary tree for the length of each test.
class UnixRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved so TearDown can put back the process-wide setting that other tests also read.
    saved_ = uci::ConfigDir();
    uci::SetConfigDir(dir_.file("etc/config"));
    std::filesystem::create_directories(dir_.file("etc/config"));
  }
  void TearDown() override { uci::SetConfigDir(saved_); }

  // serve's unix side over the back end; returns the socket path.
  std::string Serve(bool link_off) {
    // Written before the back end is built, so the switch is already set when the back end is
    // constructed.
    if (link_off) dir_.Put("etc/config/tessalune", "config main 'main'\n\toption disable_dhns '1'\n");
    service::BackendEnv env = service::DefaultBackendEnv();
    env.root = dir_.path();
    // The shell always fails and batch_run reports success without running anything, so no
    // platform command runs.
    env.shell = [](const std::string&) -> Result<std::string> { return Fail("none"); };
    env.batch_run = [](const Context&, const std::vector<std::string>&, unsigned) -> Status { return Ok(); };
    env.probe_pid_file = dir_.file("udhns.pid");
    env.new_lan_stats = [] { return std::shared_ptr<traffic::LanStats>(); };
    // A DHNS server that does not tick.
    env.new_dhns_server = [] { return dhns::NewDhnsServer(dhns::DhnsServerOptions{.ticker = false}); };
    backend_ = service::NewServiceBackend(env);
    auto router = UnixRouterInit(*backend_);
    EXPECT_TRUE(router.has_value());
    router_ = std::move(*router);
    // allow_hijack lets a route take the raw connection over from the HTTP server, as the link
    // route does in the first test.
    server_ = std::make_unique<httpapi::Server>(router_->AsHandler(),
                                                httpapi::ServerOptions{.keep_alive = true, .allow_hijack = true});
    auto l = httpapi::Listener::Unix(dir_.file("local.sock"));
    EXPECT_TRUE(l.has_value());
    // serving_ is declared last, so it is joined first, while server_ and router_ still exist;
    // each test calls server_->Shutdown() so that Serve returns.
    serving_ = std::jthread([this, l = std::move(*l)]() mutable { (void)server_->Serve(std::move(l)); });
    return dir_.file("local.sock");
  }

  tl::testing::TempDir dir_{"tl-router"};
  std::string saved_;
  std::shared_ptr<service::ServiceBackend> backend_;
  std::unique_ptr<httpapi::Router> router_;
  std::unique_ptr<httpapi::Server> server_;
  std::jthread serving_;
};

TEST_F(UnixRouterTest, LinkOnTakesTheControlConnectionOver) {
  const std::string sock = Serve(false);
  Result<dhns::Conn> c = dhns::ConnectLink(sock, dhns::kConnectPath, dhns::kProxyIdHeader, "");
  ASSERT_TRUE(c.has_value());
  (*c)->SetReadDeadline(std::chrono::steady_clock::now() + 10s);
  // The reply is compared byte for byte, header and JSON payload alike.
  const std::string ping = std::string("\x12\x00\x01\x00", 4) + R"({"msg":"ping"})";
  const std::string pong = std::string("\x12\x00\x02\x00", 4) + R"({"msg":"pong"})";
  ASSERT_TRUE((*c)->Write(ping));
  // Sized to the expected reply, so ReadFull reads exactly that many bytes.
  std::string got(pong.size(), '\0');
  ASSERT_TRUE(net::ReadFull(**c, got));
  EXPECT_EQ(got, pong);
  (*c)->Shutdown();  // the handler returns with the connection
  server_->Shutdown();
}

TEST_F(UnixRouterTest, LinkOffAnswersTheStub) {
  const std::string sock = Serve(true);
  Result<dhns::Conn> c = dhns::ConnectLink(sock, dhns::kConnectPath, dhns::kProxyIdHeader, "");
  ASSERT_TRUE(c.has_value());
  (*c)->SetReadDeadline(std::chrono::steady_clock::now() + 10s);
  std::string reply;
  std::array<char, 1024> buf;
  // The stub's reply may arrive over several reads, so bytes accumulate until its body marker
  // appears; the read deadline makes a stalled read fail the ASSERT and end the loop.
  while (reply.find("ServiceDisabled\n") == std::string::npos) {
    Result<size_t> n = (*c)->Read(buf);
    ASSERT_TRUE(n.has_value()) << reply;
    reply.append(buf.data(), *n);
  }
  // With the link off the route answers with a plain HTTP 501 and does not take the connection
  // over.
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 501 Not Implemented\r\n")) << reply;
  server_->Shutdown();
}

}  // namespace
}  // namespace tl::server
