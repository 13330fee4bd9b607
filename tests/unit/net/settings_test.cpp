/*
 * Checks that Setting reads options only from the section named settings and caches the file until
 * ReloadSettings. It returns the given default when the file is missing or does not parse, and
 * when the option is absent or empty.
 */
#include "net/settings.h"

#include <gtest/gtest.h>

#include "unit/exec/standins.h"

namespace tl::net {
namespace {

TEST(Settings, OptionsOfTheSettingsSectionWithDefaults) {
  exec::testing::StandIns dir;
  auto path = dir.dir() / "tessalune";
  auto file = SettingsFile.Replace([&] { return path.string(); });

  ReloadSettings();  // no file: defaults
  EXPECT_EQ(Setting("echo_host", "d"), "d");

  exec::testing::WriteFile(path,
                           "config main 'main'\n\toption echo_host 'wrong'\n"
                           "config settings 'settings'\n"
                           "\toption echo_host '127.0.0.1:8080'\n"
                           "\toption empty ''\n"
                           "\tlist dns '1.1.1.1'\n\tlist dns '9.9.9.9'\n");
  EXPECT_EQ(Setting("echo_host", "d"), "d");  // read once, until reloaded
  ReloadSettings();
  EXPECT_EQ(Setting("echo_host", "d"), "127.0.0.1:8080");
  EXPECT_EQ(Setting("empty", "d"), "d");
  EXPECT_EQ(Setting("missing", "d"), "d");
  // For a list option, the last entry is returned.
  EXPECT_EQ(Setting("dns", "d"), "9.9.9.9");

  exec::testing::WriteFile(path, "config settings 'x\n");  // does not parse: defaults
  ReloadSettings();
  EXPECT_EQ(Setting("echo_host", "d"), "d");
}

}  // namespace
}  // namespace tl::net
