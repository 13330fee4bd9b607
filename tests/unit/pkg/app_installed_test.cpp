#include "pkg/app_installed.h"

#include <gtest/gtest.h>

#include <filesystem>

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
  // A dangling link is not installed.
  std::filesystem::create_symlink(root.file("nowhere"), root.file("usr/lib/opkg/info/gone.control"));
  EXPECT_FALSE(CheckAppIsInstalled("gone", root.path()));

  // With apk in use, opkg's records no longer count.
  root.Put("etc/apk/repositories.d/distfeeds.list", "");
  root.Put("lib/apk/packages/bandix.list", "");
  EXPECT_FALSE(CheckAppIsInstalled("skavel", root.path()));
  EXPECT_TRUE(CheckAppIsInstalled("bandix", root.path()));
}

}  // namespace
}  // namespace tl::pkg
