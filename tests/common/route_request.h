// Serves one request through a router the way the HTTP server would hand it
// over, for the area route tests: method, target (path only, taken as the
// path too), body and, unless sid is null, the session header.
//
//   httpapi::Response w = tl::testing::ServeRoute(router, "POST", "/cgi-bin/luci/orvane/x/", R"({"a":1})");
//   EXPECT_EQ(w.body(), "...");
#pragma once

#include <string>

#include "httpapi/http.h"
#include "httpapi/router.h"

namespace tl::testing {

inline httpapi::Response ServeRoute(const httpapi::Router& router, const std::string& method,
                                    const std::string& target, const std::string& body = "",
                                    const char* sid = "sid1") {
  httpapi::Request r;
  r.method = method;
  r.path = r.target = target;
  if (sid != nullptr) r.header.Set("X-Forwarded-Sid", sid);
  r.body = body;
  httpapi::Response w;
  router.Serve(r, w);
  return w;
}

}  // namespace tl::testing
