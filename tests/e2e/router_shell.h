// A script run by sh -e inside a running router (entered, so it sees what the
// served program sees); it must succeed.
//
//   EXPECT_EQ(e2e::RouterShell(router->sandbox(), "uci get dockerd.globals.data_root"), "/opt/docker\n");
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sandbox/client/sandbox.h"

namespace tl::e2e {

// The script's standard output; a failure to enter or a non-zero exit fails
// the test (the entry failure leaves "").
inline std::string RouterShell(const sandbox::Sandbox& sb, const std::string& script) {
  auto r = sb.Enter({"sh", "-ec", script}, {}, std::chrono::seconds(120));
  if (!r) {
    ADD_FAILURE() << "enter failed: " << r.error().text();
    return "";
  }
  EXPECT_EQ(r->status, 0) << script << r->out << r->err;
  return r->out;
}

}  // namespace tl::e2e
