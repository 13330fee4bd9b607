// The body of a reply from the served router; a request that got no reply
// fails the test and gives "".
//
//   std::string Get(const std::string& path) { return e2e::BodyOf(router->AuthedGet(kBase + path)); }
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sandbox/client/served_router.h"

namespace tl::e2e {

inline std::string BodyOf(const Result<sandbox::HttpReply>& reply) {
  EXPECT_TRUE(reply) << reply.error().text();
  return reply ? reply->body : "";
}

}  // namespace tl::e2e
