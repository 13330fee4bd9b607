#include "cmd/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "core/unique_fd.h"

namespace tl::cmd {
namespace {

TEST(IpHeader, TitleRuleBodyLinesAndAnEmptyLine) {
  EXPECT_EQ(IpHeader("Interfaces", "a\n  b", "> "), "Interfaces:\n-----------\n> a\n>   b\n\n");
  EXPECT_EQ(IpHeader("IP", "", ""), "IP:\n---\n\n\n");
}

// An install copy of 1,000,000 bytes: a step of 50,000 gives a dot each time
// another step has been passed (at most one per read), then the end notice.
TEST(VerboseReader, DotsPerStepAndTheEndNotice) {
  testing::TempDir dir;
  std::string path = dir.path() + "/src";
  std::ofstream(path) << std::string(1'000'000, 'x');
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  char* text = nullptr;
  size_t len = 0;
  std::FILE* out = ::open_memstream(&text, &len);
  ASSERT_NE(out, nullptr);
  VerboseReader r(fd.get(), 1'000'000 / 20, out);
  std::string buf(4096, '\0');
  for (;;) {
    auto n = r(std::span<char>(buf));
    ASSERT_TRUE(n);
    if (*n == 0) break;
  }
  std::fclose(out);
  std::string printed(text, len);
  std::free(text);
  EXPECT_EQ(r.total(), 1'000'000);
  EXPECT_EQ(printed, std::string(19, '.') + "\nRead OK, Writing, Please wait!\n");
}

}  // namespace
}  // namespace tl::cmd
