#include "modules/dhns/routes.h"

#include <gtest/gtest.h>

#include <vector>

#include "httpapi/router.h"

namespace tl::dhns {
namespace {

class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(bool disabled) : disabled_(disabled) {}
  void DhnsConnect(Conn) override { calls.push_back("connect"); }
  bool DhnsDisabled() const override {
    ++asked;
    return disabled_;
  }
  void DhnsForward(const std::string& target, Conn) override { calls.push_back("forward " + target); }
  void DhnsProxy(const std::string& id, Conn) override { calls.push_back("proxy " + id); }

  std::vector<std::string> calls;
  mutable int asked = 0;

 private:
  bool disabled_;
};

httpapi::Response Serve(const httpapi::Router& r, std::string_view path, std::string_view header = {},
                        std::string_view value = {}) {
  httpapi::Request req;
  req.method = "GET";
  req.path = req.target = std::string(path);
  if (!header.empty()) req.header.Set(header, value);
  httpapi::Response w;
  r.Serve(req, w);
  return w;
}

TEST(DhnsRoutes, SwitchedOffEveryRouteAnswersTheStub) {
  FakeBackend b(true);
  httpapi::Router r;
  RegisterRoutes(r, b);
  ASSERT_TRUE(r.Err().has_value());
  EXPECT_EQ(b.asked, 1);
  for (std::string_view path : {kConnectPath, kProxyPath, kForwardPath}) {
    httpapi::Response w = Serve(r, path, kTargetAddrHeader, "127.0.0.1:80");
    EXPECT_EQ(w.status(), 501) << path;
    EXPECT_EQ(w.body(), "ServiceDisabled\n");
    EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_TRUE(b.calls.empty());
}

TEST(DhnsRoutes, RefusalsComeBeforeTheTakeOver) {
  FakeBackend b(false);
  httpapi::Router r;
  RegisterRoutes(r, b);
  ASSERT_TRUE(r.Err().has_value());
  struct Case {
    std::string_view path, header, value, body;
  };
  for (const Case& c : {Case{kProxyPath, kProxyIdHeader, "", "proxy error\n"},
                        Case{kForwardPath, kTargetAddrHeader, "127.0.0.1:8080", "target addr error\n"},
                        Case{kForwardPath, kTargetAddrHeader, "", "target addr error\n"}}) {
    httpapi::Response w = Serve(r, c.path, c.header, c.value);
    EXPECT_EQ(w.status(), 400) << c.path << " " << c.value;
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(w.header().Get("Connection"), "close");
  }
  // Accepted heads on a server that cannot hand over: nothing happens.
  for (std::string_view path : {kConnectPath, kProxyPath, kForwardPath}) {
    httpapi::Response w = Serve(r, path, path == kProxyPath ? kProxyIdHeader : kTargetAddrHeader,
                                path == kProxyPath ? "id" : "127.0.0.1:22");
    EXPECT_FALSE(w.wrote_header()) << path;
  }
  EXPECT_TRUE(b.calls.empty());
}

}  // namespace
}  // namespace tl::dhns
