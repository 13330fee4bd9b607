/*
 * Tests getDistFeedUrlForCheck, which reads the package feed lists under a given root and derives
 * the signature URL to probe. From the opkg list it takes the base feed line wherever it stands.
 * It strips a trailing slash and carriage return from the URL and appends /Packages.sig. An apk
 * list, when present, decides alone and gets .asc appended.
 */
#include "netstatus/feed_url.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace tl::netstatus {
namespace {

TEST(FeedUrl, OpkgBaseLineWhereverItStands) {
  // Every case starts with the core line, which is never picked.
  const std::string base = "src/gz kelvaro_core http://127.0.0.1/feed/core\n";
  struct Case {
    std::string conf;
    std::string want;  // the URL, or the error text
  } cases[] = {
      {base + "src/gz kelvaro_base http://127.0.0.1/feed/base\nsrc/gz kelvaro_luci http://x/luci\n",
       "http://127.0.0.1/feed/base/Packages.sig"},
      // The last line, with its line feed, with a slash, with both, without.
      {base + "src/gz kelvaro_base http://127.0.0.1/feed/base\n", "http://127.0.0.1/feed/base/Packages.sig"},
      {base + "src/gz kelvaro_base http://127.0.0.1/feed/base/\n", "http://127.0.0.1/feed/base/Packages.sig"},
      {base + "src/gz kelvaro_base http://127.0.0.1/feed/base/\r\n", "http://127.0.0.1/feed/base/Packages.sig"},
      {base + "src/gz kelvaro_base https://127.0.0.1/feed/base", "https://127.0.0.1/feed/base/Packages.sig"},
      {base + "src/gz kelvaro_base http://127.0.0.1/feed/base\n\n", "http://127.0.0.1/feed/base/Packages.sig"},
      {base, "opkg feed not found"},
      {"src/gz kelvaro_base ftp://127.0.0.1/feed/base\n", "opkg feed not found"},
  };
  // Each case gets its own root, so files never carry over. The ftp row shows that only http and
  // https URLs are accepted.
  for (const auto& c : cases) {
    testing::TempDir root;
    root.Put("etc/opkg/distfeeds.conf", c.conf);
    auto r = getDistFeedUrlForCheck(root.path());
    // The value or the error text lands in one string, so a row can expect either.
    EXPECT_EQ(r ? *r : r.error().text(), c.want) << c.conf;
  }
}

// The apk list wins even when the opkg file has a usable line. With no base line in it, the result
// is "apk feed not found". With neither file present, the error names distfeeds.conf.
TEST(FeedUrl, ApkListAloneCountsWhenPresent) {
  testing::TempDir root;
  root.Put("etc/opkg/distfeeds.conf", "src/gz kelvaro_base http://127.0.0.1/feed/base\n");
  root.Put("etc/apk/repositories.d/distfeeds.list",
           "http://127.0.0.1/apk/core/packages.adb\nhttp://127.0.0.1/apk/base/packages.adb\n");
  auto r = getDistFeedUrlForCheck(root.path());
  EXPECT_EQ(r ? *r : r.error().text(), "http://127.0.0.1/apk/base/packages.adb.asc");

  root.Put("etc/apk/repositories.d/distfeeds.list", "http://127.0.0.1/apk/core/packages.adb\n");
  r = getDistFeedUrlForCheck(root.path());
  EXPECT_EQ(r ? *r : r.error().text(), "apk feed not found");  // opkg's list not consulted

  testing::TempDir none;
  r = getDistFeedUrlForCheck(none.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("distfeeds.conf"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace tl::netstatus
