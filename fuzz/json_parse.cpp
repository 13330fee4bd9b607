// Fuzz target for the JSON parser and encoder: both parse modes end in a
// value or an error, never a crash; a parsed value encodes (unless it holds a
// number the encoder refuses), the encoded text parses back to an equal
// value (numbers compare by value: "-0" reads back as 0), and from then on
// the text is a fixed point.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tl::fuzz::Broken;
  const std::string_view input = tl::fuzz::Text(data, size);
  (void)tl::json::Parse(input, tl::json::Mode::kFirstValue);
  auto v = tl::json::Parse(input);
  if (!v) return 0;
  auto once = tl::json::Encode(*v);
  if (!once) return 0;
  auto back = tl::json::Parse(*once);
  if (!back) Broken("encoded text does not parse", input);
  if (*back != *v) Broken("encoded text reads back to another value", input);
  auto twice = tl::json::Encode(*back);
  if (!twice) Broken("a value read back does not encode", input);
  auto again = tl::json::Parse(*twice);
  if (!again) Broken("encoded text does not parse", input);
  auto thrice = tl::json::Encode(*again);
  if (!thrice || *thrice != *twice) Broken("encoded text is not a fixed point", input);
  return 0;
}
