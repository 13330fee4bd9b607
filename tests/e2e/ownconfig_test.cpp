// The program's own configuration through the tessalune routes and the
// guide's global-folders routes of the real `serve`, with the uci stand-in
// committing /etc/config/tessalune.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/reply_body.h"
#include "sandbox/client/served_router.h"

namespace tl {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace ownconfig_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kBase = "/cgi-bin/luci/orvane";

struct OwnConfigE2E : ::testing::Test {
  void SetUp() override {
    auto r = sandbox::ServedRouter::Start();
    ASSERT_TRUE(r) << r.error().text();
    router.emplace(std::move(*r));
  }
  std::string Post(const std::string& path, const std::string& body) {
    return e2e::BodyOf(router->AuthedPost(std::string(kBase) + path, body));
  }
  std::string Get(const std::string& path) {
    return e2e::BodyOf(router->AuthedGet(std::string(kBase) + path));
  }
  std::string File() { return router->sandbox().ReadFile("/etc/config/tessalune").value_or("?"); }
  std::string Changes() {
    auto r = router->sandbox().Enter({"uci", "changes", "tessalune"});
    return r ? r->out : "?";
  }
  std::optional<sandbox::ServedRouter> router;
};

TEST_F(OwnConfigE2E, SetGetDeleteTable) {
  const std::string ok = "{\"success\":0}\n";
  struct Row {
    std::string path, body, reply, in_file;
  } rows[] = {
      {"/tessalune/set/", R"({"key":"dirs","type":"list","values":["a"]})", ok, "list dirs 'a'"},
      {"/u/tessalune/set/", R"({"key":"dirs","type":"list","values":["b","c"]})", ok,
       "list dirs 'a'\n\tlist dirs 'b'\n\tlist dirs 'c'"},
      {"/tessalune/get/", R"({"key":"dirs"})", "{\"result\":{\"key\":\"dirs\",\"type\":\"list\",\"values\":[\"a\",\"b\",\"c\"]}}\n", ""},
      {"/tessalune/set/", R"({"key":"mode","values":["x","y"]})", ok, "option mode 'y'"},
      {"/tessalune/set/", R"({"key":"mode","values":[]})", ok, "option mode 'y'"},
      {"/tessalune/set/", R"({"key":"one","type":"list","values":["solo"]})", ok, "list one 'solo'"},
      {"/u/tessalune/get/", R"({"key":"one"})", "{\"result\":{\"key\":\"one\",\"type\":\"option\",\"values\":[\"solo\"]}}\n", ""},
      {"/tessalune/set/", R"({"key":"title","values":["my router"]})", ok, "option title 'my router'"},
      {"/tessalune/get/", R"({"key":"title"})", "{\"result\":{\"key\":\"title\",\"type\":\"option\",\"values\":[\"my router\"]}}\n", ""},
      {"/tessalune/get/", R"({"key":"nothing"})", "{\"error\":\"获取信息失败\",\"success\":-1000}\n", ""},
      {"/tessalune/delete/", R"({"key":"nothing"})", ok, ""},
      {"/tessalune/delete/", R"({"key":"mode"})", ok, ""},
      {"/tessalune/set/", R"({"key":"x=y","values":["1"]})", "{\"error\":\"设置失败\",\"success\":-1000}\n", ""},
      {"/tessalune/set/", "{", "{\"error\":\"请求解析失败\",\"success\":-1000}\n", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Post(r.path, r.body), r.reply) << r.path << " " << r.body;
    if (!r.in_file.empty()) {
      EXPECT_THAT(File(), HasSubstr(r.in_file)) << r.body;
    }
  }
  EXPECT_THAT(File(), Not(HasSubstr("option mode")));
  EXPECT_THAT(File(), Not(HasSubstr("option x")));
}

TEST_F(OwnConfigE2E, HostileValuesAreStoredLiterallyAndRefusedOnesLeaveNothing) {
  std::string text = R"({"key":"note","values":["it's $(touch /tmp/marker) `touch /tmp/marker2`"]})";
  EXPECT_EQ(Post("/tessalune/set/", text), "{\"success\":0}\n");
  EXPECT_EQ(Post("/tessalune/get/", R"({"key":"note"})"),
            "{\"result\":{\"key\":\"note\",\"type\":\"option\",\"values\":[\"it's $(touch /tmp/marker) `touch "
            "/tmp/marker2`\"]}}\n");
  EXPECT_FALSE(router->sandbox().ReadFile("/tmp/marker"));
  EXPECT_FALSE(router->sandbox().ReadFile("/tmp/marker2"));

  // A line break or escape would split the stored value: refused, nothing
  // of the call written or staged.
  const std::string refused = "{\"error\":\"设置失败\",\"success\":-1000}\n";
  std::string kept = File();
  EXPECT_EQ(Post("/tessalune/set/", R"({"key":"note","type":"list","values":["ok","a\nb"]})"), refused);
  EXPECT_EQ(Post("/tessalune/set/", R"({"key":"note2","values":["\u001b[2J"]})"), refused);
  EXPECT_EQ(Post("/guide/global-folders/", R"({"home":"/mnt/h","downloads":"/mnt/d\r"})"), refused);
  EXPECT_EQ(File(), kept);
  EXPECT_EQ(Changes(), "");

  // uci refuses a value ending in a backslash: nothing of the call stays.
  std::string before = File();
  EXPECT_EQ(Post("/tessalune/set/", R"({"key":"dirs","type":"list","values":["ok","bad\\"]})"),
            "{\"error\":\"设置失败\",\"success\":-1000}\n");
  EXPECT_EQ(File(), before);
  EXPECT_EQ(Changes(), "");
  EXPECT_EQ(Post("/guide/global-folders/", R"({"home":"/mnt/h","public":"bad\\"})"),
            "{\"error\":\"设置失败\",\"success\":-1000}\n");
  EXPECT_EQ(File(), before);
  EXPECT_EQ(Changes(), "");
}

TEST_F(OwnConfigE2E, GlobalFolders) {
  EXPECT_EQ(Get("/guide/global-folders/"),
            "{\"result\":{\"caches\":\"/mnt/data/caches\",\"configs\":\"/mnt/data/configs\",\"downloads\":"
            "\"/mnt/data/downloads\",\"home\":\"/mnt/data\",\"public\":\"/mnt/data/public\"}}\n");
  EXPECT_EQ(Post("/guide/global-folders/", R"({"caches":"/c","configs":"/g","downloads":"/d","public":"/p"})"),
            "{\"success\":0}\n");
  // uci removes an option set to an empty value.
  EXPECT_THAT(File(), Not(HasSubstr("main_dir")));
  EXPECT_EQ(Get("/guide/global-folders/"),
            "{\"result\":{\"caches\":\"/c\",\"configs\":\"/g\",\"downloads\":\"/d\",\"public\":\"/p\"}}\n");
  EXPECT_THAT(Post("/guide/global-folders/", R"({"home":5})"), Not(HasSubstr("请求解析失败")));
  // A section with only setup and show_guide.
  ASSERT_TRUE(router->sandbox().Enter(
      {"sh", "-c", "printf \"\\nconfig main 'main'\\n\\toption setup '1'\\n\\toption show_guide '1'\\n\" "
                   ">/etc/config/tessalune"}));
  EXPECT_EQ(Get("/guide/global-folders/"), "{\"result\":{}}\n");
  // Without the package file.
  ASSERT_TRUE(router->sandbox().Enter({"rm", "/etc/config/tessalune"}));
  const std::string gone = "{\"error\":\"无法访问/etc/config/tessalune\",\"success\":-1000}\n";
  EXPECT_EQ(Get("/guide/global-folders/"), gone);
  EXPECT_EQ(Post("/guide/global-folders/", "{}"), gone);
  EXPECT_EQ(Post("/tessalune/set/", R"({"key":"a","values":["1"]})"), gone);
  EXPECT_EQ(Post("/tessalune/get/", R"({"key":"a"})"), "{\"error\":\"获取信息失败\",\"success\":-1000}\n");
}

TEST_F(OwnConfigE2E, BodyOfManyMembersIsAnsweredAtOnce) {
  // Every member of a body is looked up among those before it as the body is
  // parsed: with a lookup that scans them, 200,000 members (3.2 MB, far below
  // the body limit) kept a handler thread busy for minutes.
  ASSERT_EQ(Post("/tessalune/set/", R"({"key":"title","values":["my router"]})"), "{\"success\":0}\n");
  std::string body = "{";
  for (int i = 0; i < 200000; ++i) body += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  body += "\"key\":\"title\"}";
  // curl's own clock, inside the sandbox: the time of the exchange alone.
  auto r = router->sandbox().Enter({"curl", "-s", "--max-time", "10", "-w", "\n%{time_total}", "-H",
                                    "X-Forwarded-Sid: " + sandbox::ServedRouterOptions{}.session, "--data-binary", "@-",
                                    std::string("http://127.0.0.1:3038") + kBase + "/tessalune/get/"},
                                   body);
  ASSERT_TRUE(r) << r.error().text();
  const size_t nl = r->out.rfind('\n');
  ASSERT_NE(nl, std::string::npos) << r->out;
  EXPECT_EQ(r->out.substr(0, nl), "{\"result\":{\"key\":\"title\",\"type\":\"option\",\"values\":[\"my router\"]}}\n");
  // Release answers in 0.15-0.25 s on a quiet machine (33 s with the scanning
  // lookup). Under the sanitizers nlohmann's tokenizer alone takes 0.2 s and
  // the whole exchange 0.55-1.05 s on a loaded machine, where the scanning
  // lookup gave no answer within curl's 10 s.
#if defined(__SANITIZE_ADDRESS__)
  constexpr double kBudget = 3.0;
#else
  constexpr double kBudget = 0.5;
#endif
  EXPECT_LT(std::stod(r->out.substr(nl + 1)), kBudget) << r->out.substr(nl + 1);
}

}  // namespace
}  // namespace ownconfig_test
}  // namespace tl
