// The display feeds on the unix socket of the real `serve` in the simulated
// router, polled with curl as the display program polls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sandbox/client/served_router.h"

namespace tl {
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

}  // namespace
}  // namespace tl
