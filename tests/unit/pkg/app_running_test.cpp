#include "pkg/app_running.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "exec/runner.h"
#include "exec/shell.h"

namespace tl::pkg {
namespace {

TEST(CheckAppIsRunning, NameAtTheStartOrAfterASlash) {
  EXPECT_EQ(AppRunningPattern("dockerd"), "(^|/)dockerd[^/]*$");
  EXPECT_EQ(AppRunningPattern("a.b"), "(^|/)a\\.b[^/]*$");
  // This test program runs under its own name; "unit_pkg" matches it, a
  // name with a regex character standing for it does not.
  char self[256] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string name = std::filesystem::path(self).filename().string().substr(0, 15);
  EXPECT_TRUE(CheckAppIsRunning(name));
  std::string dotted = name;
  dotted[1] = '.';
  EXPECT_FALSE(CheckAppIsRunning(dotted));
  EXPECT_FALSE(CheckAppIsRunning("no-such-program-here"));
}

}  // namespace
}  // namespace tl::pkg
