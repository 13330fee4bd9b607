// The guide's package-feed routes on the real `serve`: detection and rewrite
// of the feed list on an opkg and an apk router, each with and without the
// firmware's pristine copy under /rom.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/reply_body.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace guide_feeds_test {
namespace {

using ::testing::HasSubstr;

// The same path serves both verbs: a GET reports the source detected in the live feed list, and a
// POST switches the list to the source named by "softSourceIdentity".
constexpr const char* kSource = "/cgi-bin/luci/orvane/guide/soft-source/";
constexpr const char* kList = "/cgi-bin/luci/orvane/guide/soft-source/list/";

// The live feed list that each package manager reads. Its pristine copy is expected at "/rom"
// followed by this same path, which is how FixtureFile builds the expected text after a rewrite.
const std::string kOpkgLive = "/etc/opkg/distfeeds.conf";
const std::string kApkLive = "/etc/apk/repositories.d/distfeeds.list";

// The fixture's text of a file of the router.
std::string FixtureFile(const std::string& fixture, const std::string& path) {
  // The path is the fixture directory, the fixture name and the router path joined together. For
  // example, ("feeds-opkg", "/rom/etc/opkg/distfeeds.conf") reads that fixture's pristine copy. An
  // unreadable file gives an empty string rather than an error, so a wrong path shows up as a
  // mismatch in the comparison that uses it.
  std::ifstream in(std::string(TL_SOURCE_DIR) + "/tests/sandbox/fixtures/" + fixture + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The base "router" fixture is always put first, so callers name only the fixtures layered on top.
// On failure, the error text is recorded and nullopt is returned, so the caller's ASSERT_TRUE
// stops the test.
std::optional<sandbox::ServedRouter> Serve(std::vector<std::string> fixtures,
                                           std::vector<std::pair<std::string, std::string>> files = {}) {
  fixtures.insert(fixtures.begin(), "router");
  auto r = sandbox::ServedRouter::Start({.fixtures = fixtures, .files = files});
  EXPECT_TRUE(r) << r.error().text();
  if (!r) return std::nullopt;
  return std::move(*r);
}

using e2e::BodyOf;

std::string Tsinghua(std::string text) {
  for (const std::string from : {"https://downloads.openwrt.org/", "http://downloads.openwrt.org/",
                                 "http://10.0.0.1/openwrt/", "https://mirror.example.net/"}) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) {
      text.replace(at, from.size(), "https://mirrors.tuna.tsinghua.edu.cn/openwrt/");
    }
  }
  return text;
}

TEST(GuideFeedsE2E, OpkgDetectAndRewriteFromRom) {
  auto router = Serve({"feeds-opkg"});
  ASSERT_TRUE(router);
  // Narrowing the live list to 0600 first lets the stat check below prove that the rewrite keeps
  // the file's existing mode instead of taking a default one.
  ASSERT_TRUE(router->sandbox().Enter({"chmod", "0600", kOpkgLive}));
  EXPECT_EQ(BodyOf(router->AuthedGet(kSource)),
            R"j({"result":{"softSource":{"identity":"OpenWrtHttp","name":"OpenWRT(HTTP)","url":"http://downloads.openwrt.org/"}}})j"
            "\n");
  EXPECT_EQ(BodyOf(router->AuthedPost(kSource, R"({"softSourceIdentity":"Tsinghua"})")),
            R"({"result":{"softSource":{"identity":"Tsinghua","name":"清华大学","url":"https://mirrors.tuna.tsinghua.edu.cn/openwrt/"}}})"
            "\n");
  // The expectation starts from the /rom copy, not the old live list, so this checks that the
  // rewrite starts from the firmware's pristine feeds.
  EXPECT_EQ(router->sandbox().ReadFile(kOpkgLive).value_or("?"), Tsinghua(FixtureFile("feeds-opkg", "/rom" + kOpkgLive)));
  struct stat st {};
  // The check uses the host-side path of the sandbox file. The mask 07777 keeps the permission,
  // setuid, setgid and sticky bits and drops the file-type bits.
  ASSERT_EQ(::stat(router->sandbox().HostPath(kOpkgLive).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Identities are matched with case intact: the lower-case spelling names no source and is
  // refused with -1000.
  EXPECT_EQ(BodyOf(router->AuthedPost(kSource, R"({"softSourceIdentity":"tsinghua"})")),
            "{\"error\":\"没有获取到对应的软件源\",\"success\":-1000}\n");
  // Truncated JSON gets the route's own parse-failure text, not the decoder's message.
  EXPECT_EQ(BodyOf(router->AuthedPost(kSource, "{")), "{\"error\":\"请求解析失败\",\"success\":-1000}\n");
  // Only the head and the tail of the list are pinned: it opens with the plain-HTTP official
  // source and closes with the last entry.
  std::string list = BodyOf(router->AuthedGet(kList));
  EXPECT_THAT(list, HasSubstr(R"j({"result":{"softSourceList":[{"identity":"OpenWrtHttp","name":"OpenWRT(HTTP)","url":"http://downloads.openwrt.org/"},)j"));
  EXPECT_THAT(list, HasSubstr(R"({"identity":"Tencent Cloud","name":"腾讯云","url":"https://mirrors.cloud.tencent.com/openwrt/"}]}})"));
}

TEST(GuideFeedsE2E, ApkWithoutRomRewritesTheLiveList) {
  auto router = Serve({"feeds-apk"});
  ASSERT_TRUE(router);
  // With no /rom copy, the live list's base URL matches no known source, so that URL is reported
  // as the identity, the name and the url.
  EXPECT_EQ(BodyOf(router->AuthedGet(kSource)),
            R"({"result":{"softSource":{"identity":"https://mirror.example.net/openwrt/","name":"https://mirror.example.net/openwrt/","url":"https://mirror.example.net/openwrt/"}}})"
            "\n");
  EXPECT_EQ(BodyOf(router->AuthedPost(kSource, R"({"softSourceIdentity":"Tsinghua"})")),
            R"({"result":{"softSource":{"identity":"Tsinghua","name":"清华大学","url":"https://mirrors.tuna.tsinghua.edu.cn/openwrt/"}}})"
            "\n");
  // The rewritten live list is a single line pointing at the chosen mirror's snapshot base feed.
  EXPECT_EQ(router->sandbox().ReadFile(kApkLive).value_or("?"),
            "https://mirrors.tuna.tsinghua.edu.cn/openwrt/snapshots/packages/x86_64/base/packages.adb\n");
}

TEST(GuideFeedsE2E, ApkFromRomAndAListWithoutABaseLine) {
  auto router = Serve({"feeds-apk", "feeds-apk-rom"});
  ASSERT_TRUE(router);
  EXPECT_EQ(BodyOf(router->AuthedPost(kSource, R"({"softSourceIdentity":"OpenWrtHttps"})")),
            R"j({"result":{"softSource":{"identity":"OpenWrtHttps","name":"OpenWRT(HTTPS)","url":"https://downloads.openwrt.org/"}}})j"
            "\n");
  // The live list ends up equal to the /rom copy, so switching to the HTTPS official source
  // rebuilds the list from the pristine feeds.
  EXPECT_EQ(router->sandbox().ReadFile(kApkLive).value_or("?"), FixtureFile("feeds-apk-rom", "/rom" + kApkLive));
  // opkg: a list without a base line.
  auto opkg = Serve({"feeds-opkg"}, {{kOpkgLive, "src/gz openwrt_core https://downloads.openwrt.org/x\n"}});
  ASSERT_TRUE(opkg);
  // A list holding only a core feed line gives detection no base line, so the GET fails. The list
  // route still answers with entries, because it does not depend on detection.
  EXPECT_EQ(BodyOf(opkg->AuthedGet(kSource)), "{\"error\":\"feed not found\",\"success\":-1000}\n");
  EXPECT_THAT(BodyOf(opkg->AuthedGet(kList)), HasSubstr("\"softSourceList\":[{"));
}

}  // namespace
}  // namespace guide_feeds_test
}  // namespace tl
