/*
 * Checks the lenient reader: a repeated key yields its last value, numbers keep their source text,
 * and typed getters hand back the caller's fallback when the value does not fit. Lookups on a
 * missing node, or on the wrong kind of node, give empty results. The tests also cover parse
 * errors, repair of bad UTF-8 and lone surrogate escapes, and the depth limit.
 */
#include "json/lenient.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tl::json {
namespace {

TEST(Lenient, ReadsLooselyAndKeepsNumberText) {
  auto d = Lenient::Parse(R"({"a":1,"a":2,"big":123456789012345678901234567890,"neg":-5,"e":1e3,
                             "list":[true,null,"s",{"k":0.5}],"o":{"z":1,"y":2}})");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->Get("a").Int(), 2);  // the last of equal keys
  EXPECT_EQ(d->Get("big").NumberText(), "123456789012345678901234567890");
  // The number is too large for Uint and -5 is negative, so both calls return the fallback.
  EXPECT_EQ(d->Get("big").Uint(7), 7u);
  EXPECT_EQ(d->Get("neg").Int(), -5);
  EXPECT_EQ(d->Get("neg").Uint(3), 3u);
  EXPECT_EQ(d->Get("e").Int(4), 4);  // not written as a whole number
  EXPECT_DOUBLE_EQ(d->Get("e").Float(), 1000);
  auto items = d->Get("list").Items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].Bool());
  EXPECT_TRUE(items[1].IsNull());
  EXPECT_EQ(items[2].String(), "s");
  EXPECT_EQ(items[2].Int(9), 9);
  EXPECT_EQ(items[3].Get("k").NumberText(), "0.5");
  EXPECT_EQ(d->Get("o").Keys(), (std::vector<std::string>{"z", "y"}));
  EXPECT_EQ(d->Get("o").ToValue().dump(), R"({"z":1,"y":2})");
  // At on an object and Get on an array find nothing instead of failing.
  EXPECT_EQ(d->At(0).String("x"), "x");
  EXPECT_EQ(d->Get("list").Get("k").Size(), 0u);
}

TEST(Lenient, ParseErrors) {
  EXPECT_EQ(Lenient::Parse("").error().text(), "unexpected end of JSON input");
  EXPECT_EQ(Lenient::Parse("{\"a\":").error().text(), "unexpected end of JSON input");
  EXPECT_FALSE(Lenient::Parse("{} x"));
  // A default Lenient behaves as empty, so Path through it returns the fallback.
  Lenient empty;
  EXPECT_EQ(empty.Path({"a", "b"}).String("d"), "d");
}

}  // namespace
}  // namespace tl::json

namespace tl::json {
namespace {

TEST(Lenient, RepairsBadTextAndRefusesDeepNesting) {
  auto v = Lenient::Parse("{\"ssid\":\"caf\xe9\",\"n\":\"\\ud83d\",\"up\":true}");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->Get("ssid").String(), "caf\xEF\xBF\xBD");
  EXPECT_EQ(v->Get("n").String(), "\xEF\xBF\xBD");
  EXPECT_TRUE(v->Get("up").Bool());
  auto deep = Lenient::Parse(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "JSON input nested too deeply");
}

}  // namespace
}  // namespace tl::json
