// The display feeds on the unix socket of the real `serve` in the simulated
// router, polled with curl as the display program polls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace lcd_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSock = "/var/run/tessalune/local.sock";

TEST(LcdE2E, FeedsAnswerOnTheUnixSocketAndCloseEachConnection) {
  auto router = sandbox::ServedRouter::Start();
  ASSERT_TRUE(router) << router.error().text();
  // Two requests in one curl run: a kept-alive connection would be reused.
  for (const char* feed : {"st7789", "simple"}) {
    SCOPED_TRACE(feed);
    std::string base = std::string("http://localhost/api/lcd/") + feed + "/";
    auto r = router->sandbox().Enter({"curl", "-sS", "-v", "-i", "--max-time", "20", "--unix-socket", kSock,
                                      base + "?disk=0", base + "?disk=1", base + "?disk=", base});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->status, 0) << r->err;
    EXPECT_THAT(r->out, HasSubstr("HTTP/1.1 200 OK"));
    EXPECT_THAT(r->out, HasSubstr("Connection: close"));
    EXPECT_THAT(r->err, Not(HasSubstr("left intact")));
    EXPECT_THAT(r->err, Not(HasSubstr("Re-using existing connection")));
    // No session is asked for; each poll gets the feed itself, with the
    // router's LAN address from the network status.
    EXPECT_THAT(r->out, Not(HasSubstr("\"success\":-1000"))) << r->out;
    const std::string field = std::string(feed) == "st7789" ? "\"ip\":\"" : "\"ipv4\":\"";
    size_t n = 0;
    for (size_t at = r->out.find(field); at != std::string::npos; at = r->out.find(field, at + 1)) ++n;
    EXPECT_EQ(n, 4u) << r->out;
  }
}

// The feeds read the network page's WAN sampler: the first poll starts it,
// and once a slot holding traffic out of eth1 completes (one period later),
// the first feed shows its speed. The datagrams go to a neighbour entry the
// test made, so nothing leaves the sandbox's network.
TEST(LcdE2E, SpeedsComeFromTheWanSampler) {
  auto router = sandbox::ServedRouter::Start();
  ASSERT_TRUE(router) << router.error().text();
  auto poll = [&] {
    auto r = router->UnixRequest("GET", "/api/lcd/st7789/?disk=0", "");
    return r ? r->body : "request failed: " + r.error().text();
  };
  EXPECT_THAT(poll(), HasSubstr(R"("upload":"0","download":"0")"));
  auto sent = router->sandbox().Enter(
      {"bash", "-c",
       "ip neigh replace 10.0.2.2 lladdr 02:00:00:00:00:02 dev eth1 nud permanent && "
       "for i in $(seq 200); do printf %1000s '' > /dev/udp/10.0.2.2/9; done && echo sent"});
  ASSERT_TRUE(sent) << sent.error().text();
  ASSERT_EQ(sent->out, "sent\n") << sent->err;
  std::string body;
  std::smatch m;
  const std::regex upload(R"re("upload":"([^"]+)")re");
  for (int i = 0; i < 40; ++i) {
    body = poll();
    if (std::regex_search(body, m, upload) && m[1].str() != "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(std::regex_search(body, m, upload)) << body;
  // 200 kB within about one period: tens of kilobytes per second.
  EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"([0-9.]+ KB)"))) << body;
}

}  // namespace
}  // namespace lcd_test
}  // namespace tl
