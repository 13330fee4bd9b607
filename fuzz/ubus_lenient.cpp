// Fuzz target for the lenient reader of ubus and tool replies: parsing ends
// in a document or an error; every getter on every node gives a value or its
// default, never a crash; an object's keys are found again by Has.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "json/lenient.h"

namespace {

void Walk(const tl::json::Lenient& n, std::string_view input, int depth) {
  (void)n.String();
  (void)n.Bool();
  (void)n.Int();
  (void)n.Uint();
  (void)n.Float();
  (void)n.NumberText();
  (void)n.Size();
  (void)n.At(0);
  (void)n.Path({"a", "b"});
  if (n.IsObject()) {
    for (const std::string& k : n.Keys()) {
      if (!n.Has(k)) tl::fuzz::Broken("object key not found again", input);
    }
  }
  if (depth > 64) return;
  for (const auto& item : n.Items()) Walk(item, input, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = tl::fuzz::Text(data, size);
  auto doc = tl::json::Lenient::Parse(input);
  if (!doc) return 0;
  Walk(*doc, input, 0);
  (void)doc->ToValue();
  return 0;
}
