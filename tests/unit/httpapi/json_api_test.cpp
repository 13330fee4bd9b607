/*
 * Tests the JSON route layer. AuthenticatedJSON checks the X-Forwarded-Sid header before running a
 * handler. It turns handler results and errors into HTTP 200 JSON replies, with "success" codes
 * and scopes. Router registration and alias handling are covered, as is the ready-handler path,
 * which must either answer at once or defer without writing. DecodeJSON, GetBody, RespondJSON and
 * QueryValue are checked against their body and query rules. TableChecker and KeptChecker stand in
 * for session lookups and count each lookup in asked. Tests compare that count to prove whether
 * the checker was consulted.
 */
#include "httpapi/json_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/no_wait.h"
#include "httpapi/decode.h"
#include "httpapi/session.h"
#include "json/envelope.h"
#include "json/record.h"

namespace tl::httpapi {
namespace {

// A session table in place of the session service.
class TableChecker : public SessionChecker {
 public:
  explicit TableChecker(std::set<std::string> live) : live_(std::move(live)) {}
  // Each call bumps asked, so tests can tell a format rejection, which never calls this, from a
  // real lookup.
  bool Live(const Context&, std::string_view sid) override {
    ++asked;
    return live_.contains(std::string(sid));
  }
  std::atomic<int> asked{0};

 private:
  std::set<std::string> live_;
};

struct Out {
  int status;
  std::string type, body;
};

// Leaving sid empty omits the header entirely, which differs from sending an empty header value.
Out Invoke(const Handler& h, std::optional<std::string> sid, std::string body = "") {
  Request r;
  r.method = "POST";
  r.path = "/x/";
  if (sid) r.header.Set("X-Forwarded-Sid", *sid);
  r.body = std::move(body);
  Response w;
  h(r, w);
  return {w.status(), w.header().Get("Content-Type"), w.body()};
}

TEST(AuthenticatedJSON, RefusesWithoutALiveSessionAndNeverRunsTheHandler) {
  auto checker = std::make_shared<TableChecker>(std::set<std::string>{"abc123"});
  int ran = 0;
  Handler h = AuthenticatedJSON(checker, [&](const Context&, Request&) -> Result<json::Value> {
    ++ran;
    return json::Value{{"ok", true}};
  });
  struct Case {
    std::optional<std::string> sid;
    bool asks;
  } refused[] = {
      {std::nullopt, false}, {"", false}, {"unknown1", true},
      {"abc-123", false}, {"a b", false}, {std::string(65, 'a'), false}, {"abc123\n", false},
  };
  // Only a well-formed id ("unknown1") reaches the checker. Empty values, '-', spaces, 65
  // characters and a trailing newline are refused on format alone. All refusals are still HTTP
  // 200, with success -1001 in the body.
  for (const auto& c : refused) {
    int before = checker->asked;
    Out o = Invoke(h, c.sid);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.type, "application/json");
    EXPECT_EQ(o.body, "{\"success\":-1001}\n") << c.sid.value_or("<none>");
    EXPECT_EQ(checker->asked - before, c.asks ? 1 : 0) << c.sid.value_or("<none>");
  }
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(Invoke(h, "abc123").body, "{\"ok\":true}\n");
  EXPECT_EQ(ran, 1);
  // 64 characters is accepted, so together with the 65-character case above this marks the length
  // limit.
  EXPECT_TRUE(ValidSessionID(std::string(64, 'Z')));
}

TEST(AuthenticatedJSON, HandlerOutcomesBecomeReplies) {
  auto checker = std::make_shared<TableChecker>(std::set<std::string>{"s1"});
  auto scoped = NewScopeErr(Error("wireless not compatible"), -10001, "wireless");
  struct Case {
    std::string name;
    Result<json::Value> out;
    std::string want;
  } cases[] = {
      {"plain error", Fail("boom"), R"({"error":"boom","success":-1000})"},
      {"scope err", Fail(scoped), R"({"error":"wireless not compatible","scope":"wireless","success":-10001})"},
      {"scope err two levels deep", Fail(Error::Wrap("outer", Error::Wrap("mid", scoped))),
       R"({"error":"outer: mid: wireless not compatible","scope":"wireless","success":-10001})"},
      {"code 0 and no scope", Fail(NewScopeErr(Error("x"), 0, "")), R"({"error":"x","scope":"common","success":-1000})"},
      {"html escaped", json::Value{{"s", "<a&b>"}}, R"({"s":"\u003ca\u0026b\u003e"})"},
      {"null", json::Value(nullptr), "null"},
      {"empty object", json::Value(json::JSONResponse{}), "{}"},
  };
  for (auto& c : cases) {
    // The lambda captures c by reference and returns a copy of c.out, so each case's outcome is
    // replayed unchanged.
    Handler h = AuthenticatedJSON(checker, [&](const Context&, Request&) { return c.out; });
    Out o = Invoke(h, "s1");
    EXPECT_EQ(o.status, 200) << c.name;
    EXPECT_EQ(o.type, "application/json") << c.name;
    EXPECT_EQ(o.body, c.want + "\n") << c.name;
  }
}

// Kept answers for some ids, as a caching checker has them.
class KeptChecker : public TableChecker {
 public:
  KeptChecker(std::set<std::string> live, std::set<std::string> kept) : TableChecker(std::move(live)), kept_(kept) {}
  // Answers only for ids in kept_, and then through Live, so those answers also count in asked.
  // For any other id it returns nullopt, meaning the answer is not at hand.
  std::optional<bool> Known(std::string_view sid) override {
    if (!kept_.contains(std::string(sid))) return std::nullopt;
    return Live(Context::Background(), sid);
  }

 private:
  std::set<std::string> kept_;
};

// With a no-wait context the ready handler must either answer from what is at hand or defer with
// no header written and the handler not run. "gone" is kept but not live, so its refusal is known
// at once. "asked" is live but not kept, so it defers. "/plain/" is registered through GetJSON
// rather than GetJSONText and always defers, as does an unknown path.
TEST(JSONTextRoutes, AnswerWhereNothingMayWaitOrDeferBeforeAnyEffect) {
  auto checker = std::make_shared<KeptChecker>(std::set<std::string>{"kept", "asked"}, std::set<std::string>{"kept", "gone"});
  bool list_cached = false;
  int ran = 0;
  Router router{checker};
  GetJSONText(router, "/list/", [&](const Context& ctx, Request&) -> Result<JSONText> {
    // Signals a would-wait error when the list is not cached and the context cannot wait. The test
    // expects this to defer rather than produce an error reply.
    if (!list_cached && !MayWait(ctx)) return Fail(Error::Wrap("list", WouldWait()));
    ++ran;
    return std::make_shared<const std::string>("[1]\n");
  });
  GetJSON(router, "/plain/", [](const Context&, Request&) -> Result<json::Value> { return json::Value(1); });
  ASSERT_TRUE(router.Err());

  struct Case {
    std::string name, path, sid;
    bool cached;
    std::string want;  // "" : deferred, nothing written
  } cases[] = {
      {"kept session, cached list", "/list/", "kept", true, "[1]\n"},
      {"kept refusal", "/list/", "gone", true, "{\"success\":-1001}\n"},
      {"session only the service knows", "/list/", "asked", true, ""},
      {"list not at hand", "/list/", "kept", false, ""},
      {"route that is not ready", "/plain/", "kept", true, ""},
      {"no route", "/none/", "kept", true, ""},
  };
  for (const auto& c : cases) {
    list_cached = c.cached;
    Request r;
    r.method = "GET";
    r.path = c.path;
    r.header.Set("X-Forwarded-Sid", c.sid);
    r.ctx = NoWaitContext(Context::Background());
    Response w;
    const int ran_before = ran;
    router.AsReadyHandler()(r, w);
    EXPECT_EQ(w.deferred(), c.want.empty()) << c.name;
    EXPECT_EQ(w.body(), c.want) << c.name;
    if (c.want.empty()) {
      EXPECT_FALSE(w.wrote_header()) << c.name;
      EXPECT_EQ(ran, ran_before) << c.name;
      // On the handler thread the same request is answered.
      Request again = r;
      again.ctx = Context::Background();
      Response w2;
      router.AsHandler()(again, w2);
      EXPECT_FALSE(w2.deferred()) << c.name;
      EXPECT_TRUE(w2.wrote_header()) << c.name;
    }
  }
}

TEST(RespondJSON, StatusAndUnencodableValue) {
  Response w;
  // A status of 0 becomes 200. A value that cannot be encoded, such as NaN, keeps the given status
  // but leaves the body empty.
  RespondJSON(0, json::Value(1), w);
  EXPECT_EQ(w.status(), 200);
  Response bad;
  RespondJSON(201, json::Value(std::nan("")), bad);
  EXPECT_EQ(bad.status(), 201);
  EXPECT_EQ(bad.body(), "");
  Response s;
  RespondErrorString(-1011, "guide", "no wan", s);
  EXPECT_EQ(s.body(), "{\"error\":\"no wan\",\"scope\":\"guide\",\"success\":-1011}\n");
}

struct AppCheckRequest {
  bool check_running = false;
  std::string name;
};
Status FromJSON(const json::Value& v, AppCheckRequest& r) {
  json::ObjectReader in(v);
  // The Get calls chain, so both keys are read from one ObjectReader whose status() gathers any
  // failure.
  in.Get("checkRunning", r.check_running).Get("name", r.name);
  return in.status();
}

TEST(DecodeJSON, BodyRules) {
  Request r;
  AppCheckRequest out{.check_running = true, .name = "stale"};
  r.body = "";
  // DecodeJSON first resets the target to a new record. So even a failed decode clears name,
  // unlike GetBody further down.
  auto st = DecodeJSON(r, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "unexpected end of JSON input");
  EXPECT_EQ(out.name, "");  // a new record, not the caller's old one

  // Keys match regardless of case and unknown keys are ignored.
  r.body = R"({"NAME":"docker","unknown":1,"checkrunning":true})";
  ASSERT_TRUE(DecodeJSON(r, out));
  EXPECT_EQ(out.name, "docker");
  EXPECT_TRUE(out.check_running);

  r.body = R"({"name":"x","checkRunning":"yes"})";
  // A type mismatch fails the decode but leaves fields read before it filled.
  EXPECT_FALSE(DecodeJSON(r, out));
  EXPECT_EQ(out.name, "x");  // filled as far as it could be

  r.body = R"({"name":"x"} trailing)";
  EXPECT_FALSE(DecodeJSON(r, out));

  // GetBody keeps what the target held for keys the body lacks.
  AppCheckRequest keep{.check_running = true, .name = "old"};
  r.body = R"({"name":"new"})";
  ASSERT_TRUE(GetBody(keep, r));
  EXPECT_EQ(keep.name, "new");
  EXPECT_TRUE(keep.check_running);
}

// An alias list registers the same handler under each path. The handler echoes q.path, so each
// reply proves which path served it. Registering one of those paths again makes Err() falsy.
TEST(JSONRoutes, AliasesRegisterEachPathAndDuplicatesFail) {
  Router r{std::make_shared<TableChecker>(std::set<std::string>{"s1"})};
  GetJSONAliases(r, {"/cgi-bin/luci/orvane/network/status/", "/cgi-bin/luci/orvane/u/network/status/"},
                 [](const Context&, Request& q) -> Result<json::Value> { return json::Value(q.path); });
  PostJSON(r, "/p/", [](const Context&, Request&) -> Result<json::Value> { return json::Value(1); });
  ASSERT_TRUE(r.Err());
  for (std::string p : {"/cgi-bin/luci/orvane/network/status/", "/cgi-bin/luci/orvane/u/network/status/"}) {
    Request q;
    q.method = "GET";
    q.path = p;
    q.header.Set("X-Forwarded-Sid", "s1");
    Response w;
    r.Serve(q, w);
    EXPECT_EQ(w.body(), "\"" + p + "\"\n");
  }
  GetJSON(r, "/cgi-bin/luci/orvane/u/network/status/",
          [](const Context&, Request&) -> Result<json::Value> { return json::Value(2); });
  EXPECT_FALSE(r.Err());
}

}  // namespace
}  // namespace tl::httpapi

namespace tl::httpapi {
namespace {

// Returns the first value for an exact, case-sensitive name, after percent-decoding and turning
// '+' into a space. A pair with a bad or truncated escape, or with a semicolon, is skipped and a
// later pair can still match. Names are decoded before comparing, so an escaped name can match. No
// match gives "".
TEST(QueryValue, FirstDecodedValueOrEmpty) {
  struct Case {
    std::string query, name, want;
  };
  const Case cases[] = {
      {"deviceId=mac%3Aaa&deviceId=second", "deviceId", "mac:aa"},
      {"range=day", "deviceId", ""},
      {"deviceId", "deviceId", ""},
      {"deviceId=a+b%20c", "deviceId", "a b c"},
      {"deviceId=%zz&deviceId=ok", "deviceId", "ok"},  // a bad escape skips the pair
      {"deviceId=a;b&deviceId=c", "deviceId", "c"},    // so does a semicolon
      {"device%49d=x", "deviceId", "x"},
      {"deviceid=x", "deviceId", ""},                 // names are case-sensitive
      {"", "deviceId", ""},
      {"deviceId=%4", "deviceId", ""},
  };
  for (const Case& c : cases) {
    Request r;
    r.raw_query = c.query;
    EXPECT_EQ(QueryValue(r, c.name), c.want) << c.query;
  }
}

}  // namespace
}  // namespace tl::httpapi
