/*
 * Pins down the text the JSON layer writes and accepts: escaping and number format in Encode, key
 * order, Indent's layout, the response envelopes, key matching and errors in Decode, and the
 * modes, repairs, depth limit, repeated keys and speed of Parse. The local structs show how a
 * to_json over ObjectWriter and a FromJSON over ObjectReader let Encode and Decode take a plain
 * struct.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "json/envelope.h"
#include "json/json.h"
#include "json/record.h"

namespace tl::json {
namespace {

// Returns the encoded text, or records a non-fatal failure with the error text and returns an
// empty string, so table rows can compare strings directly.
std::string Enc(const Value& v) {
  auto r = Encode(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return r.value_or("");
}

TEST(Encode, StringsEscapeHtmlSeparatorsAndBadUtf8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"中文 ok", "\"中文 ok\""},  // raw UTF-8, not escapes
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                        // truncated sequence
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},    // surrogate half
      {"\xc0\xaf", R"("\ufffd\ufffd")"},              // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(Enc(Value(c.in)), c.want) << c.in;
}

// Doubles print as the shortest text that reads back the same. The cases show plain form from 1e-6
// up to 1e20 and exponent form beyond, so 1e21 gives 1e+21, and 45.0 drops its fraction to give
// 45.
TEST(Encode, NumbersShortestRoundTrip) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {45.0, "45"}, {0.1, "0.1"}, {1e-6, "0.000001"}, {1e-7, "1e-7"}, {1e20, "100000000000000000000"},
      {1e21, "1e+21"}, {-2.5, "-2.5"}, {0.0, "0"}, {123456789.125, "123456789.125"}, {1.5e-10, "1.5e-10"},
  };
  for (const auto& c : cases) EXPECT_EQ(Enc(Value(c.in)), c.want) << c.in;
  EXPECT_EQ(Enc(Value(int64_t{-9223372036854775807LL - 1})), "-9223372036854775808");
  EXPECT_EQ(Enc(Value(uint64_t{18446744073709551615ULL})), "18446744073709551615");
  // NaN and infinity have no JSON text, so Encode fails, also when the value is nested in an
  // array.
  EXPECT_FALSE(Encode(Value(std::nan(""))).has_value());
  EXPECT_FALSE(Encode(Value::array({1, std::numeric_limits<double>::infinity()})).has_value());
}

struct Inner {
  std::string a;
};
void to_json(Value& v, const Inner& r) { ObjectWriter(v).OmitEmpty("a", r.a); }

struct Rec {
  std::string name;
  int64_t count = 0;
  bool on = false;
  Inner inner;
  std::optional<std::vector<std::string>> maybe_list;
  std::vector<int> list;
  std::map<std::string, int> by_name;
};
// OmitEmpty drops an empty string, zero, false or an empty container. Field writes inner and
// maybeList whatever they hold, and an unset optional comes out as null. Keys follow the order of
// these calls.
void to_json(Value& v, const Rec& r) {
  ObjectWriter(v)
      .OmitEmpty("name", r.name)
      .OmitEmpty("count", r.count)
      .OmitEmpty("on", r.on)
      .Field("inner", r.inner)
      .Field("maybeList", r.maybe_list)
      .OmitEmpty("list", r.list)
      .OmitEmpty("byName", r.by_name);
}
// Reads five of the fields and goes on past one that fails, reporting the failure through status()
// afterwards. This is why a bad count still leaves the later on filled.
Status FromJSON(const Value& v, Rec& r) {
  ObjectReader in(v);
  in.Get("name", r.name).Get("count", r.count).Get("on", r.on).Get("maybeList", r.maybe_list).Get("list", r.list);
  return in.status();
}

TEST(Encode, RecordsKeepDeclarationOrderAndSortMaps) {
  Rec r;
  EXPECT_EQ(Enc(r), R"({"inner":{},"maybeList":null})");
  r.name = "x";
  r.count = 3;
  r.maybe_list = std::vector<std::string>{};
  r.by_name = {{"b", 2}, {"B", 1}, {"a", 0}};
  // The std::map sorts its keys by bytes, so B precedes a and b whatever the insertion order.
  EXPECT_EQ(Enc(r), R"({"name":"x","count":3,"inner":{},"maybeList":[],"byName":{"B":1,"a":0,"b":2}})");
}

// Puts one member or element per line, with a space after each colon. Empty [] and {} stay whole,
// and string contents are skipped, so the punctuation and escaped quote inside the e value cause
// no breaks.
TEST(Indent, OneMemberPerLineStringsUntouched) {
  EXPECT_EQ(Indent(R"({"a":1,"b":[],"c":{},"d":[true,{"e":"x,{:}\"]"}]})", "  "),
            "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {},\n  \"d\": [\n    true,\n    {\n      \"e\": "
            "\"x,{:}\\\"]\"\n    }\n  ]\n}");
  EXPECT_EQ(Indent("[]", "  "), "[]");
  EXPECT_EQ(Indent("\"a\\\\\"", "\t"), "\"a\\\\\"");
}

// success is null when unset and 0 when set to zero, which keeps the two apart; JSONResponse
// leaves unset fields out.
TEST(Envelope, SuccessNullWhenUnsetAndLeftOutInJSONResponse) {
  EXPECT_EQ(Enc(SDKNormalResponse{}), R"({"success":null})");
  EXPECT_EQ(Enc(SDKNormalResponse{.success = 0}), R"({"success":0})");
  EXPECT_EQ(Enc(SDKNormalResponse{.error = "wireless not compatible", .scope = "wireless", .success = -10001}),
            R"({"error":"wireless not compatible","scope":"wireless","success":-10001})");
  EXPECT_EQ(Enc(JSONResponse{}), "{}");
  EXPECT_EQ(Enc(JSONResponse{.error = "e", .success = -1}), R"({"error":"e","success":-1})");
}

// NAME, Count and maybelist match only when case is ignored, yet they still fill their fields, and
// the unknown other is skipped whole. In the second document the exact key wins, though the
// case-folded one comes first.
TEST(Decode, KeysExactThenCaseInsensitiveUnknownIgnored) {
  Rec r;
  ASSERT_TRUE(Decode(R"({"NAME":"a","Count":7,"other":{"x":1},"maybelist":["p"]})", r));
  EXPECT_EQ(r.name, "a");
  EXPECT_EQ(r.count, 7);
  ASSERT_TRUE(r.maybe_list.has_value());
  EXPECT_EQ(r.maybe_list->at(0), "p");
  Rec r2;
  ASSERT_TRUE(Decode(R"({"Name":"folded","name":"exact"})", r2));
  EXPECT_EQ(r2.name, "exact");
}

TEST(Decode, ErrorsKeepWhatWasFilled) {
  Rec r;
  auto s = Decode(R"({"count":"seven","name":"kept","on":true})", r);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "json: cannot unmarshal string into field count of type int");
  EXPECT_EQ(r.name, "kept");
  EXPECT_TRUE(r.on);

  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"name":)", "unexpected end of JSON input"},
      {R"({"name":"a"} x)", "invalid character 'x' at offset 14"},
      {"[1,2]", "json: cannot unmarshal array into value of type object"},
  };
  for (const auto& c : cases) {
    Rec x;
    auto st = Decode(c.in, x);
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().text(), c.want) << c.in;
  }
  Rec big;
  EXPECT_FALSE(Decode(R"({"list":[1, 99999999999]})", big));
}

// kFirstValue ignores whatever follows the first complete value, even unparseable text; kWhole
// allows only whitespace after the value.
TEST(Parse, FirstValueModeNeverReadsPastTheValue) {
  auto v = Parse(R"({"a":1} trailing garbage {)", Mode::kFirstValue);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ((*v)["a"], 1);
  EXPECT_FALSE(Parse(R"({"a":1} x)", Mode::kWhole));
  EXPECT_TRUE(Parse("{\"a\":1}  \n", Mode::kWhole));
}

// Each invalid byte and each unpaired surrogate escape becomes one replacement character, while a
// proper pair after two lone halves still joins into one character.
TEST(Parse, BadUtf8AndHalfSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"[\"caf\xe9\"]", "[\"caf\ufffd\"]"},  // a Latin-1 SSID in a tool's reply
      {R"(["\ud83d x"])", "[\"\ufffd x\"]"},
      {R"(["\udc00\ud83d\ud83d\ude00"])", "[\"\ufffd\ufffd😀\"]"},
      {R"(["\\ud800"])", R"(["\\ud800"])"},  // an escaped backslash, not an escape
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().text();
    EXPECT_EQ(v->dump(), c.want) << c.in;
  }
}

// 200000 levels give the depth error, while 1000 levels parse and encode back; a number beyond
// double range is an error.
TEST(Parse, DeepNestingAndHugeNumbersAreErrorsNotCrashes) {
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto v = Parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "JSON input nested too deeply");
  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  auto w = Parse(ok);
  ASSERT_TRUE(w);
  EXPECT_TRUE(Encode(*w));
  auto big = Parse("[1e400]");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "json: cannot unmarshal number 1e400 into value of type float");
}

// A repeated key keeps the place where it first appeared and the value it
// had last (an object or list replaced whole, never merged); other keys keep
// document order. Replies that echo a parsed document, and stored documents,
// are written in this order.
TEST(Parse, RepeatedKeysKeepFirstPlaceAndLastValue) {
  // Objects larger than the scan find repeated keys through an index.
  std::string big = "{";
  for (int i = 0; i < 300; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Repeats keys from k299 down in steps of 7 as one-element arrays, ending at k5. So k1 is not
  // repeated here and only takes the object further on.
  for (int i = 299; i >= 0; i -= 7) big += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
  big += "\"K1\":-1,\"k1\":{\"x\":1},\"new\":0}";
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"b":1,"a":2,"c":3})", R"({"b":1,"a":2,"c":3})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":{"x":1,"y":2},"b":0,"a":{"z":3}})", R"({"a":{"z":3},"b":0})"},
      {R"({"a":[1,2],"a":{"q":1},"c":null,"a":5})", R"({"a":5,"c":null})"},
      {R"({"a":1,"a":{"a":2,"a":[{"a":3,"b":4,"a":5}]}})", R"({"a":{"a":[{"a":5,"b":4}]}})"},
      {R"({"A":1,"a":2,"A":3})", R"({"A":3,"a":2})"},          // keys differing in case are different keys
      {R"({"":1,"\u0061":2,"a":3,"":4})", R"({"":4,"a":3})"},  // compared after unescaping
      {R"([{"k":1,"k":2},{"k":3}])", R"([{"k":2},{"k":3}])"},
      {big, ""},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().text();
    // The document nlohmann's own builder makes of the same text.
    const std::string want = c.want.empty() ? Enc(Value::parse(c.in)) : c.want;
    EXPECT_EQ(Enc(*v), want) << c.in;
  }
  auto v = Parse(big);
  ASSERT_TRUE(v);
  // 300 distinct k keys plus K1 and new make 302. k299 holds its array and the unrepeated k298 its
  // number, while k0 and new keep the two ends.
  EXPECT_EQ(v->size(), 302u);
  EXPECT_EQ((*v)["k299"], Value::array({299}));
  EXPECT_EQ((*v)["k298"], 298);
  EXPECT_EQ((*v)["k1"], Value::object({{"x", 1}}));
  EXPECT_EQ(v->begin().key(), "k0");
  EXPECT_EQ(std::prev(v->end()).key(), "new");
}

// Parsing time grows with the size of the text, not its square: many members
// (a member lookup per key), and nested objects with a member after the
// nested one (a growing object copying what it already holds). With either
// cost quadratic each took 15 s here under the sanitizers.
TEST(Parse, TimeIsLinearForManyMembersAndNestedObjects) {
  std::string members = "{";
  for (int i = 0; i < 50000; ++i) members += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  members += "\"key\":\"last\"}";
  std::string nested;
  // 999 nested objects wrap a 10001-element array, and each object adds b after its nested one
  // closes.
  for (int i = 0; i < 999; ++i) nested += "{\"a\":";
  nested += "[0";
  for (int i = 0; i < 10000; ++i) nested += ",0";
  nested += "]";
  for (int i = 0; i < 999; ++i) nested += ",\"b\":0}";
  for (const std::string* text : {&members, &nested}) {
    auto t0 = std::chrono::steady_clock::now();
    auto v = Parse(*text);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(v) << v.error().text();
    // Under the sanitizers a linear parse takes a fraction of a second.
    EXPECT_LT(took, std::chrono::seconds(5)) << text->substr(0, 40);
  }
}

}  // namespace
}  // namespace tl::json
