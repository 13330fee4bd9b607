/*
 * Tests DecodeBoundedJSON, which reads exactly one JSON value from a request body. It only looks
 * at a window of limit + 1 bytes. The local Rec type and its FromJSON give the decoder a one-field
 * target. ValueOfSize builds bodies of exact lengths, so each case lands a value, white space or a
 * second value just inside or just past the window's edge.
 */
#include "httpapi/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_matchers.h"

namespace tl::httpapi {
namespace {

using tl::testing::ErrorIs;
using tl::testing::IsOk;

struct Rec {
  std::string name;
};
Status FromJSON(const json::Value& v, Rec& r) {
  json::ObjectReader in(v);
  in.Get("name", r.name);
  return in.status();
}

// 4 MiB (4 × 1024 × 1024 bytes).
constexpr int64_t kLimit = 4194304;

// Wraps the body in a fresh Request so each case starts with nothing from the previous one.
Status Decode(std::string body, Rec& out, int64_t limit = kLimit) {
  Request r;
  r.body = std::move(body);
  return DecodeBoundedJSON(&r, out, limit);
}

// A value whose text is exactly n bytes long.
std::string ValueOfSize(size_t n) {
  // The head is 9 bytes and the closing quote and brace add 2, so an n-byte value has n - 11 'x'
  // bytes. For n = 20 that is 9 + 9 + 2 = 20. Any n below 11 underflows the size_t subtraction.
  std::string head = R"({"name":")";
  return head + std::string(n - head.size() - 2, 'x') + "\"}";
}

TEST(DecodeBoundedJSON, OneValueInsideTheWindow) {
  Rec r;
  EXPECT_THAT(Decode(R"({"Name":"a","other":[1,{"x":"}"}]})" "\n\t ", r), IsOk());
  EXPECT_EQ(r.name, "a");
  EXPECT_THAT(Decode(R"({"name":"a"} {"name":"b"})", r), ErrorIs("multiple JSON values are not allowed"));
  EXPECT_THAT(Decode(R"({"name":"a"} 7)", r), ErrorIs("multiple JSON values are not allowed"));
  EXPECT_THAT(Decode(R"({"name":"a"}])", r), ErrorIs(::testing::HasSubstr("invalid character ']'")));
  EXPECT_THAT(Decode("", r), ErrorIs("unexpected end of JSON input"));
  EXPECT_THAT(Decode(R"({"name":1})", r), ErrorIs(::testing::HasSubstr("cannot unmarshal")));
  // A limit of 0 and a null request are both refused before any parsing, with the same message.
  EXPECT_THAT(Decode("{}", r, 0), ErrorIs("invalid JSON request"));
  EXPECT_THAT(DecodeBoundedJSON(nullptr, r, kLimit), ErrorIs("invalid JSON request"));
}

// The window is limit + 1 bytes: what lies beyond is never read.
TEST(DecodeBoundedJSON, TheWindowIsLimitPlusOneBytes) {
  Rec r;
  const size_t window = kLimit + 1;
  EXPECT_THAT(Decode(ValueOfSize(window), r), IsOk());
  EXPECT_EQ(r.name.size(), window - 11);
  // One byte past the window drops the closing brace, so the parser sees a cut value rather than
  // an over-long body.
  EXPECT_THAT(Decode(ValueOfSize(window + 1), r), ErrorIs("unexpected end of JSON input"));
  // White space to the end of the window, then anything.
  std::string spaced = ValueOfSize(100) + std::string(window - 100, ' ') + "garbage {}";
  EXPECT_THAT(Decode(spaced, r), IsOk());
  // Two bytes are left inside the window, which is room for the whole "{}", so a complete second
  // value is seen.
  std::string second = ValueOfSize(100) + std::string(window - 102, ' ') + "{}";
  EXPECT_THAT(Decode(second, r), ErrorIs("multiple JSON values are not allowed"));
  // Only the "{" fits inside the window, so the second value is seen but cut short.
  std::string cut = ValueOfSize(100) + std::string(window - 101, ' ') + "{}";
  EXPECT_THAT(Decode(cut, r), ErrorIs("unexpected end of JSON input")) << "a second value cut by the window";
}

}  // namespace
}  // namespace tl::httpapi
