// Request-sized documents (just under 8 MiB, the body limit) of the shapes a
// client controls, parsed by tl::json::Parse and by nlohmann::json::parse
// (std::map objects) from the same bytes in the same run; the ratio of each
// shape is to nlohmann on that shape. BM_Decode adds the record decode that a
// route does after the parse.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "json/json.h"
#include "json/record.h"
#include "ratio_main.h"

namespace {

constexpr size_t kBodyLimit = 8 << 20;

enum class Shape { kMembers, kDuplicates, kDeep, kStrings, kArray, kRecords };

// Appends the pieces piece(0), piece(1), ... between open and close, comma
// separated, for as long as the whole stays under the body limit.
template <class Piece>
std::string Fill(std::string open, std::string_view close, Piece piece) {
  std::string s = std::move(open);
  for (size_t i = 0;; ++i) {
    std::string p = piece(i);
    if (s.size() + p.size() + 1 + close.size() > kBodyLimit) break;
    if (i > 0) s += ',';
    s += p;
  }
  s += close;
  return s;
}

// 999 objects each inside the last, every one with a member after the nested
// one: {"a":{"a":...{"a":0}...,"b":0},"b":0}.
std::string Nest(size_t i) {
  constexpr int kLevels = 999;  // inside the outer array: the depth limit
  std::string s;
  for (int l = 0; l < kLevels; ++l) s += "{\"a\":";
  s += std::to_string(i);
  for (int l = 0; l < kLevels; ++l) s += ",\"b\":0}";
  return s;
}

// 1 MiB of text with an escape now and then.
std::string LongString(size_t i) {
  std::string s = "\"";
  while (s.size() < (1 << 20)) s += "line " + std::to_string(i) + " of a long text, \\\"quoted\\\" \\u00e9\\n";
  return s + "\"";
}

const std::string& Body(Shape shape) {
  static const std::string bodies[] = {
      Fill("{", "}", [](size_t i) { return "\"k" + std::to_string(i) + "\":" + std::to_string(i); }),
      // 65,536 keys, each written about eight times.
      Fill("{", "}", [](size_t i) { return "\"k" + std::to_string(i % 65536) + "\":" + std::to_string(i); }),
      Fill("[", "]", Nest),
      Fill("[", "]", LongString),
      Fill("[", "]", [](size_t i) { return std::to_string(i * 7919); }),
      Fill("[", "]",
           [](size_t i) {
             return "{\"mac\":\"02:00:00:" + std::to_string(i % 100) + ":00:01\",\"name\":\"host-" + std::to_string(i) +
                    "\",\"online\":true,\"rx\":" + std::to_string(i * 1000) + "}";
           }),
  };
  return bodies[static_cast<int>(shape)];
}

void BM_Parse(benchmark::State& st, Shape shape) {
  const std::string& body = Body(shape);
  for (auto _ : st) {
    auto v = tl::json::Parse(body);
    if (!v) st.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
}

void BM_Nlohmann(benchmark::State& st, Shape shape) {
  const std::string& body = Body(shape);
  for (auto _ : st) {
    auto v = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
}

// A request record with one wanted key among all the members.
struct KeyRequest {
  std::string key;
};
tl::Status FromJSON(const tl::json::Value& v, KeyRequest& r) {
  tl::json::ObjectReader in(v);
  in.Get("key", r.key);
  return in.status();
}

void BM_Decode(benchmark::State& st, Shape shape) {
  const std::string& body = Body(shape);
  for (auto _ : st) {
    KeyRequest r;
    auto s = tl::json::Decode(body, r);
    if (!s) st.SkipWithError(s.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
}

#define TL_SHAPES(bm)                                                                   \
  BENCHMARK_CAPTURE(bm, members, Shape::kMembers)->Unit(benchmark::kMillisecond);       \
  BENCHMARK_CAPTURE(bm, duplicates, Shape::kDuplicates)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(bm, deep, Shape::kDeep)->Unit(benchmark::kMillisecond);             \
  BENCHMARK_CAPTURE(bm, strings, Shape::kStrings)->Unit(benchmark::kMillisecond);       \
  BENCHMARK_CAPTURE(bm, array, Shape::kArray)->Unit(benchmark::kMillisecond);           \
  BENCHMARK_CAPTURE(bm, records, Shape::kRecords)->Unit(benchmark::kMillisecond)

TL_SHAPES(BM_Parse);
TL_SHAPES(BM_Nlohmann);
BENCHMARK_CAPTURE(BM_Decode, members, Shape::kMembers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, duplicates, Shape::kDuplicates)->Unit(benchmark::kMillisecond);

}  // namespace

// Each figure against nlohmann on the same shape: BM_Parse/members against
// BM_Nlohmann/members, and so on.
int main(int argc, char** argv) {
  return tl::bench::RunWithRatios(argc, argv, [](const std::string& name) {
    size_t slash = name.find('/');
    return slash == std::string::npos ? std::string() : "BM_Nlohmann" + name.substr(slash);
  });
}
