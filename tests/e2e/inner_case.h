// Cases for code that has no route of its own: the test program runs itself
// inside the simulated router, one inner case at a time. The inner cases form
// a suite of their own (its name unique in the program, as every suite's) and
// skip unless the sandbox was made with the file's own flag set; the host half
// prepares the router, runs one of them and checks how the router ended.
//
//   bool IsGatewayInner() { return e2e::InnerHalf("TL_GATEWAY_INNER"); }
//   TEST(GatewayInSandbox, Writes) { if (!IsGatewayInner()) GTEST_SKIP(); ... }
//   // host half, sandbox made with .env = {"TL_GATEWAY_INNER=1"}:
//   ASSERT_NO_FATAL_FAILURE(e2e::RunInnerCase(*sb, "GatewayInSandbox", "Writes"));
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sandbox/client/sandbox.h"

namespace tl::e2e {

// Whether this program is the inner half: `flag` is "1" and it runs in a sandbox.
inline bool InnerHalf(const char* flag) {
  const char* inner = std::getenv(flag);
  return inner != nullptr && std::string(inner) == "1" && std::getenv("TL_SANDBOX") != nullptr;
}

// Runs the inner case <suite>.<name> of this very program inside `sb`; it
// must pass, alone.
inline void RunInnerCase(const sandbox::Sandbox& sb, const std::string& suite, const std::string& name) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto r = sb.Run({self, "--gtest_filter=" + suite + "." + name}, {}, std::chrono::seconds(120));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 0) << r->out << r->err;
  EXPECT_THAT(r->out, ::testing::HasSubstr("[  PASSED  ] 1 test")) << r->out;
}

}  // namespace tl::e2e
