#include "core/read_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "core/sys_error.h"

namespace tl {
namespace {

TEST(ReadFile, WholeContentOrTheSystemsError) {
  char tmpl[] = "/tmp/tl-read-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string big(100000, 'x');
  big += '\0';
  big += "end";
  std::ofstream(dir + "/f", std::ios::binary) << big;
  EXPECT_EQ(ReadFile(dir + "/f").value(), big);

  auto missing = ReadFile(dir + "/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir + "/none: No such file or directory");
  EXPECT_TRUE(HasErrno(missing.error(), ENOENT));
  auto isdir = ReadFile(dir);
  ASSERT_FALSE(isdir);
  EXPECT_TRUE(HasErrno(isdir.error(), EISDIR)) << isdir.error().text();

  ::unlink((dir + "/f").c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace tl
