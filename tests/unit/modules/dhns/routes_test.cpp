/*
 * Route tests for the dhns module. FakeBackend records every handler it reaches as a string in
 * calls and counts how often DhnsDisabled is asked. Serve builds one request (GET without a body,
 * POST with one) and runs it through the router into a plain Response. The tests check that a
 * disabled service answers every route with a 501 stub, that header refusals come before any
 * connection takeover, and which hook events and DHCP leases reach the backend.
 */
#include "modules/dhns/routes.h"

#include <gtest/gtest.h>

#include <vector>

#include "dhns/recovery.h"
#include "httpapi/router.h"
#include "models/dhns.h"

namespace tl::dhns {
namespace {

class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(bool disabled) : disabled_(disabled) {}
  void DhnsConnect(Conn) override { calls.push_back("connect"); }
  // DhnsDisabled is const, which is why asked is mutable.
  bool DhnsDisabled() const override {
    ++asked;
    return disabled_;
  }
  void DhnsForward(const std::string& target, Conn) override { calls.push_back("forward " + target); }
  void DhnsProxy(const std::string& id, Conn) override { calls.push_back("proxy " + id); }
  void HandleDhcpValid(const models::DHNSDhcpValidRequest& l) override {
    calls.push_back("lease " + l.ip + " " + l.gateway + " " + l.subnet + " " + l.dns);
  }
  // The service's rule, so the table below reads as the route's contract.
  bool HandleDhnsChange(const std::string& action, const std::optional<std::vector<std::string>>& params) override {
    // Delegates to AcceptedEvent so the table in HookEventsAcceptedWordForWord exercises the real
    // rule. Only accepted events are recorded.
    bool accepted = AcceptedEvent(action, params);
    if (accepted) calls.push_back("event " + action);
    return accepted;
  }

  std::vector<std::string> calls;
  mutable int asked = 0;

 private:
  bool disabled_;
};

httpapi::Response Serve(const httpapi::Router& r, std::string_view path, std::string_view header = {},
                        std::string_view value = {}, std::string_view body = {}) {
  httpapi::Request req;
  // The method is derived from whether a body is given.
  req.method = body.empty() ? "GET" : "POST";
  req.body = std::string(body);
  req.path = req.target = std::string(path);
  // A header is set only when a name is given; its value may be empty, which the refusal cases
  // rely on.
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
  // asked is exactly 1 after registration and stays so after the requests below, so the disabled
  // state is read once at RegisterRoutes, not per request.
  EXPECT_EQ(b.asked, 1);
  for (std::string_view path : {kConnectPath, kProxyPath, kForwardPath}) {
    // Even a well-formed target header gets the stub while the service is off.
    httpapi::Response w = Serve(r, path, kTargetAddrHeader, "127.0.0.1:80");
    EXPECT_EQ(w.status(), 501) << path;
    EXPECT_EQ(w.body(), "ServiceDisabled\n");
  }
  // A lease as the probe would send it starts nothing either.
  for (std::string_view path : {models::kDhnsChangePath, models::kDhcpValidPath}) {
    httpapi::Response w =
        Serve(r, path, {}, {}, R"({"action":"uciChange","ip":"10.0.0.5","gateway":"10.0.0.1","subnet":"255.0.0.0"})");
    EXPECT_EQ(w.status(), 501) << path;
    EXPECT_EQ(w.body(), "ServiceDisabled\n");
    // The stub is sent as plain UTF-8 text.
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
  // An empty proxy id, a target on port 8080 and an empty target are each refused with 400 and
  // Connection: close before any handover.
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
    // An accepted head leaves nothing written on the plain Response, and the calls check below
    // shows no backend handler ran.
    EXPECT_FALSE(w.wrote_header()) << path;
  }
  EXPECT_TRUE(b.calls.empty());
}

// A hook post and the reply it gets.
struct PostCase {
  std::string_view body;
  int status;
  std::string_view reply;  // "": not compared
};

TEST(DhnsRoutes, HookEventsAcceptedWordForWord) {
  FakeBackend b(false);
  httpapi::Router r;
  RegisterRoutes(r, b);
  // ifaceEvent needs exactly two params, the first exactly "up" or "down", matched
  // case-sensitively. uciChange takes null, absent or any params. The action name is
  // case-sensitive too.
  PostCase cases[] = {
      {R"({"action":"ifaceEvent","params":["up","lan"]})", 200, "OK"},
      {R"({"action":"ifaceEvent","params":["down","wan"]})", 200, "OK"},
      {R"({"action":"uciChange","params":null})", 200, "OK"},
      {R"({"action":"uciChange"})", 200, "OK"},
      {R"({"action":"uciChange","params":["anything","at","all"]})", 200, "OK"},
      // What `tessalune ifaceEvent wan ifup` sends: words in the hook's order.
      {R"({"action":"ifaceEvent","params":["wan","ifup"]})", 400, "error event\n"},
      {R"({"action":"ifaceEvent","params":["ifup","lan"]})", 400, "error event\n"},
      {R"({"action":"ifaceEvent","params":["Up","lan"]})", 400, "error event\n"},
      {R"({"action":"ifaceEvent","params":["up"]})", 400, "error event\n"},
      {R"({"action":"ifaceEvent","params":["up","lan","x"]})", 400, "error event\n"},
      {R"({"action":"ifaceEvent"})", 400, "error event\n"},
      {R"({"action":"UciChange"})", 400, "error event\n"},
      {R"({})", 400, "error event\n"},
  };
  for (const PostCase& c : cases) {
    httpapi::Response w = Serve(r, models::kDhnsChangePath, {}, {}, c.body);
    EXPECT_EQ(w.status(), c.status) << c.body;
    EXPECT_EQ(w.body(), c.reply) << c.body;
  }
  // The five 200 cases each recorded one event.
  EXPECT_EQ(b.calls.size(), 5u);

  // Bodies the decoder refuses: its own text.
  for (std::string_view body : {R"({"action":"uciChange","params":"up"})", "not json", R"({"action":"x"} {})"}) {
    httpapi::Response w = Serve(r, models::kDhnsChangePath, {}, {}, body);
    EXPECT_EQ(w.status(), 400) << body;
    EXPECT_NE(w.body(), "error event\n") << body;
    EXPECT_EQ(w.body().back(), '\n');
  }
  EXPECT_EQ(b.calls.size(), 5u);
}

TEST(DhnsRoutes, LeaseNeedsAddressMaskAndGateway) {
  FakeBackend b(false);
  httpapi::Router r;
  RegisterRoutes(r, b);
  // ip, gateway and subnet must each be non-empty; dns may be empty or absent. A missing one of
  // the three gets "empty ip", whichever it is.
  PostCase cases[] = {
      {R"({"ip":"10.0.0.117","gateway":"10.0.0.1","subnet":"255.255.255.0","dns":""})", 200, "Found DHCP Server"},
      // Not validated here: the planners parse it.
      {R"({"ip":"x","gateway":"y","subnet":"z"})", 200, "Found DHCP Server"},
      {R"({"ip":"10.0.0.117","gateway":"","subnet":"255.255.255.0","dns":"10.0.0.1"})", 400, "empty ip\n"},
      {R"({"ip":"","gateway":"10.0.0.1","subnet":"255.255.255.0"})", 400, "empty ip\n"},
      {R"({"ip":"10.0.0.117","gateway":"10.0.0.1"})", 400, "empty ip\n"},
      {R"({"ip":5})", 400, ""},  // the decoder's text
  };
  for (const PostCase& c : cases) {
    httpapi::Response w = Serve(r, models::kDhcpValidPath, {}, {}, c.body);
    EXPECT_EQ(w.status(), c.status) << c.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(w.body(), c.reply) << c.body;
    }
  }
  // Each recorded lease line ends in a space because dns was empty or absent in both accepted
  // cases.
  EXPECT_EQ(b.calls, (std::vector<std::string>{"lease 10.0.0.117 10.0.0.1 255.255.255.0 ", "lease x y z "}));
}

}  // namespace
}  // namespace tl::dhns
