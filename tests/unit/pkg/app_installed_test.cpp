#include "pkg/app_installed.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"

namespace tl::pkg {
namespace {

TEST(CheckAppIsInstalled, OpkgThenApk) {
  testing::TempDir root;
  root.Put("usr/lib/opkg/info/skavel.control", "Package: skavel\n");
  root.Put("usr/lib/opkg/info/x.control", "");
  EXPECT_TRUE(CheckAppIsInstalled("skavel", root.path()));
  EXPECT_FALSE(CheckAppIsInstalled("bandix", root.path()));
  EXPECT_FALSE(CheckAppIsInstalled("../info/x", root.path()));
  // Names a package tool could misread never count, whatever the files say.
  root.Put("usr/lib/opkg/info/-h.control", "");
  for (const char* bad : {"-h", "x'y", "$(id)", "a b", "", "sk*", "skavel\n"}) {
    EXPECT_FALSE(ValidAppName(bad)) << bad;
    EXPECT_FALSE(CheckAppIsInstalled(bad, root.path())) << bad;
    EXPECT_FALSE(CheckAppIsRunning(bad)) << bad;
  }
  for (const char* good : {"skavel", "luci-app-eqos", "a.b", "c++", "x_y", "."}) EXPECT_TRUE(ValidAppName(good)) << good;
  // A dangling link is not installed.
  std::filesystem::create_symlink(root.file("nowhere"), root.file("usr/lib/opkg/info/gone.control"));
  EXPECT_FALSE(CheckAppIsInstalled("gone", root.path()));

  // With apk in use, opkg's records no longer count.
  root.Put("etc/apk/repositories.d/distfeeds.list", "");
  root.Put("lib/apk/packages/bandix.list", "");
  EXPECT_FALSE(CheckAppIsInstalled("skavel", root.path()));
  EXPECT_TRUE(CheckAppIsInstalled("bandix", root.path()));
}

// A process of our own under a name no other process has: pgrep matches the
// process name (the file name), the given name as its start, literally.
TEST(CheckAppIsRunning, MatchesTheProcessNameFromItsStart) {
  testing::TempDir dir;
  const std::string stem = "tlr" + std::to_string(::getpid() % 1000000);
  const std::string prog = dir.file(stem + "d");
  std::filesystem::copy_file("/bin/sleep", prog);
  std::filesystem::permissions(prog, std::filesystem::perms::owner_all);

  EXPECT_FALSE(CheckAppIsRunning(stem));
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(prog.c_str()), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ), 0);
  EXPECT_TRUE(CheckAppIsRunning(stem));  // "<stem>d" counts
  EXPECT_TRUE(CheckAppIsRunning(stem + "d"));
  EXPECT_FALSE(CheckAppIsRunning(stem + "dd"));
  EXPECT_FALSE(CheckAppIsRunning(stem.substr(1)));  // not its start
  std::string dotted = stem;
  dotted[1] = '.';
  EXPECT_FALSE(CheckAppIsRunning(dotted));  // a '.' is no wildcard
  EXPECT_FALSE(CheckAppIsRunning(stem + "'"));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(CheckAppIsRunning(stem));
}

}  // namespace
}  // namespace tl::pkg
