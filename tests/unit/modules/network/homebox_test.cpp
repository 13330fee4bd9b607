/*
 * Checks that HomeBoxEnableService calls its starter only when the runtime checker reports the
 * service as not running. A run that needs no start, or a start that succeeds, returns a result
 * carrying port 3300. A failed start returns the fixed error text instead of the port.
 */
#include "modules/network/homebox.h"

#include <gtest/gtest.h>

#include "json/record.h"

namespace tl::network::homebox {
namespace {

struct FakeChecker : RuntimeChecker {
  bool running = false;
  bool IsRunning() override { return running; }
};
struct FakeStarter : Starter {
  Status result;
  int starts = 0;
  Status Start(const Context&) override {
    ++starts;
    return result;
  }
};

TEST(HomeBox, StartsOnlyWhenNotRunningAndAlwaysReportsThePort) {
  struct Case {
    bool running;
    bool start_fails;
    int starts;
    const char* want;
  } cases[] = {
      {true, false, 0, R"({"result":{"port":"3300"}})"},
      {true, true, 0, R"({"result":{"port":"3300"}})"},
      {false, false, 1, R"({"result":{"port":"3300"}})"},
      {false, true, 1, "homebox 启动失败"},
  };
  // Each case gets fresh fakes, so the start count seen by a case comes only from its own Enable
  // call.
  for (const auto& c : cases) {
    auto checker = std::make_shared<FakeChecker>();
    auto starter = std::make_shared<FakeStarter>();
    checker->running = c.running;
    if (c.start_fails) starter->result = Fail("exit status 1");
    auto r = HomeBoxEnableService(checker, starter).Enable(Context::Background());
    // A success is compared as its JSON encoding and a failure as its error text, so one want
    // column covers both outcomes.
    std::string got = r ? json::Encode(json::ToValue(*r)).value() : r.error().text();
    EXPECT_EQ(got, c.want) << c.running << c.start_fails;
    EXPECT_EQ(starter->starts, c.starts) << c.running << c.start_fails;
  }
}

}  // namespace
}  // namespace tl::network::homebox
