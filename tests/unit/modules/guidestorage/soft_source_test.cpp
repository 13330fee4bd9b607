/*
 * Checks the package-feed mirror logic for the two feed file formats used here: one opkg format,
 * with "src/gz name URL" lines, and one apk format, with one URL per line. ReplaceSoftSource
 * rewrites the base URL of every feed URL in a text. DetectSoftSource maps a feed text back to a
 * row of GuideSoftSourceTable, or to an identity made from an unknown host.
 * GuideSoftSourceService.Set reads the pristine copy under rom, rewrites it for the chosen row's
 * identity, and writes the live file while keeping its mode.
 */
#include "modules/guidestorage/soft_source.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace tl::guidestorage {
namespace {

using ::testing::SizeIs;

const std::string kOpkg =
    "src/gz openwrt_core https://downloads.openwrt.org/releases/23.05.5/targets/x86/64/packages\n"
    "src/gz openwrt_base https://downloads.openwrt.org/releases/23.05.5/packages/x86_64/base\n"
    "src/gz openwrt_luci https://downloads.openwrt.org/releases/23.05.5/packages/x86_64/luci\n";
const std::string kApk =
    "https://downloads.openwrt.org/snapshots/targets/x86/64/packages/packages.adb\n"
    "https://downloads.openwrt.org/snapshots/packages/x86_64/base/packages.adb\n";

// Each row's base URL is found again after its own rewrite, in both modes.
TEST(SoftSource, EveryRowRoundTripsInBothModes) {
  // The table has eight rows, and the third row's display name is checked exactly.
  std::vector<GuideSoftSourceInfo> table = GuideSoftSourceTable();
  ASSERT_THAT(table, SizeIs(8));
  EXPECT_EQ(table[2].name, "高校联合镜像站（智能选择最近大学镜像站）");
  // Each feed format is paired with a sample text in that format.
  for (const auto& [mode, text] : {std::pair{OpkgFeedMode(), kOpkg}, std::pair{ApkFeedMode(), kApk}}) {
    for (const GuideSoftSourceInfo& row : table) {
      SCOPED_TRACE(mode.live + " " + row.identity);
      // Rewriting to a row's URL and detecting again must give back that same row, for every row
      // in both formats.
      std::string rewritten = ReplaceSoftSource(text, row.url);
      Result<GuideSoftSourceInfo> got = DetectSoftSource(rewritten, mode, table);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, row);
    }
  }
}

TEST(SoftSource, DetectionEdges) {
  std::vector<GuideSoftSourceInfo> table = GuideSoftSourceTable();
  struct Case {
    FeedMode mode;
    std::string text;
    std::string identity;  // "" when an error is expected
    std::string error;
  } cases[] = {
      {OpkgFeedMode(), "src/gz openwrt_base https://mirror.example.net/releases/x/base\n",
       "https://mirror.example.net/openwrt/", ""},
      {OpkgFeedMode(), "src/gz x_base http://mirror.example.net/openwrt/releases/base\n",
       "http://mirror.example.net/openwrt/", ""},
      {OpkgFeedMode(), "src/gz openwrt_core https://downloads.openwrt.org/x\n", "", "feed not found"},
      {ApkFeedMode(), "https://downloads.openwrt.org/x/base/packages.adb.old\n", "", "apk feed not found"},
      {ApkFeedMode(), "# https://a/x/base/packages.adb\nhttps://downloads.openwrt.org/s/base/packages.adb\n",
       "OpenWrtHttps", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<GuideSoftSourceInfo> got = DetectSoftSource(c.text, c.mode, table);
    if (c.identity.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->identity, c.identity);
      // For an unknown mirror the name equals the identity; the OpenWrtHttps row has a display
      // name of its own.
      EXPECT_EQ(got->name, c.identity == "OpenWrtHttps" ? "OpenWRT(HTTPS)" : c.identity);
    }
  }
  // A base URL is taken literally, backslashes and dollars included.
  EXPECT_EQ(ReplaceSoftSource("a https://h/openwrt/x http://g/y", "https://m\\1$0/"), "a https://m\\1$0/x https://m\\1$0/y");
}

struct SoftSourceFiles : ::testing::Test {
  ::tl::testing::TempDir dir;
  // Each call builds a fresh service over feed files rooted at the temp directory.
  GuideSoftSourceService Service() { return GuideSoftSourceService(NewGuideSoftSourcePorts(NewSystemFeedFiles(dir.path()))); }
};

TEST_F(SoftSourceFiles, SetRewritesFromThePristineCopyAndKeepsTheMode) {
  // The live file holds a local feed and has mode 0600; the rom copy holds the standard feeds.
  std::string live = dir.Put("etc/opkg/distfeeds.conf", "src/gz local_base http://10.0.0.1/base\n");
  ASSERT_EQ(::chmod(live.c_str(), 0600), 0);
  dir.Put("rom/etc/opkg/distfeeds.conf", kOpkg);
  Result<GuideSoftSourceInfo> got = Service().Set(Context::Background(), "Tsinghua");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->identity, "Tsinghua");
  // The result is built from the rom copy: the live file's local_base line is gone entirely.
  EXPECT_EQ(dir.Read("etc/opkg/distfeeds.conf"),
            "src/gz openwrt_core https://mirrors.tuna.tsinghua.edu.cn/openwrt/releases/23.05.5/targets/x86/64/packages\n"
            "src/gz openwrt_base https://mirrors.tuna.tsinghua.edu.cn/openwrt/releases/23.05.5/packages/x86_64/base\n"
            "src/gz openwrt_luci https://mirrors.tuna.tsinghua.edu.cn/openwrt/releases/23.05.5/packages/x86_64/luci\n");
  struct stat st {};
  ASSERT_EQ(::stat(live.c_str(), &st), 0);
  // The rewrite keeps the live file's permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Identity lookup is case-sensitive, so the lowercase form is not found.
  EXPECT_EQ(Service().Set(Context::Background(), "tsinghua").error().text(), "没有获取到对应的软件源");
}

}  // namespace
}  // namespace tl::guidestorage
