/*
 * Checks how the router picks a handler or answers by itself: exact matches run their handler,
 * near-miss paths redirect to the registered form, known paths with the wrong method get 405,
 * OPTIONS is answered automatically, and unknown paths get 404. The fixture registers its routes
 * in SetUp, and Call drives one request through Serve and keeps the status, the Location and Allow
 * headers, and the body. Registration errors and CleanPath's normal forms are tested on their own.
 */
#include "httpapi/router.h"

#include <gtest/gtest.h>

namespace tl::httpapi {
namespace {

struct Hit {
  int status;
  std::string location, allow, body;
};

// Builds a request with only method, path and raw query set, so routing decides on those alone;
// the query is passed separately so the redirect cases can show it carried into Location.
Hit Call(const Router& r, std::string method, std::string path, std::string query = "") {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.raw_query = std::move(query);
  Response w;
  r.Serve(req, w);
  return {w.status(), w.header().Get("Location"), w.header().Get("Allow"), w.body()};
}

// The name is captured by value so each handler writes its own label and the body shows which
// route ran.
Handler Named(std::string name) {
  return [name](Request&, Response& w) { w.Write(name); };
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.Handle("POST", "/cgi-bin/luci/orvane/lanctrl/dhcp/", Named("dhcp-post"));
    r.Handle("GET", "/cgi-bin/luci/orvane/network/status/", Named("status"));
    r.Handle("GET", "/cgi-bin/luci/orvane/u/network/status/", Named("u-status"));
    r.Handle("GET", "/api/both", Named("both-get"));
    r.Handle("PUT", "/api/both", Named("both-put"));
    r.Handle("DELETE", "/api/both", Named("both-delete"));
    // Err() stays true only if every Handle call above succeeded, so a bad route stops each test
    // in set-up rather than in its assertions.
    ASSERT_TRUE(r.Err());
  }
  Router r;
};

TEST_F(RouterTest, ExactMatchesRunTheirHandler) {
  EXPECT_EQ(Call(r, "POST", "/cgi-bin/luci/orvane/lanctrl/dhcp/").body, "dhcp-post");
  EXPECT_EQ(Call(r, "GET", "/cgi-bin/luci/orvane/u/network/status/").body, "u-status");
  EXPECT_EQ(Call(r, "PUT", "/api/both").body, "both-put");
}

TEST_F(RouterTest, RedirectsKeepMethodAndQuery) {
  struct Case {
    std::string method, path, query;
    int status;
    std::string location;
  } cases[] = {
      {"GET", "/cgi-bin/luci/orvane/network/status", "", 301, "/cgi-bin/luci/orvane/network/status/"},
      {"GET", "/cgi-bin/luci/orvane/network/status", "a=1&b=2", 301, "/cgi-bin/luci/orvane/network/status/?a=1&b=2"},
      {"GET", "/CGI-BIN/luci/Orvane/network/STATUS/", "x", 301, "/cgi-bin/luci/orvane/network/status/?x"},
      {"GET", "/cgi-bin//luci/./orvane/x/../network/status/", "", 301, "/cgi-bin/luci/orvane/network/status/"},
      {"GET", "/Cgi-Bin/luci/orvane/network/status", "", 301, "/cgi-bin/luci/orvane/network/status/"},
      // POST must stay POST, or the client's retry meets 405.
      {"POST", "/cgi-bin/luci/orvane/lanctrl/dhcp", "q=1", 308, "/cgi-bin/luci/orvane/lanctrl/dhcp/?q=1"},
      {"POST", "/cgi-bin/luci/orvane/LANCTRL/dhcp/", "", 308, "/cgi-bin/luci/orvane/lanctrl/dhcp/"},
      {"PUT", "/api/both/", "", 308, "/api/both"},
  };
  // Example: "/CGI-BIN/luci/Orvane/network/STATUS/" with query "x" matches a GET route once its
  // case is folded, so the answer is a 301 to the lowercase path plus "?x".
  for (const auto& c : cases) {
    Hit h = Call(r, c.method, c.path, c.query);
    EXPECT_EQ(h.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(h.location, c.location) << c.method << " " << c.path;
  }
}

TEST_F(RouterTest, RedirectOnlyToTheSameMethod) {
  // The slash-less path exists for POST only: a GET there is not redirected
  // to it but refused as an unknown path.
  Hit h = Call(r, "GET", "/cgi-bin/luci/orvane/lanctrl/dhcp");
  // A route that differs only by a trailing slash but is registered for another method gives 404
  // here, not 405 or a redirect.
  EXPECT_EQ(h.status, 404);
  EXPECT_EQ(h.location, "");
}

TEST_F(RouterTest, MethodNotAllowedListsSortedMethods) {
  Hit h = Call(r, "GET", "/cgi-bin/luci/orvane/lanctrl/dhcp/");
  EXPECT_EQ(h.status, 405);
  EXPECT_EQ(h.allow, "OPTIONS, POST");
  EXPECT_EQ(h.body, "Method Not Allowed\n");
  // The Allow list holds the route's three registered methods plus OPTIONS, in alphabetical order.
  EXPECT_EQ(Call(r, "POST", "/api/both").allow, "DELETE, GET, OPTIONS, PUT");
  // HEAD is its own method.
  EXPECT_EQ(Call(r, "HEAD", "/cgi-bin/luci/orvane/network/status/").status, 405);
}

TEST_F(RouterTest, OptionsAnsweredAutomatically) {
  Hit h = Call(r, "OPTIONS", "/api/both");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.allow, "DELETE, GET, OPTIONS, PUT");
  EXPECT_EQ(h.body, "");
  // "*" asks about the whole server, so Allow is the union of the methods over every registered
  // route.
  EXPECT_EQ(Call(r, "OPTIONS", "*").allow, "DELETE, GET, OPTIONS, POST, PUT");
  EXPECT_EQ(Call(r, "OPTIONS", "/nowhere").status, 404);
}

TEST_F(RouterTest, UnknownPathIsNotFound) {
  Hit h = Call(r, "GET", "/cgi-bin/luci/orvane/none/");
  EXPECT_EQ(h.status, 404);
  EXPECT_EQ(h.body, "404 page not found\n");
  EXPECT_EQ(Call(r, "GET", "/").status, 404);
}

TEST(Router, BadRegistrationsFailStartUpAndKeepTheFirstError) {
  Router r;
  r.Handle("GET", "/a/", Named("one"));
  r.Handle("POST", "/a/", Named("two"));  // another method: fine
  ASSERT_TRUE(r.Err());
  // A second GET on "/a/" fails, and the invalid route after it does not replace that first error.
  r.Handle("GET", "/a/", Named("three"));
  r.Handle("GET", "relative", Named("four"));
  ASSERT_FALSE(r.Err());
  EXPECT_EQ(r.Err().error().text(), "duplicate route GET /a/");
  // The failed registration left the original handler in place.
  EXPECT_EQ(Call(r, "GET", "/a/").body, "one");

  Router bad;
  bad.Handle("GET", "relative", Named("x"));
  ASSERT_FALSE(bad.Err());
  EXPECT_EQ(bad.Err().error().text(), "invalid route GET relative");
}

TEST(CleanPath, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "/"},          {"/", "/"},         {"//", "/"},           {"a/b", "/a/b"},
      {"/a//b/", "/a/b/"}, {"/a/./b", "/a/b"}, {"/a/../../b/", "/b/"}, {"/a/b/..", "/a"},
      {"/..", "/"},
  };
  // Example: in "/a/../../b/" the second ".." cannot climb above the root, so the result is "/b/"
  // and the trailing slash is kept.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tl::httpapi
